/*
 * Fits an upright screen into the view and converts points between view and device by turning them
 * about the view's centre. The other conversions build on portraitRect(): devicePoint() and edge()
 * undo the turn and then measure against it, while viewPoint() scales into it and then turns
 * forward. Nothing is cached, so a changed field takes effect at the next call.
 */
#include "simscreen/ScreenGeometry.h"

#include <algorithm>
#include <cmath>

namespace pevra {

bool ScreenGeometry::sideways() const {
    return orientation == QLatin1String("landscapeLeft") || orientation == QLatin1String("landscapeRight");
}

double ScreenGeometry::angleOf(const QString& o) {
    if (o == QLatin1String("landscapeLeft")) return -M_PI / 2;
    if (o == QLatin1String("landscapeRight")) return M_PI / 2;
    if (o == QLatin1String("portraitUpsideDown")) return M_PI;
    return 0;
}

double ScreenGeometry::angle() const { return angleOf(orientation); }

QSizeF ScreenGeometry::portraitScreen() const {
    double a = screenPoints.width(), b = screenPoints.height();
    return {std::min(a, b), std::max(a, b)};
}

QRectF ScreenGeometry::portraitRect() const {
    QRectF full(QPointF(0, 0), bounds);
    double a = pixelSize.width(), b = pixelSize.height();
    // With no usable pixel size the default shape stands in; the negated test also catches NaN.
    if (!(a > 0 && b > 0)) a = 402, b = 874;
    QRectF r = full.adjusted(inset, inset, -inset, -inset);
    // Sideways, the screen's height runs along the view's width, so the sides swap. A 402 x 874
    // screen in an 874 x 402 view gets scale 1, and its upright rectangle starts at (236, -236),
    // outside the view until it is turned.
    double scale = sideways() ? std::min(r.width() / b, r.height() / a) : std::min(r.width() / a, r.height() / b);
    // An inset that eats up the whole view gives a scale of zero or less, and the full bounds are
    // returned instead.
    if (!(scale > 0) || !std::isfinite(scale)) return full;
    QSizeF size(a * scale, b * scale);
    return {QPointF((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2), size};
}

QRectF ScreenGeometry::drawnRect() const {
    QRectF p = portraitRect();
    if (!sideways()) return p;
    return {QPointF((bounds.width() - p.height()) / 2, (bounds.height() - p.width()) / 2), QSizeF(p.height(), p.width())};
}

QPointF ScreenGeometry::unturned(QPointF p) const {
    double t = angle();
    if (t == 0) return p;
    QPointF c(bounds.width() / 2, bounds.height() / 2);
    QPointF d = p - c;
    // Rounding makes the quarter turns exact, as the cosine of pi/2 is not quite 0 in floating
    // point. For landscapeRight cs is 0 and sn is 1, so a point 10 right of the centre becomes one
    // 10 above it.
    double cs = std::round(std::cos(t)), sn = std::round(std::sin(t));
    return {c.x() + d.x() * cs + d.y() * sn, c.y() + d.y() * cs - d.x() * sn};
}

QPointF ScreenGeometry::unturned(double dx, double dy) const {
    double t = angle();
    if (t == 0) return {dx, dy};
    double cs = std::round(std::cos(t)), sn = std::round(std::sin(t));
    return {dx * cs + dy * sn, dy * cs - dx * sn};
}

std::optional<QPointF> ScreenGeometry::devicePoint(QPointF p, bool clamped) const {
    // Clamped calls skip this test, so a point off the screen lands on its nearest border instead
    // of giving none.
    if (!clamped && !drawnRect().contains(p)) return std::nullopt;
    QPointF q = unturned(p);
    QRectF r = portraitRect();
    QSizeF s = portraitScreen();
    if (!(r.width() > 0 && r.height() > 0)) return std::nullopt;
    double x = std::clamp(s.width() * (q.x() - r.left()) / r.width(), 0.0, std::max(0.0, s.width()));
    double y = std::clamp(s.height() * (q.y() - r.top()) / r.height(), 0.0, std::max(0.0, s.height()));
    return QPointF(x, y);
}

int ScreenGeometry::edge(QPointF p) const {
    QPointF q = unturned(p);
    QRectF r = portraitRect();
    QSizeF s = portraitScreen();
    // Distances are taken on the upright screen and turn negative beyond an edge, so a point
    // outside counts as near. On a tie the earlier entry wins, which puts bottom before the sides.
    const double distances[4] = {r.bottom() - q.y(), q.y() - r.top(), q.x() - r.left(), r.right() - q.x()};
    const int codes[4] = {3, 1, 2, 4};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (distances[i] < distances[best]) best = i;
    // The limit is 8 device points in view units: 874 points drawn 437 high make it 4.
    return distances[best] < r.height() / std::max(s.height(), 1.0) * 8 ? codes[best] : 0;
}

QPointF ScreenGeometry::viewPoint(QPointF device) const {
    QRectF r = portraitRect();
    QSizeF s = portraitScreen();
    QPointF upright(r.left() + device.x() / s.width() * r.width(), r.top() + device.y() / s.height() * r.height());
    double t = angle();
    if (t == 0) return upright;
    // Turning forward is undoing the turn by the opposite angle.
    QPointF c(bounds.width() / 2, bounds.height() / 2);
    QPointF d = upright - c;
    double cs = std::round(std::cos(t)), sn = std::round(std::sin(t));
    return {c.x() + d.x() * cs - d.y() * sn, c.y() + d.y() * cs + d.x() * sn};
}

}  // namespace pevra
