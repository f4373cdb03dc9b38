/*
 * Decides from the distances a view reports whether it should stay at the end of its content.
 * Scroll events from the person can turn following on or off, while a new size can only turn it
 * on. A jump sets follows and programmatic and then asks for a glide, and programmatic stays set
 * until glideEnded() clears it.
 */
#include "chat/ScrollFollower.h"

#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"

#include <QMetaObject>

namespace pevra {

double ScrollFollower::bottomTarget(double contentHeight, double viewHeight) {
    const double t = contentHeight - viewHeight;
    return t < 0 ? 0 : t;
}

void ScrollFollower::setProgrammatic(bool v) {
    setIfChanged(programmatic_, v, this, &ScrollFollower::programmaticChanged);
}

void ScrollFollower::setUserScrolling(bool v) {
    setIfChanged(userScrolling_, v, this, &ScrollFollower::userScrollingChanged);
}

void ScrollFollower::setFollows(bool v) {
    if (!setIfChanged(follows_, v, this, &ScrollFollower::followsChanged)) return;
    // Told later, never from inside the scroll that changed it.
    GuiPost::queue(this, [this, away = !v] { emit awayChanged(away); });
}

void ScrollFollower::setJump(int v) {
    if (!setIfChanged(jump_, v, this, &ScrollFollower::jumpChanged)) return;
    // The state is set before the signal, so scrolled() already ignores the moves a handler of
    // glide makes.
    glideStarted();
    emit glide();
}

void ScrollFollower::liveScrollStarted() { setUserScrolling(true); }

void ScrollFollower::liveScrollEnded(double distance) {
    setUserScrolling(false);
    setFollows(distance < awayDistance());
}

void ScrollFollower::scrolled(double distance) {
    if (programmatic_) return;
    setFollows(distance < awayDistance());
}

void ScrollFollower::remeasured(double distance) {
    if (programmatic_ || userScrolling_ || follows_) return;
    // At 60 px from the end following resumes, while at 140 px nothing changes.
    if (distance < awayDistance()) setFollows(true);
}

void ScrollFollower::pageUpEnded(double distance) {
    setUserScrolling(false);
    setFollows(distance < awayDistance());
}

void ScrollFollower::glideStarted() {
    setFollows(true);
    setProgrammatic(true);
}

}  // namespace pevra
