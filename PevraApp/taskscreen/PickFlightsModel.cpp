/*
 * Takes a picked element from the screen to the draft, through an animated flight when the
 * geometry allows one and directly otherwise. pickFlight first settles repeated picks, then adds a
 * flight and starts a timer; when it fires, land hands the element to the draft and drops the
 * flight. Until then updatePick can swap the element. The draft is reached only through optional
 * callbacks. The ring functions at the end are separate, stateless geometry.
 */
#include "taskscreen/PickFlightsModel.h"

#include "shell/AppTimer.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace pevra {

PickFlightsModel::PickFlightsModel(QObject* parent) : QObject(parent) {}

// Cancels the landings still pending, so flights in the air are dropped without reaching the
// draft.
PickFlightsModel::~PickFlightsModel() {
    for (auto& l : landings_) l->cancel();
}

// Ids are not compared: two picks with different ids are the same element when frame, label and
// role agree.
bool PickFlightsModel::sameElement(const PickedElement& a, const PickedElement& b) {
    return a.frame == b.frame && a.label == b.label && a.role == b.role;
}

void PickFlightsModel::pickFlight(const PickedElement& element) {
    // A second pick of an element in the draft takes it out.
    const auto picks = draft_.picks ? draft_.picks() : std::vector<PickedElement>{};
    for (size_t i = 0; i < picks.size(); ++i) {
        if (!sameElement(picks[i], element)) continue;
        // The index counts picked elements only, not all attachments.
        if (draft_.removePick) draft_.removePick(int(i));
        return;
    }
    // One in the air already: nothing more.
    if (std::any_of(flights_.begin(), flights_.end(), [&](const Flight& f) { return sameElement(f.element, element); }))
        return;
    const auto& g = geometry_;
    // Besides reduced motion, this guards the code below: the screen width is a divisor and the
    // frame is dereferenced.
    const bool fly = !g.reduceMotion && g.screenFrameInTask.width() > 1 && g.composerFrame.width() > 1 &&
                     g.screenSize.width() > 1 && element.frame.has_value();
    if (!fly) {
        if (draft_.addPick) draft_.addPick(element);
        return;
    }
    // Scale from screen points to task points, taken from the widths and used for both axes. A
    // frame 300 wide showing a screen 400 wide gives 0.75, so a center at (200, 400) starts 150
    // right of and 300 below the frame's corner.
    const double s = g.screenFrameInTask.width() / g.screenSize.width();
    const QPointF from(g.screenFrameInTask.left() + s * element.frame->center().x(),
                       g.screenFrameInTask.top() + s * element.frame->center().y());
    const int attachments = draft_.attachments ? draft_.attachments() : 0;
    const int k = attachments + int(flights_.size());
    // Each attachment or earlier flight moves the target 236 to the right, up to 120 short of the
    // composer's right edge. In a composer from 0 to 500, the targets are 122, 358, then 380
    // instead of 594.
    const double toX = std::min(g.composerFrame.right() - 120, g.composerFrame.left() + 12 + 110 + 236.0 * k);
    const double toY = g.composerFrame.top() + 12 + 19 - (attachments == 0 ? 44 : 0);
    // Flights count towards the number because they are not in the draft yet: two picks there and
    // one in the air make this one number 4.
    Flight f{QUuid::createUuid(), element, int(picks.size() + flights_.size() + 1), from, QPointF(toX, toY), false};
    flights_.push_back(f);
    emit flightsChanged();
    // The view draws the chip at `from` first and animates it to `to` once landed turns true.
    flights_.back().landed = true;
    emit flightsChanged();
    QPointer<PickFlightsModel> self(this);
    const QUuid id = f.id;
    landings_.push_back(AppTimer::after(0.4, this, [self, id] {
        if (self) self->land(id);
    }));
    // Handles of landings that have fired are dropped here, so the list does not grow with every
    // pick.
    landings_.erase(std::remove_if(landings_.begin(), landings_.end(), [](auto& l) { return !l->isActive(); }), landings_.end());
}

// Matches the element's id, not the flight's. land reads the element from the flight, so the draft
// receives the refined one.
bool PickFlightsModel::updatePick(const PickedElement& element) {
    bool found = false;
    for (auto& f : flights_)
        if (f.element.id == element.id) f.element = element, found = true;
    return found;
}

void PickFlightsModel::land(const QUuid& id) {
    auto it = std::find_if(flights_.begin(), flights_.end(), [&](const Flight& f) { return f.id == id; });
    if (it == flights_.end()) return;
    if (draft_.addPick) draft_.addPick(it->element);
    // Searches by id again instead of using the iterator, which would be stale if the addPick
    // callback had changed the flights.
    flights_.erase(std::remove_if(flights_.begin(), flights_.end(), [&](const Flight& f) { return f.id == id; }), flights_.end());
    emit flightsChanged();
}

QVariantList PickFlightsModel::flightsList() const {
    QVariantList out;
    for (auto& f : flights_)
        out.push_back(QVariantMap{{"id", f.id.toString(QUuid::WithoutBraces)},
                                  {"title", f.element.title()},
                                  {"number", f.number},
                                  {"fromX", f.from.x()},
                                  {"fromY", f.from.y()},
                                  {"toX", f.to.x()},
                                  {"toY", f.to.y()},
                                  {"landed", f.landed}});
    return out;
}

// The radius is capped at half the shorter side, and the inner edge sits 3 inside with a radius 3
// smaller. A 100 by 40 box with radius 30 gets radius 20, a 94 by 34 inner box and inner radius
// 17.
RingGeometry ringGeometry(const QSizeF& size, double cornerRadius) {
    RingGeometry g;
    const double w = std::max(0.0, size.width()), h = std::max(0.0, size.height());
    g.radius = std::max(0.0, std::min({cornerRadius, w / 2, h / 2}));
    g.outer = QRectF(0, 0, w, h);
    g.inner = g.outer.adjusted(3, 3, -3, -3);
    // A box under 6 wide or high would turn inside out, so its inner part shrinks to a point at
    // the center.
    if (g.inner.width() < 0 || g.inner.height() < 0) g.inner = QRectF(g.outer.center(), QSizeF(0, 0));
    g.innerRadius = std::max(0.0, g.radius - 3);
    // The diagonal: a square with this side, centered on the box, covers it at any rotation.
    g.sweepSide = std::hypot(w, h);
    return g;
}

QVariantMap RingShape::geometry(double width, double height, double cornerRadius) const {
    const auto g = ringGeometry(QSizeF(width, height), cornerRadius);
    return {{"radius", g.radius},          {"innerX", g.inner.x()},         {"innerY", g.inner.y()},
            {"innerWidth", g.inner.width()}, {"innerHeight", g.inner.height()}, {"innerRadius", g.innerRadius},
            {"sweepSide", g.sweepSide},    {"glowWidth", g.glowWidth}};
}

}  // namespace pevra
