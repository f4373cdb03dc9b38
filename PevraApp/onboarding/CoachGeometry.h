#pragma once
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <string>

namespace pevra {

/// The side of a place the tour's bubble stands on; leading is left, trailing right.
enum class CoachEdge { top, leading, bottom, trailing };
std::string rawValue(CoachEdge edge);
std::optional<CoachEdge> coachEdgeFromRaw(const std::string& raw);

/// The tour's geometry, pure: where the cut-out goes, where the bubble stands, and the outlines
/// the overlay draws (as SVG path data for a Shape).
namespace CoachGeometry {

inline constexpr double cutoutGrowth = 6;
inline constexpr double cutoutRadius = 12;
inline constexpr double gap = 14;
inline constexpr double margin = 12;      // the bubble stays this far inside the overlay
inline constexpr double bubbleMargin = 9;  // room for the pointer around the bubble's body
inline constexpr double bodyRadius = 16;
inline constexpr QSizeF unmeasured{300, 120};

/// A place's window frame in the overlay's coordinates, grown by 6 points on every side.
QRectF cutout(const QRectF& frame, const QPointF& overlayOrigin);
/// The cut-out's corner radius around a place whose own corners are rounded by `placeRadius`: the
/// ring keeps its distance all round, and is never squarer than 12 points.
double cutoutRadiusFor(double placeRadius);
/// The centre of the bubble's outer frame (`size` includes the 9-point margin) beside `target`,
/// held 12 points inside `bounds`; where it cannot fit, the far bound wins.
QPointF bubbleCenter(const QRectF& target, CoachEdge edge, const QSizeF& size, const QSizeF& bounds);
/// The three corners of the pointer, in drawing order, for a body `body` (already inset).
struct Pointer {
    QPointF a, tip, b;
};
Pointer pointer(const QRectF& body, CoachEdge edge, double inset);
/// The bubble's outline in its outer frame of `size`: body inset by `inset` plus the pointer.
QString bubblePath(const QSizeF& size, CoachEdge edge, double inset = 0);
/// The dimming: the whole overlay with the rounded cut-out as a second sub-path (odd-even fill).
QString dimmingPath(const QSizeF& bounds, const std::optional<QRectF>& cutout, double radius = cutoutRadius);
/// A rounded rectangle as SVG path data (circular corners).
QString roundedRect(const QRectF& rect, double radius);

}  // namespace CoachGeometry
}  // namespace pevra
