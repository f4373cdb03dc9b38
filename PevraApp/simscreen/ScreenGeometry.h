#pragma once
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace pevra {

/// Where the simulated screen is drawn inside the view and how view points map to device points.
/// The screen is fitted upright ("portrait rect"), then rotated about its centre for the
/// orientation. Pure values, no Qt objects.
struct ScreenGeometry {
    QSizeF bounds;              // the view's size, origin top left, y down
    QSizeF pixelSize;           // framebuffer pixels (or the fallback image's), may be empty
    QSizeF screenPoints{402, 874};  // the screen's size in points, any way up
    QString orientation = QStringLiteral("portrait");
    double inset = 0;

    /// The screen in points stood upright (width the smaller side).
    QSizeF portraitScreen() const;
    /// The upright screen's rectangle before rotation, centred in the bounds.
    QRectF portraitRect() const;
    /// The rectangle the screen covers after rotation.
    QRectF drawnRect() const;
    bool sideways() const;
    /// Radians: landscapeLeft -pi/2, landscapeRight +pi/2, portraitUpsideDown pi, else 0.
    double angle() const;
    static double angleOf(const QString& orientation);

    /// A view point with the rotation undone about the view's centre.
    QPointF unturned(QPointF p) const;
    /// A movement on the view as a movement on the upright screen.
    QPointF unturned(double dx, double dy) const;
    /// Device points of a view point; without clamping, none outside the drawn screen.
    std::optional<QPointF> devicePoint(QPointF p, bool clamped) const;
    /// 0 none, 1 top, 2 left, 3 bottom, 4 right: the nearest edge within 8 device points.
    int edge(QPointF p) const;
    /// A device point back to view coordinates (tests and probes).
    QPointF viewPoint(QPointF device) const;
};

}  // namespace pevra
