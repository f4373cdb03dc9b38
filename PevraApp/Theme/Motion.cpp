/*
 * Turns spring parameters into a duration and an easing curve that belong together. The duration
 * is the spring's settling time, and the curve maps progress 0 to 1 back onto that same time, so
 * both must come from the same response and damping. The instant and reduce-motion flags are
 * checked when a value is read, and a change of either emits `changed` so that bindings read
 * again.
 */
#include "Theme/Motion.h"

#include <QPointF>
#include <QQmlEngine>
#include <cmath>

namespace pevra {
namespace {

constexpr double quickResponse = 0.25, quickDamping = 0.8;
constexpr double softResponse = 0.35, softDamping = 0.92;
constexpr double flightResponse = 0.46, flightDamping = 0.84;

// `setCustomType` takes a plain function pointer, which can carry no parameters, so each spring
// has a function of its own.
qreal quickSpring(qreal p) {
    // At the settling time the spring is only close to its target; this makes the animation end
    // exactly on it.
    if (p >= 1) return 1;
    return Motion::springValue(quickResponse, quickDamping, p * Motion::springSettle(quickResponse, quickDamping));
}

qreal softSpring(qreal p) {
    if (p >= 1) return 1;
    return Motion::springValue(softResponse, softDamping, p * Motion::springSettle(softResponse, softDamping));
}

qreal flightSpring(qreal p) {
    if (p >= 1) return 1;
    return Motion::springValue(flightResponse, flightDamping, p * Motion::springSettle(flightResponse, flightDamping));
}

int toMs(double seconds) { return int(std::lround(seconds * 1000)); }

}  // namespace

// Only the value 1 turns it on; an unset or non-numeric variable reads as 0.
Motion::Motion() { reduceMotion_ = qEnvironmentVariableIntValue("PEVRA_REDUCE_MOTION") == 1; }

Motion& Motion::shared() {
    static Motion* m = new Motion;
    return *m;
}

Motion* Motion::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

void Motion::setInstant(bool on) {
    if (on == instant_) return;
    instant_ = on;
    emit changed();
}

void Motion::setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    emit changed();
}

double Motion::springSettle(double response, double damping) {
    const double omega = 2 * M_PI / response;
    // The time at which the decay exp(-damping * omega * t) has fallen to 0.001. For the quick
    // spring omega is about 25.13, so 6.908 / (0.8 * 25.13) gives about 0.344 s, or 344 ms.
    return -std::log(0.001) / (damping * omega);
}

double Motion::springValue(double response, double damping, double t) {
    const double omega = 2 * M_PI / response;
    // From damping 1 upwards the formula below would divide by zero or take the root of a negative
    // number, so such springs use the critically damped form.
    if (damping >= 1) return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double wd = omega * std::sqrt(1 - damping * damping);
    const double decay = std::exp(-damping * omega * t);
    return 1 - decay * (std::cos(wd * t) + damping * omega / wd * std::sin(wd * t));
}

QEasingCurve Motion::easeOutCurve() {
    // The usual ease-out control points (0, 0), (0.58, 1).
    QEasingCurve c(QEasingCurve::BezierSpline);
    // The curve starts at (0, 0) by itself; the arguments are the two control points and the end
    // point.
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
}

int Motion::ms(double seconds) const { return instant_ ? 0 : toMs(seconds); }

int Motion::quickDuration() const {
    if (instant_) return 0;
    return reduceMotion_ ? 120 : toMs(springSettle(quickResponse, quickDamping));
}

QEasingCurve Motion::quickEasing() const {
    if (reduceMotion_) return easeOutCurve();
    QEasingCurve c;
    c.setCustomType(quickSpring);
    return c;
}

int Motion::softDuration() const {
    if (instant_) return 0;
    return reduceMotion_ ? 120 : toMs(springSettle(softResponse, softDamping));
}

QEasingCurve Motion::softEasing() const {
    if (reduceMotion_) return easeOutCurve();
    QEasingCurve c;
    c.setCustomType(softSpring);
    return c;
}

int Motion::flightDuration() const {
    // Reduce Motion is left out on purpose here, and the result is about 602 ms unless `instant`
    // is set.
    return instant_ ? 0 : toMs(springSettle(flightResponse, flightDamping));
}

QEasingCurve Motion::flightEasing() const {
    QEasingCurve c;
    c.setCustomType(flightSpring);
    return c;
}

int Motion::pressDuration(bool pressed) const {
    if (instant_) return 0;
    if (reduceMotion_) return 150;
    // Going down takes 100 ms; coming back takes the quick spring's 344 ms. `pressEasing` branches
    // the same way, so length and curve match.
    return pressed ? 100 : quickDuration();
}

QEasingCurve Motion::pressEasing(bool pressed) const {
    if (reduceMotion_ || pressed) return easeOutCurve();
    return quickEasing();
}

}  // namespace pevra
