#pragma once
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QImage;

namespace pevra {

/// The simulated screen's shape: its pixel aspect and its corner radius as a fraction of its width.
struct DeviceGeometry {
    double aspect = 402.0 / 874.0;
    double cornerFraction = defaultCorner;
    static constexpr double defaultCorner = 0.158;
    bool operator==(const DeviceGeometry&) const = default;

    /// From the device type's mask image (any thread); measured masks are kept for the run, a
    /// failed measurement is tried again next time.
    static DeviceGeometry measure(const std::optional<QString>& maskPath, QSizeF pixelSize);
    /// The corner fraction a mask image shows, fitted as a circle on its top-left edge points.
    static std::optional<double> measureCorner(const QImage& mask, double aspect);
    static void forgetCacheForTesting();
};

/// An element box in device points of the upright screen, with its colour.
struct PickBox {
    QRectF rect;
    QColor color;
    bool operator==(const PickBox& o) const { return rect == o.rect && color == o.color; }
};

/// The dynamic island in a top band of an upright 4-byte-per-pixel frame, as fractions of the
/// frame's width and height; none when the dark shape there is not a lone pill.
std::optional<QRectF> findIsland(const unsigned char* pixels, int width, int height, int bytesPerRow);

/// The defaults key of a screen size's remembered island ("island.<w>x<h>").
QString islandKey(QSizeF pixelSize);
/// An island as stored: exactly four numbers.
std::optional<QRectF> islandFromValue(const QVariant& value);

}  // namespace pevra
