/*
 * Keeps the coach supplied with the window frame of one named place while a tour runs, and paints
 * a project's letter tile. A new coach, place, window or tour state leads to follow(), which
 * connects or drops the per-frame tick; the tick and changes of geometry or visibility lead to
 * report(), which sends a frame only when it differs from the last. A frame is registered with one
 * coach under one name, so it must be withdrawn before either is replaced.
 */
#include "onboarding/CoachAnchor.h"

#include "shell/SetIfChanged.h"
#include "tasks/AppIconFinder.h"
#include "onboarding/Coach.h"

#include <QQuickWindow>
#include <QPainter>
#include <QPainterPath>

namespace pevra {

CoachAnchor::CoachAnchor(QQuickItem* parent) : QQuickItem(parent) {}

CoachAnchor::~CoachAnchor() { withdraw(); }

void CoachAnchor::setCoach(Coach* coach) {
    withdraw();
    coach_ = coach;
    QObject::disconnect(running_);
    running_ = {};
    follow();
}

void CoachAnchor::setPlace(const QString& place) {
    if (place == place_) return;
    withdraw();
    place_ = place;
    emit placeChanged();
    follow();
}

bool CoachAnchor::onScreen() const {
    // isVisible() already takes the ancestors into account, but opacity() is the item's own value:
    // under a parent at opacity 0 it still reads 1 here, so the whole chain is walked.
    for (const QQuickItem* item = this; item; item = item->parentItem())
        if (!item->isVisible() || item->opacity() <= 0) return false;
    return window() && window()->isVisible();
}

void CoachAnchor::follow() {
    // A null coach passed to setCoach(), or one since destroyed (coach_ is a QPointer), falls back
    // to the shared one.
    if (!coach_) coach_ = &Coach::shared();
    if (!running_) running_ = connect(coach_, &Coach::stepsChanged, this, &CoachAnchor::follow);
    const bool tracking = coach_->running() && window() && !place_.isEmpty();
    if (tracking && !frameTick_)
        frameTick_ = connect(window(), &QQuickWindow::afterAnimating, this, &CoachAnchor::report);
    if (!tracking && frameTick_) {
        QObject::disconnect(frameTick_);
        frameTick_ = {};
    }
    if (tracking) report();
    else hasReported_ = false;  // the coach forgets every frame when a tour ends
}

void CoachAnchor::report() {
    if (!coach_ || !coach_->running()) return;
    if (!onScreen()) {
        withdraw();
        return;
    }
    const QRectF frame = mapRectToScene(QRectF(0, 0, width(), height()));
    // Runs once a frame, so an unmoved place stops here; before the first report reported_ holds
    // no real frame, hence the flag.
    if (hasReported_ && frame == reported_) return;
    reported_ = frame;
    hasReported_ = true;
    coach_->setFrame(place_, frame, cornerRadius_);
}

void CoachAnchor::withdraw() {
    // The flag makes repeated calls harmless: one reported frame is removed once.
    if (!hasReported_) return;
    hasReported_ = false;
    if (coach_) coach_->removeFrame(place_);
}

void CoachAnchor::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        // The tick is tied to the old window. It must be cleared before follow(), which connects
        // to the new window only when frameTick_ is empty.
        QObject::disconnect(frameTick_);
        frameTick_ = {};
        if (!data.window) withdraw();
        follow();
    } else if (change == ItemVisibleHasChanged) {
        if (frameTick_) report();
    }
}

void CoachAnchor::geometryChange(const QRectF& next, const QRectF& old) {
    QQuickItem::geometryChange(next, old);
    if (frameTick_) report();
}

IconTile::IconTile(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void IconTile::setName(const QString& name) {
    if (!setIfChanged(name_, name, this, &IconTile::nameChanged)) return;
    update();
}

void IconTile::setRadius(qreal radius) {
    if (!setIfChanged(radius_, radius, this, &IconTile::nameChanged)) return;
    update();
}

void IconTile::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
    painter->setClipPath(clip);
    painter->drawImage(QRectF(0, 0, width(), height()), AppIconFinder::tile(name_));
}

}  // namespace pevra
