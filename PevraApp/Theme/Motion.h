#pragma once
#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pevra {

/// The kit's animation curves. `instant` is the one switch that makes every animation of the kit
/// take no time (tests, screenshots); `reduceMotion` plays the system's Reduce Motion setting
/// (from PEVRA_REDUCE_MOTION=1 here) and turns springs into short ease-outs.
///
/// Springs are real damped springs (response and damping fraction as given), run as an easing
/// curve over the time the spring takes to settle within 0.1%.
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool instant READ instant WRITE setInstant NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    // The quick animation: pointer feedback, hover, changing text, toasts.
    Q_PROPERTY(int quickDuration READ quickDuration NOTIFY changed)
    Q_PROPERTY(QEasingCurve quickEasing READ quickEasing NOTIFY changed)
    // The softer pair: the modal panel and list-row entrances.
    Q_PROPERTY(int softDuration READ softDuration NOTIFY changed)
    Q_PROPERTY(QEasingCurve softEasing READ softEasing NOTIFY changed)
    // A picked element's flight into the composer: a spring (0.46, 0.84) whatever the setting
    // (under Reduce Motion nothing flies).
    Q_PROPERTY(int flightDuration READ flightDuration NOTIFY changed)
    Q_PROPERTY(QEasingCurve flightEasing READ flightEasing CONSTANT)
    // A plain ease-out, for the fixed-length curves.
    Q_PROPERTY(QEasingCurve easeOut READ easeOut CONSTANT)

public:
    static Motion& shared();
    static Motion* create(QQmlEngine*, QJSEngine*);

    bool instant() const { return instant_; }
    void setInstant(bool on);
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);

    int quickDuration() const;
    QEasingCurve quickEasing() const;
    int softDuration() const;
    QEasingCurve softEasing() const;
    int flightDuration() const;
    QEasingCurve flightEasing() const;
    QEasingCurve easeOut() const { return easeOutCurve(); }

    /// Milliseconds for a fixed ease-out of `seconds`, or 0 with `instant`.
    Q_INVOKABLE int ms(double seconds) const;
    /// Press feedback: ease-out 0.1 s going down; the quick animation coming back; with the
    /// reduce-motion flag, ease-out 0.15 s both ways.
    Q_INVOKABLE int pressDuration(bool pressed) const;
    Q_INVOKABLE QEasingCurve pressEasing(bool pressed) const;

    static QEasingCurve easeOutCurve();
    /// Settling time in seconds of a spring with `response` and `damping`.
    static double springSettle(double response, double damping);
    /// Position (0 to 1, may overshoot) of that spring at `t` seconds.
    static double springValue(double response, double damping, double t);

signals:
    void changed();

private:
    Motion();
    bool instant_ = false;
    bool reduceMotion_ = false;
};

}  // namespace pevra
