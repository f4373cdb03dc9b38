/*
 * Maps a task's status to a dot's look; the QML method resolves the colour when called, so a map
 * already returned keeps its old colour after an appearance change.
 */
#include "Theme/StatusDots.h"

#include "Theme/Theme.h"

namespace pevra {

DotLook statusDotLook(const QString& status, bool live) {
    if (status == "working") return {"working", 1, true};
    if (status == "needsReview") return {"review", 1, false};
    // Decided before `live` is read, so a live "done" task stays faint.
    if (status == "done") return {"text3", 0.35, false};
    // "idle", and anything unknown, reads as idle.
    if (live) return {"working", 1, true};
    return {"text3", 0.6, false};
}

QVariantMap StatusDots::look(const QString& status, bool live) const {
    const DotLook l = statusDotLook(status, live);
    QColor c = Theme::shared().color(l.color);
    c.setAlphaF(float(l.alpha));
    return {{"color", c}, {"animating", l.animating}};
}

}  // namespace pevra
