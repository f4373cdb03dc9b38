/*
 * Paints the mascot live, with the eye state supplied by loop_. Changes in mood, width,
 * visibility, window or the animated flag go through restart, which configures the loop again; its
 * blink and gaze signals only request a repaint. paint then reads the loop's current values, so no
 * eye state is kept here.
 */
#include "mascot/MascotItem.h"

#include "shell/SetIfChanged.h"

#include <QPainter>

namespace pevra {

MascotItem::MascotItem(QQuickItem* parent, MascotLoop::Seams seams) : QQuickPaintedItem(parent), loop_(std::move(seams)) {
    setAntialiasing(true);
    connect(&loop_, &MascotLoop::blinkChanged, this, [this] { update(); });
    connect(&loop_, &MascotLoop::gazeChanged, this, [this] { update(); });
}

void MascotItem::setMood(int mood) {
    // Out-of-range numbers from QML land on the nearest mood: -1 gives ready and 7 gives done.
    const auto m = MascotMood(std::clamp(mood, 0, 2));
    if (!setIfChanged(mood_, m, this, &MascotItem::moodChanged)) return;
    restart();
    update();
}

void MascotItem::setInk(const QColor& c) {
    if (!setIfChanged(ink_, c, this, &MascotItem::lookChanged)) return;
    update();
}

void MascotItem::setPaper(const QColor& c) {
    if (!setIfChanged(paper_, c, this, &MascotItem::lookChanged)) return;
    update();
}

void MascotItem::setAnimated(bool on) {
    if (!setIfChanged(animated_, on, this, &MascotItem::animatedChanged)) return;
    restart();
}

void MascotItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Only the width is handed to the loop, so a change of height alone leaves it running
    // undisturbed.
    if (newGeometry.width() != oldGeometry.width()) restart();
}

void MascotItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged) restart();
    // The window comes from the change itself, null when the item leaves its scene, so the
    // decision does not depend on what window() reports at this moment.
    if (change == ItemSceneChange) restart(value.window != nullptr);
}

// A hidden mascot does not blink: each blink would ask its window for frames.
void MascotItem::restart() { restart(window() != nullptr); }
// All three conditions must hold for the loop to be told to animate; losing any one passes false.
void MascotItem::restart(bool inWindow) { loop_.configure(mood_, width(), animated_ && inWindow && isVisible()); }

void MascotItem::paint(QPainter* p) {
    const double size = width();
    // Size follows the width alone and the figure is centred vertically: a 100 × 100 item gets an
    // 82 high box starting at 9.
    const QRectF box(0, (height() - 0.82 * size) / 2, size, 0.82 * size);
    p->setRenderHint(QPainter::Antialiasing);
    p->fillPath(Mascot::outline(box), ink_);
    // Same proportions as the still image's eyes: 0.17 of the width equals 17/82 of the box
    // height.
    const double w = 0.07 * size, h = 0.17 * size;
    for (const auto& eye : Mascot::eyes) {
        // The gaze moves both eyes sideways by the same amount, in item units, after scaling.
        const QPointF c = Mascot::map(eye, box) + QPointF(loop_.gaze(), 0);
        if (mood_ == MascotMood::done) {
            p->setPen(QPen(paper_, 0.9 * w, Qt::SolidLine, Qt::RoundCap));
            p->setBrush(Qt::NoBrush);
            p->drawPath(Mascot::smile(c, w, h));
        } else {
            // A blink flattens the pill around its centre: at width 100 the height drops from 17
            // to 1.36. The corner radius follows the smaller side, here 0.68. The done mood
            // ignores blinks.
            const double eh = loop_.blink() ? 0.08 * h : h;
            p->setPen(Qt::NoPen);
            p->setBrush(paper_);
            p->drawRoundedRect(QRectF(c.x() - w / 2, c.y() - eh / 2, w, eh), std::min(w, eh) / 2, std::min(w, eh) / 2);
        }
    }
}

}  // namespace pevra
