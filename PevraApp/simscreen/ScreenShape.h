#pragma once
#include "simscreen/DeviceGeometry.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace pevra {

class LiveDisplay;

/// The shape of a device's live screen: its rounded corners (cleared in each frame, as the
/// software renderer clips nothing round), its aspect, and the island or sensor bar drawn over
/// it. An island the device's files do not draw is found in the frames once and remembered per
/// screen size. GUI thread.
class ScreenShape : public QObject {
    Q_OBJECT
    Q_PROPERTY(double cornerFraction READ cornerFraction NOTIFY geometryChanged)
    Q_PROPERTY(double aspect READ aspect NOTIFY geometryChanged)
    Q_PROPERTY(QRectF island READ island NOTIFY islandChanged)
    Q_PROPERTY(QString sensorBar READ sensorBar NOTIFY islandChanged)

public:
    using QObject::QObject;

    double cornerFraction() const { return cornerFraction_; }
    double aspect() const { return aspect_; }
    /// The island as fractions of the upright screen; empty when none is drawn.
    QRectF island() const { return islandNeeded_ && islandFraction_ ? *islandFraction_ : QRectF(); }
    QString sensorBar() const { return sensorBarPath_; }

    void measured(const DeviceGeometry& geometry);
    /// Reads the display's sensor bar: drawn when it has ink, else an island is needed.
    void readMask(LiveDisplay& display);
    /// Looks for a needed island in the display's frames, at most every half second.
    void probeIsland(LiveDisplay& display, std::chrono::steady_clock::time_point now);
    void clearCorners(QImage& image);

signals:
    void geometryChanged();
    void islandChanged();

private:
    struct CornerPixel {
        int x, y, coverage;  // coverage in sixteenths
    };

    double cornerFraction_ = DeviceGeometry::defaultCorner;
    double aspect_ = 402.0 / 874.0;
    bool islandNeeded_ = false;
    std::optional<QRectF> islandFraction_;
    std::chrono::steady_clock::time_point lastIslandProbe_{};
    QString sensorBarPath_;
    double cornerRadius_ = -1;
    std::vector<CornerPixel> corner_;
};

}  // namespace pevra
