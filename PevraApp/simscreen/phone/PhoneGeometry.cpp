/*
 * Fits the phone's body into the given space by settling the width first and deriving the bezel,
 * screen and radii from it.
 */
#include "simscreen/phone/PhoneGeometry.h"

#include <algorithm>
#include <cmath>

namespace pevra {

PhoneGeometry PhoneGeometry::fit(QSizeF reader, const DeviceGeometry& device, const QString& orientation) {
    PhoneGeometry g;
    const double w = reader.width(), h = reader.height();
    // A measurement that is not a positive, finite aspect keeps the column drawing the default phone.
    const double aspect = std::isfinite(device.aspect) && device.aspect > 0 ? device.aspect : DeviceGeometry().aspect;
    g.aspect = orientation.startsWith("landscape") ? 1.0 / aspect : aspect;
    // The tighter side decides: aspect 0.5 in 400x600 gives min(300, 400) = 300.
    g.width = std::max(0.0, std::min(g.aspect * h, w));
    // Taken from the body's shorter side, so turning the phone keeps the proportion. Continuing
    // the example, 0.03 * 300 = 9, the screen is 282x564 and the body 582 high.
    g.bezel = 0.03 * std::min(g.width / g.aspect, g.width);
    g.screenWidth = std::max(0.0, g.width - 2 * g.bezel);
    g.screenHeight = g.screenWidth / g.aspect;
    g.screenRadius = device.cornerFraction * std::min(g.screenWidth, g.screenHeight);
    g.bodyRadius = g.bezel + g.screenRadius;
    g.bodyHeight = g.screenHeight + 2 * g.bezel;
    return g;
}

QString PhoneGeometry::debugLine(QSizeF reader, const PhoneGeometry& g) {
    // The cast drops the fraction, so 9.8 prints as 9.
    const auto n = [](double v) { return QString::number(std::isfinite(v) ? qint64(v) : 0); };
    return "geo " + n(reader.width()) + "x" + n(reader.height()) + " screen " + n(g.screenWidth) + "x" + n(g.screenHeight) +
           " bezel " + n(g.bezel) + " radius " + n(g.screenRadius);
}

}  // namespace pevra
