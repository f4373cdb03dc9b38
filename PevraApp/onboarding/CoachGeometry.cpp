/*
 * Computes the tour overlay's positions and outlines from its arguments alone, keeping no state.
 * bubblePath() insets the bubble's body, gets its tip from pointer() and joins the two outlines;
 * dimmingPath() lays a rounded hole over a full rectangle, and both draw corners through
 * roundedRect(). bubbleCenter() and bubblePath() need the same edge, because the pointer sits on
 * the side of the body that faces the place.
 */
#include "onboarding/CoachGeometry.h"

#include <algorithm>

namespace pevra {

std::string rawValue(CoachEdge edge) {
    switch (edge) {
    case CoachEdge::top: return "top";
    case CoachEdge::leading: return "leading";
    case CoachEdge::bottom: return "bottom";
    case CoachEdge::trailing: return "trailing";
    }
    return "top";
}

std::optional<CoachEdge> coachEdgeFromRaw(const std::string& raw) {
    // Comparing through rawValue() keeps both directions in step, but a new edge has to be added
    // to this list as well.
    for (CoachEdge e : {CoachEdge::top, CoachEdge::leading, CoachEdge::bottom, CoachEdge::trailing})
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

namespace CoachGeometry {

QRectF cutout(const QRectF& frame, const QPointF& overlayOrigin) {
    // A frame at (100, 50) of 80 x 40 with the overlay at (20, 10) moves to (80, 40), then grows
    // to (74, 34) with 92 x 52.
    return frame.translated(-overlayOrigin).adjusted(-cutoutGrowth, -cutoutGrowth, cutoutGrowth, cutoutGrowth);
}

QPointF bubbleCenter(const QRectF& target, CoachEdge edge, const QSizeF& size, const QSizeF& bounds) {
    const double w = size.width(), h = size.height();
    double x = target.center().x(), y = target.center().y();
    switch (edge) {
    // With the target's top at 200 and a height of 120 the centre is 200 - 14 - 60 = 126, so the
    // frame ends at 186.
    case CoachEdge::top: y = target.top() - gap - h / 2; break;
    case CoachEdge::bottom: y = target.bottom() + gap + h / 2; break;
    case CoachEdge::leading: x = target.left() - gap - w / 2; break;
    case CoachEdge::trailing: x = target.right() + gap + w / 2; break;
    }
    // For a width of 300 in bounds of 800, x stays within 162 and 638. In bounds of 310 the limits
    // cross, and the outer min picks 148 over 162.
    x = std::min(std::max(x, w / 2 + margin), bounds.width() - w / 2 - margin);
    y = std::min(std::max(y, h / 2 + margin), bounds.height() - h / 2 - margin);
    return {x, y};
}

Pointer pointer(const QRectF& b, CoachEdge edge, double inset) {
    // The inset shortens the tip as well as the body: at 0 the tip touches the outer frame, at 1
    // the body's side lies 10 inside it and the tip 2.
    const double p = bubbleMargin - inset;
    const double mx = b.center().x(), my = b.center().y();
    switch (edge) {
    case CoachEdge::top: return {{mx - 8, b.bottom()}, {mx, b.bottom() + p}, {mx + 8, b.bottom()}};
    case CoachEdge::bottom: return {{mx - 8, b.top()}, {mx, b.top() - p}, {mx + 8, b.top()}};
    case CoachEdge::leading: return {{b.right(), my - 8}, {b.right() + p, my}, {b.right(), my + 8}};
    case CoachEdge::trailing: return {{b.left(), my - 8}, {b.left() - p, my}, {b.left(), my + 8}};
    }
    return {};
}

namespace {
// QString::number() ignores the locale, so the decimal sign is the point that SVG path data needs.
QString n(double v) { return QString::number(v, 'f', 2); }
}  // namespace

QString roundedRect(const QRectF& r, double radius) {
    // Half the shorter side caps the radius, so opposite arcs cannot overlap: 40 x 20 with radius
    // 16 gets 10.
    const double rr = std::min({radius, r.width() / 2, r.height() / 2});
    const double l = r.left(), t = r.top(), ri = r.right(), b = r.bottom();
    return QString("M %1 %2 L %3 %2 A %9 %9 0 0 1 %4 %5 L %4 %6 A %9 %9 0 0 1 %3 %8 L %1 %8 "
                   "A %9 %9 0 0 1 %7 %6 L %7 %5 A %9 %9 0 0 1 %1 %2 Z")
        .arg(n(l + rr), n(t), n(ri - rr), n(ri), n(t + rr), n(b - rr), n(l), n(b), n(rr));
}

QString bubblePath(const QSizeF& size, CoachEdge edge, double inset) {
    const QRectF outer(QPointF(0, 0), size);
    const QRectF body = outer.adjusted(bubbleMargin, bubbleMargin, -bubbleMargin, -bubbleMargin)
                            .adjusted(inset, inset, -inset, -inset);
    const Pointer p = pointer(body, edge, inset);
    return roundedRect(body, bodyRadius) +
           QString(" M %1 %2 L %3 %4 L %5 %6 Z").arg(n(p.a.x()), n(p.a.y()), n(p.tip.x()), n(p.tip.y()), n(p.b.x()), n(p.b.y()));
}

// A place radius of 10 gives 16; a radius of 4 would give 10 and is raised to 12.
double cutoutRadiusFor(double placeRadius) { return std::max(cutoutRadius, placeRadius + cutoutGrowth); }

QString dimmingPath(const QSizeF& bounds, const std::optional<QRectF>& hole, double radius) {
    QString path = QString("M 0 0 L %1 0 L %1 %2 L 0 %2 Z").arg(n(bounds.width()), n(bounds.height()));
    // Both sub-paths run clockwise, so a non-zero winding fill would paint the hole over; only
    // odd-even leaves it open.
    if (hole) path += " " + roundedRect(*hole, radius);
    return path;
}

}  // namespace CoachGeometry
}  // namespace pevra
