/*
 * Finds the element under a point from a cached list of the app's elements, and lets the app
 * refine the one picked. Hovering and picking answer at once from that list, which a worker
 * fetches and a posted callback replaces. A pick is published first with what the list knew, then
 * again as a separate update carrying views, controller and source places. Members are changed in
 * direct calls and posted callbacks, while the workers use only copies and the session port.
 */
#include "project/ElementPicks.h"

#include "shell/GuiPost.h"
#include "Theme/Theme.h"
#include "shell/SetIfChanged.h"

namespace pevra {

namespace {

/// Containers and backgrounds that cover whatever is inside them.
bool unpickable(const QString& role) {
    static const QStringList roles{"scroll", "collection", "table", "window", "group", "list"};
    return roles.contains(role);
}

/// A missing element counts as one without a frame (or label).
bool sameFrame(const std::optional<PickedElement>& a, const std::optional<PickedElement>& b) {
    const bool fa = a && a->frame, fb = b && b->frame;
    if (fa != fb) return false;
    return !fa || *a->frame == *b->frame;
}

// Presence itself counts here: an element against none is a difference whatever its label, so
// entering or leaving a frameless one is still noticed.
bool sameLabel(const std::optional<PickedElement>& a, const std::optional<PickedElement>& b) {
    if (bool(a) != bool(b)) return false;
    return !a || a->label == b->label;
}

}  // namespace

ElementPicks::ElementPicks(const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, QObject* parent)
    : QObject(parent), session_(session), gui_(std::move(gui)) {}

// Switching on asks for a new list even if the mode was already on. Switching off clears only the
// hover; the list, the pick and the markers stay.
void ElementPicks::setPickMode(bool on) {
    setIfChanged(pickMode_, on, this, &ElementPicks::pickModeChanged);
    if (on)
        refreshPickElements();
    else
        clearHover();
}

void ElementPicks::clearHover() {
    if (!pickHover_) return;
    pickHover_.reset();
    emit pickHoverChanged();
}

// The smallest element containing the point wins, so a button of 80 by 40 (3200) beats the card of
// 300 by 200 (60000) around it. On equal areas the earlier one in the list stays. The result is a
// copy, because a refresh replaces the whole list.
std::optional<PickedElement> ElementPicks::pickElement(QPointF p) const {
    const PickedElement* best = nullptr;
    double bestArea = 0;
    for (const auto& e : pickElements_) {
        if (!e.contains(p) || unpickable(e.role)) continue;
        const double area = e.area();
        if (!best || area < bestArea) {
            best = &e;
            bestArea = area;
        }
    }
    return best ? std::optional(*best) : std::nullopt;
}

void ElementPicks::hover(QPointF p) {
    if (!pickMode_) return;
    auto e = pickElement(p);
    if (e) e->point = p;
    // Only a different frame or label under the pointer redraws the outline.
    if (!sameFrame(e, pickHover_) || !sameLabel(e, pickHover_)) {
        // The point is not part of the comparison, so the stored hover keeps the point where the
        // pointer entered the element, not its latest position.
        pickHover_ = std::move(e);
        emit pickHoverChanged();
    }
    const auto now = Clock::current().now();
    // With no list yet, or one older than 1.2 seconds, movement itself triggers the refresh. This
    // hover was still answered from the old list.
    if (!pickElementsAt_ || now - *pickElementsAt_ > std::chrono::duration<double>(pickListAge)) refreshPickElements();
}

// True means the list had an element at the point; it says nothing about the refinement, which
// arrives later through pickUpdate or not at all.
bool ElementPicks::pick(QPointF p) {
    auto e = pickElement(p);
    if (!e) return false;
    e->point = p;
    setPicked(e);
    if (!session_) return true;
    gui_->run([this, gui = gui_, port = session_, p, e = *e] {
        JSONValue reply;
        try {
            reply = port->runtimeCommand(JSONValue{{"cmd", "pick_at"}, {"x", p.x()}, {"y", p.y()}}, 2);
        } catch (const std::exception&) {
            return;  // the pick keeps what the list knew
        }
        // Only the views, SwiftUI names and controller come from the reply; the rest, such as
        // frame and label, stays as picked.
        PickedElement r = e;
        const PickedElement told = PickedElement::fromReply(p, reply);
        r.views = told.views;
        r.swiftUI = told.swiftUI;
        r.viewController = told.viewController;
        std::vector<std::string> names;
        for (const auto& n : r.swiftUI + r.views) names.push_back(n.toStdString());
        if (!r.viewController.isEmpty()) names.push_back(r.viewController.toStdString());
        const auto places = port->definitions(names);
        // Sources follow the order of the names: SwiftUI first, then views, then the controller. A
        // name without a known definition adds no line.
        for (const auto& n : names)
            if (auto it = places.find(n); it != places.end()) r.sources << QString::fromStdString(n + " in " + it->second);
        gui->post([this, r = std::move(r)] {
            // Assigned without a comparison, so a refinement equal to the last one is still
            // announced, unlike in setPickUpdate.
            pickUpdate_ = r;
            emit pickUpdateChanged();
        });
    });
    return true;
}

void ElementPicks::refreshPickElements() {
    if (!session_) return;
    const auto s = session_->state();
    if (s != Session::State::ready && s != Session::State::reloading) return;
    // An ask during a running refresh is dropped, not queued; hovering asks again once the list is
    // too old.
    if (pickRefreshing_) return;
    pickRefreshing_ = true;
    gui_->run([this, gui = gui_, port = session_] {
        // Empty optional and empty list differ: no reply keeps the old elements, while a reply
        // without a usable list replaces them with none and counts as fresh.
        std::optional<std::vector<PickedElement>> kept;
        try {
            JSONValue reply = port->runtimeCommand(JSONValue{{"cmd", "elements"}}, 3);
            kept.emplace();
            if (reply.is_object() && reply.contains("elements") && reply["elements"].is_array()) {
                const auto& list = reply["elements"];
                // One entry that is not an object discards the whole list, whereas an entry
                // without a frame is left out alone.
                const bool dictionaries = std::all_of(list.begin(), list.end(), [](const JSONValue& v) { return v.is_object(); });
                if (dictionaries)
                    for (const auto& entry : list) {
                        auto e = PickedElement::fromReply(QPointF(0, 0), JSONValue{{"element", entry}});
                        if (e.frame) kept->push_back(std::move(e));
                    }
            }
        } catch (const std::exception&) {
            // No reply: the list and its age stay, so the next movement asks again.
        }
        gui->post([this, kept = std::move(kept)]() mutable {
            // Cleared before the check for a reply, or one failed refresh would block all later
            // ones.
            pickRefreshing_ = false;
            if (!kept) return;
            pickElements_ = std::move(*kept);
            pickElementsAt_ = Clock::current().now();
            emit pickElementsChanged();
        });
    });
}

void ElementPicks::setPicked(std::optional<PickedElement> e) {
    setIfChanged(picked_, std::move(e), this, &ElementPicks::pickedChanged);
}

void ElementPicks::setPickUpdate(std::optional<PickedElement> e) {
    setIfChanged(pickUpdate_, std::move(e), this, &ElementPicks::pickUpdateChanged);
}

void ElementPicks::setPickMarkers(std::vector<PickedElement> markers) {
    pickMarkers_ = std::move(markers);
    emit pickMarkersChanged();
}

QColor ElementPicks::markerColor(int number) const {
    const auto palette = Theme::markerPalette();
    // Numbers wrap after eight: picks 1 and 9 both take index 0, and 0 gives 7. The palette must
    // therefore hold at least eight colours.
    return palette[size_t(markerIndex(number))];
}

void ElementPicks::setPickedValue(const QVariant& v) {
    // A value that is not a PickedElement, such as an empty variant, clears the pick.
    setPicked(v.canConvert<PickedElement>() ? std::optional(v.value<PickedElement>()) : std::nullopt);
}

QVariantList ElementPicks::pickMarkersList() const {
    QVariantList out;
    for (const auto& e : pickMarkers_) out << QVariant::fromValue(e);
    return out;
}

void ElementPicks::setPickMarkersList(const QVariantList& list) {
    std::vector<PickedElement> markers;
    // Entries of another type are skipped, so later markers move up a place.
    for (const auto& v : list)
        if (v.canConvert<PickedElement>()) markers.push_back(v.value<PickedElement>());
    setPickMarkers(std::move(markers));
}

}  // namespace pevra
