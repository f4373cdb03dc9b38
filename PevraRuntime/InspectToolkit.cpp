// The live tree over the toolkit's C API: views are its nodes, their Swift objects the nodes' owners,
// and members are called by their selector names. Every handle holds its object weakly.
#include "InspectToolkit.h"

#include "Gestures.h"
#include "Inspect.h"
#include "PevraNative.h"
#include "UIKitCore.h"

#include <cmath>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <functional>
#include <dlfcn.h>
#include <map>
#include <unordered_map>

namespace pevra::runtime::inspect {

namespace {

// A list longer than any screen could show is read only this far; the walk stops far sooner.
constexpr std::int64_t maxListedElements = 100000;

// One slot for each toolkit function used here. The types come from the header's declarations, but
// only as types, so the addresses are found at run time. A new slot needs its own resolve() in
// lookUp(), or it stays null and is called without a check.
struct Api {
    decltype(&uik_screen) screen;
    decltype(&uik_orientation) orientation;
    decltype(&uik_window_count) windowCount;
    decltype(&uik_window_at) windowAt;
    decltype(&uik_window_level) windowLevel;
    decltype(&uik_window_visible) windowVisible;
    decltype(&uik_node_owner) owner;
    decltype(&uik_node_child_count) childCount;
    decltype(&uik_node_child) child;
    decltype(&uik_node_hidden) hidden;
    decltype(&uik_node_alpha) alpha;
    decltype(&uik_node_accessibility) accessibility;
    decltype(&uik_node_enabled) enabled;
    decltype(&uik_node_value) value;
    decltype(&uik_spin) spin;
    decltype(&uik_weak_create) weakCreate;
    decltype(&uik_weak_load) weakLoad;
    decltype(&uik_weak_free) weakFree;
    decltype(&uik_release) release;
    decltype(&uik_class_of) classOf;
    decltype(&uik_is_subclass) isSubclass;
    decltype(&uik_class_name) className;
    decltype(&uik_uikit_class) uikitClass;
    decltype(&uik_perform) perform;
    decltype(&uik_responds_to) respondsTo;
    decltype(&uik_is_key_input) isKeyInput;
    decltype(&uik_is_identifiable) isIdentifiable;
    decltype(&uik_each_live_object) eachLiveObject;
    decltype(&uik_inject_touch) injectTouch;
    decltype(&uik_node_parent) parent;
    decltype(&uik_hit_test) hitTest;
    decltype(&uik_is_text_input) isTextInput;
    decltype(&uik_node_interaction) interaction;
    decltype(&uik_node_window) nodeWindow;
    decltype(&uik_render_into) renderInto;
    decltype(&uik_node_frame) frame;
    decltype(&uik_node_bounds_origin) boundsOrigin;
};

// Searches what the process has already loaded and loads nothing itself. A missing name leaves the
// slot null and answers false.
template <typename Fn> bool resolve(Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name));
    return slot != nullptr;
}

// Gives a full table or none, so the rest of the code calls slots without testing them one by one.
const Api* lookUp() {
    auto* a = new Api{};
    // A single & runs each lookup even after a miss, and one miss makes the whole result false.
    bool all = resolve(a->screen, "uik_screen") & resolve(a->orientation, "uik_orientation") &
               resolve(a->windowCount, "uik_window_count") & resolve(a->windowAt, "uik_window_at") &
               resolve(a->windowLevel, "uik_window_level") & resolve(a->windowVisible, "uik_window_visible") &
               resolve(a->owner, "uik_node_owner") & resolve(a->childCount, "uik_node_child_count") &
               resolve(a->child, "uik_node_child") & resolve(a->hidden, "uik_node_hidden") &
               resolve(a->alpha, "uik_node_alpha") &
               resolve(a->accessibility, "uik_node_accessibility") & resolve(a->enabled, "uik_node_enabled") &
               resolve(a->value, "uik_node_value") & resolve(a->spin, "uik_spin") &
               resolve(a->weakCreate, "uik_weak_create") & resolve(a->weakLoad, "uik_weak_load") &
               resolve(a->weakFree, "uik_weak_free") & resolve(a->release, "uik_release") &
               resolve(a->classOf, "uik_class_of") & resolve(a->isSubclass, "uik_is_subclass") &
               resolve(a->className, "uik_class_name") & resolve(a->uikitClass, "uik_uikit_class") &
               resolve(a->perform, "uik_perform") & resolve(a->respondsTo, "uik_responds_to") &
               resolve(a->isKeyInput, "uik_is_key_input") & resolve(a->isIdentifiable, "uik_is_identifiable") &
               resolve(a->eachLiveObject, "uik_each_live_object") & resolve(a->injectTouch, "uik_inject_touch") &
               resolve(a->parent, "uik_node_parent") & resolve(a->hitTest, "uik_hit_test") &
               resolve(a->isTextInput, "uik_is_text_input") & resolve(a->interaction, "uik_node_interaction") &
               resolve(a->nodeWindow, "uik_node_window") & resolve(a->renderInto, "uik_render_into") &
               resolve(a->frame, "uik_node_frame") & resolve(a->boundsOrigin, "uik_node_bounds_origin");
    if (all) return a;
    delete a;
    return nullptr;
}

/// An upright device picture turned as the interface shows it (the toolkit's device orientation:
/// 2 upside down, 3 and 4 a quarter turn either way).
Bitmap turned(Bitmap b, int orientation) {
    // Upright and unknown orientations come back unchanged.
    if (orientation < 2 || orientation > 4) return b;
    const long w = b.width, h = b.height;
    Bitmap out;
    out.order = b.order;
    // A quarter turn swaps the sides; the byte count stays the same, as each pixel keeps its four
    // bytes.
    out.width = orientation == 2 ? w : h;
    out.height = orientation == 2 ? h : w;
    out.data.resize(b.data.size());
    for (long y = 0; y < out.height; ++y)
        for (long x = 0; x < out.width; ++x) {
            // Works backwards from each output pixel to its source, so none is left unfilled. A
            // picture 2 wide and 3 high becomes 3 by 2 at orientation 3, and its pixel (0, 0)
            // comes from source (1, 0); at orientation 4 it comes from source (0, 2).
            long sx = 0, sy = 0;
            switch (orientation) {
            case 2: sx = w - 1 - x, sy = h - 1 - y; break;
            case 3: sx = w - 1 - y, sy = x; break;
            default: sx = y, sy = h - 1 - x; break;
            }
            // Both pictures are taken as tightly packed rows of width times four bytes, with no
            // padding at the row ends.
            std::memcpy(&out.data[std::size_t(y * out.width + x) * 4], &b.data[std::size_t(sy * w + sx) * 4], 4);
        }
    return out;
}

/// The shown text's boxes (fractions of the upright device screen, origin bottom left) as fractions
/// of the screen as it shows.
void turnBoxes(Json& v, int orientation) {
    if (orientation < 2 || orientation > 4) return;
    // Any array of exactly four numbers counts as a box, wherever it sits in the JSON. Nothing
    // else marks one, so another list of four numbers in this data would be turned too.
    if (v.is_array() && v.size() == 4 && std::all_of(v.begin(), v.end(), [](const Json& n) { return n.is_number(); })) {
        const double x = v[0].get<double>(), y = v[1].get<double>(), w = v[2].get<double>(), h = v[3].get<double>();
        // The box {0.1, 0.2, 0.3, 0.05} becomes {0.6, 0.75, 0.3, 0.05} at orientation 2, {0.75,
        // 0.1, 0.05, 0.3} at 3 and {0.2, 0.6, 0.05, 0.3} at 4. The values were copied out first
        // because v is overwritten here.
        switch (orientation) {
        case 2: v = Json::array({1 - x - w, 1 - y - h, w, h}); break;
        case 3: v = Json::array({1 - y - h, x, h, w}); break;
        default: v = Json::array({y, 1 - x - w, h, w}); break;
        }
        return;
    }
    if (v.is_array() || v.is_object())
        for (auto& child : v) turnBoxes(child, orientation);
}

// Objects are known to callers by id only. remember() gives an id out, and load() turns it back
// into a strong owner and its node; a method taking an id loads it, does its work and releases the
// owner on each path. An id whose object has gone gives the method's empty answer. Ids start at 1,
// so 0 can mean none.
class ToolkitTree : public LiveTree {
public:
    explicit ToolkitTree(const Api& api) : api_(api) {}
    // Handles have no destructor of their own, so their weak references are freed here by hand.
    ~ToolkitTree() override {
        for (auto& [id, h] : handles_) api_.weakFree(h.weak);
    }

    /// The screen as it shows now: the toolkit keeps the device's upright size, the interface turns.
    Rect screenBounds() override {
        double w = 0, h = 0;
        api_.screen(&w, &h, nullptr);
        // Only the quarter turns swap the sides: an upright 390 by 844 screen reads as 844 by 390
        // at orientation 3 or 4, and stays as it is at 2.
        if (api_.orientation() >= 3) std::swap(w, h);
        return {0, 0, w, h};
    }
    double screenScale() override {
        double w = 0, h = 0, scale = 1;
        api_.screen(&w, &h, &scale);
        return scale;
    }
    // Answers only while some window has an object behind it; with none there is no interface
    // whose orientation could be told.
    std::optional<int> orientation() override {
        for (std::size_t i = 0; i < api_.windowCount(); ++i)
            if (uik_node* w = api_.windowAt(i); w && api_.owner(w)) return api_.orientation();
        return std::nullopt;
    }
    std::vector<WindowFacts> windows() override {
        // Handles would otherwise pile up for objects long gone. tap() and allViews() come through
        // here too, so they also clear them.
        forgetGone();
        std::vector<WindowFacts> out;
        for (std::size_t i = 0; i < api_.windowCount(); ++i) {
            uik_node* w = api_.windowAt(i);
            // Only the app's own windows: the runtime's overlays have no object behind them.
            if (!w || !api_.owner(w)) continue;
            WindowFacts f;
            f.id = idFor(w);
            // A window counts as hidden if either its own visibility or its node's flag says so.
            f.hidden = !api_.windowVisible(w) || api_.hidden(w);
            f.alpha = api_.alpha(w);
            f.level = api_.windowLevel(w);
            if (void* root = object(api_.owner(w), "rootViewController")) f.rootController = controllerId(root);
            f.hasSubviews = api_.childCount(w) > 0;
            out.push_back(f);
        }
        return out;
    }
    // Always answers that there is none, as 0 is never given out as an id.
    ObjectId coverWindow() override { return 0; }

    // Reads everything while the owner is held. The class decides the kinds, the node gives
    // geometry and state where there is one, and the kinds then decide which further members are
    // asked.
    Facts facts(ObjectId id) override {
        Facts f;
        Live live = load(id);
        if (!live.owner) return f;
        uik_node* n = live.node;
        const void* cls = api_.classOf(live.owner);
        f.alive = true;
        f.className = name(cls);
        f.qualifiedName = name(cls, true);
        f.kinds = kinds(cls);
        // These two are asked of the object and added to the facts alone, so the bits that kinds()
        // caches for the class stay free of them.
        if (api_.isKeyInput(live.owner)) f.kinds |= kKeyInput;
        if (api_.isIdentifiable(live.owner)) f.kinds |= kIdentifiable;
        if (n) {
            f.hidden = api_.hidden(n) != 0;
            f.alpha = api_.alpha(n);
            f.frame = windowFrame(n);
            int element = 0;
            const char *label = nullptr, *value = nullptr, *identifier = nullptr;
            api_.accessibility(n, &element, &f.traits, &label, &value, &identifier);
            f.accessibilityElement = element != 0;
            // The enabled state is kept apart from the traits on the node, so it is merged in here
            // for readers that look at traits only.
            if (!api_.enabled(n)) f.traits |= kTraitNotEnabled;
            // The node keeps unset texts as empty ones; the members tell absent from empty.
            f.accessibilityLabel = string(live.owner, "accessibilityLabel");
            if (value && *value) f.accessibilityValue = std::string(value);
            f.accessibilityIdentifier = string(live.owner, "accessibilityIdentifier");
            // The node holds a switch's state as a number; half and above reads as on.
            if (f.is(kSwitch)) f.on = api_.value(n) >= 0.5;
        } else {
            // An element that is no view answers for itself.
            f.accessibilityElement = integer(live.owner, "isAccessibilityElement") != 0;
            // The cast keeps the bits as they are, which is what matters for a set of flags.
            f.traits = std::uint64_t(integer(live.owner, "accessibilityTraits"));
            f.accessibilityLabel = string(live.owner, "accessibilityLabel");
            f.accessibilityValue = string(live.owner, "accessibilityValue");
            f.accessibilityIdentifier = string(live.owner, "accessibilityIdentifier");
            // Left unset on purpose: call() clears it before use.
            uik_value r;
            if (call(live.owner, "accessibilityFrame", r) && r.type == UIK_VALUE_RECT)
                f.frame = {r.rect.x, r.rect.y, r.rect.width, r.rect.height};
        }
        // From here on the kind alone decides, with or without a node, since a tab bar item is no
        // view and has none.
        if (f.is(kButton)) f.buttonTitle = string(live.owner, "currentTitle");
        if (f.is(kTabBarItem)) f.tabItemTitle = string(live.owner, "title");
        if (f.is(kLabel) || f.is(kTextField) || f.is(kTextView)) f.text = string(live.owner, "text");
        if (f.is(kTextField)) f.placeholder = string(live.owner, "placeholder");
        if (f.is(kSegmented)) {
            f.selectedSegment = long(integer(live.owner, "selectedSegmentIndex"));
            uik_value index{}, title{};
            index.type = UIK_VALUE_INT;
            index.i = f.selectedSegment;
            // A negative index means no segment is selected, so no title is asked for and it stays
            // absent.
            if (f.selectedSegment >= 0 && api_.perform(live.owner, "titleForSegmentAtIndex:", &index, 1, &title) &&
                title.type == UIK_VALUE_STRING && title.s)
                f.selectedSegmentTitle = std::string(title.s);
        }
        // Balances load(). The texts have been copied into the facts by now, so nothing in them
        // depends on the object.
        api_.release(live.owner);
        return f;
    }
    // Whether a strong reference can still be had is the test itself; it is given back at once,
    // and afterwards the pointer is only compared with null.
    bool alive(ObjectId id) override {
        Live live = load(id);
        if (live.owner) api_.release(live.owner);
        return live.owner != nullptr;
    }
    std::vector<ObjectId> subviews(ObjectId id) override {
        std::vector<ObjectId> out;
        Live live = load(id);
        // Children come in the toolkit's order. One with no object behind it is left out, and
        // whatever lies under it is not looked for.
        if (live.owner && live.node)
            for (std::size_t i = 0; i < api_.childCount(live.node); ++i)
                if (uik_node* c = api_.child(live.node, i); c && api_.owner(c)) out.push_back(idFor(c));
        if (live.owner) api_.release(live.owner);
        return out;
    }
    ElementList accessibilityElements(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return std::nullopt;
        // The toolkit answers -1 for an absent list; an entry that is no object reads as 0.
        const std::int64_t count = integer(live.owner, "_accessibilityElementsCount");
        ElementList out;
        // An absent list stays without a value, while a count of 0 gives a list that is there but
        // empty. The loop does not run for a negative count, so the list is never touched when
        // absent.
        if (count >= 0) out.emplace();
        for (std::int64_t i = 0; i < count && i < maxListedElements; ++i) {
            uik_value index{}, entry{};
            index.type = UIK_VALUE_INT;
            index.i = i;
            const bool object = api_.perform(live.owner, "_accessibilityElementsEntry:", &index, 1, &entry) &&
                                entry.type == UIK_VALUE_OBJECT && entry.object;
            // A bad entry keeps its place as 0, so positions in the result match the toolkit's own
            // indexes.
            out->push_back(object ? elementId(entry.object) : 0);
        }
        api_.release(live.owner);
        return out;
    }
    long accessibilityElementCount(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return 0;
        const long count = long(integer(live.owner, "accessibilityElementCount"));
        api_.release(live.owner);
        return count;
    }
    // Answers 0 alike for an object that has gone, a missing member and an entry that is no
    // object.
    ObjectId accessibilityElementAt(ObjectId id, long index) override {
        Live live = load(id);
        if (!live.owner) return 0;
        uik_value i{}, r{};
        i.type = UIK_VALUE_INT;
        i.i = index;
        ObjectId found = 0;
        if (api_.perform(live.owner, "accessibilityElementAtIndex:", &i, 1, &r) && r.type == UIK_VALUE_OBJECT && r.object)
            found = elementId(r.object);
        api_.release(live.owner);
        return found;
    }

    /// An accessibility child's handle; a view listed as an element is read through its node, found
    /// among the windows' views.
    ObjectId elementId(void* object) {
        ObjectId found = remember(object, nullptr);
        // The walk meets the view through its node, and remember() then fills that node in under
        // the same id, so the id found above stays right. A view in no window still has no node
        // afterwards and is read through its members instead.
        if (!handles_[found].node && (kinds(api_.classOf(object)) & kView)) allViews();
        return found;
    }

    ControllerFacts controller(ObjectId id) override {
        ControllerFacts c;
        Live live = load(id);
        if (!live.owner) return c;
        const void* cls = api_.classOf(live.owner);
        c.className = name(cls);
        c.qualifiedName = name(cls, true);
        c.kinds = kinds(cls);
        c.title = string(live.owner, "title");
        if (c.kinds & kTabBarController) c.selectedIndex = long(integer(live.owner, "selectedIndex"));
        // Asks for the view only if it is loaded, because asking for the view itself would make
        // the controller load it.
        if (void* view = object(live.owner, "viewIfLoaded")) c.view = viewId(view);
        c.beingDismissed = integer(live.owner, "isBeingDismissed") != 0;
        const std::int64_t count = integer(live.owner, "_childViewControllerCount");
        // The cap bounds the loop whatever count is reported, and an entry that cannot be read is
        // passed over without ending the list.
        for (std::int64_t i = 0; i < count && i < 1000; ++i) {
            uik_value index{}, child{};
            index.type = UIK_VALUE_INT;
            index.i = i;
            if (!api_.perform(live.owner, "_childViewControllerAtIndex:", &index, 1, &child) ||
                child.type != UIK_VALUE_OBJECT || !child.object)
                continue;
            c.children.push_back(controllerId(child.object));
            // A navigation controller's children are its stack.
            if (c.kinds & kNavigationController) c.stack.push_back(name(api_.classOf(child.object)));
        }
        if (void* presented = object(live.owner, "presentedViewController")) {
            c.presented = controllerId(presented);
            // Asked of the presented controller, as it may not be this one: a child also names a
            // controller that its container presented.
            if (void* by = object(presented, "presentingViewController")) c.presentedBy = controllerId(by);
        }
        api_.release(live.owner);
        return c;
    }

    ObjectId firstResponder() override {
        // The toolkit has no action sending: ask every live responder instead.
        struct Search {
            // The callback is a plain function pointer and can capture nothing, so the table and
            // the result travel through the context pointer.
            const Api* api;
            void* found = nullptr;
        } search{&api_};
        api_.eachLiveObject(
            [](void* object, const void*, void* context) {
                auto* s = static_cast<Search*>(context);
                // The callback has no way to stop the walk, so once one is found the remaining
                // objects are merely passed over.
                if (s->found || !s->api->respondsTo(object, "isFirstResponder")) return;
                uik_value result{};
                if (s->api->perform(object, "isFirstResponder", nullptr, 0, &result) && result.type == UIK_VALUE_BOOL &&
                    result.i)
                    s->found = object;
            },
            &search);
        // The handle is made after the walk. If the object is a view already met, remember() keeps
        // the node it knows.
        return search.found ? controllerId(search.found) : 0;
    }

    void spin(double seconds) override {
        // Zero or a negative time does not run the loop at all.
        if (seconds > 0) api_.spin(seconds, 0);
    }
    double now() override {
        using namespace std::chrono;
        // A steady clock, so the result serves for measuring spans and does not jump when the wall
        // clock is set. It is no time of day.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    // Normalized values are fractions of the screen as it shows, not of the upright device: (0.5,
    // 0.25) on an 844 by 390 screen gives (422, 97.5).
    Point point(double x, double y, bool normalized) override {
        if (!normalized) return {x, y};
        const Rect screen = screenBounds();
        return {x * screen.width, y * screen.height};
    }
    std::optional<std::string> tap(Point p, int count, double holdMs) override {
        if (windows().empty()) return "no window";
        // The seconds one tap takes: the hold, at least 1 ms, and the 20 ms pause after it. Two
        // taps held for 50 ms come to 0.14 seconds.
        const double each = std::max(holdMs, 1.0) / 1000 + 0.02;
        // The length is checked before the first touch, so a refused gesture leaves nothing half
        // done. Not-a-number needs the test of its own, because it compares false with the limit
        // and would pass.
        if (!std::isfinite(holdMs) || double(std::max(count, 1)) * each > longestGestureSeconds) return gestureTooLong;
        // Touches go in as the device's input would deliver them: the app's windows fill the screen.
        for (int i = 0; i < count; ++i) {
            api_.injectTouch(UIK_PHASE_BEGAN, p.x, p.y);
            // The run loop turns between the two touches so that the app sees a finger held down.
            // The hold here must match the sum above, or the length check no longer holds.
            api_.spin(std::max(holdMs, 1.0) / 1000, 0);
            api_.injectTouch(UIK_PHASE_ENDED, p.x, p.y);
            api_.spin(0.02, 0);
        }
        return std::nullopt;
    }
    bool canFocus(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return false;
        // An object without a node is refused even if it takes text. The member is looked up but
        // not called, so asking moves no focus.
        const bool ok = live.node && api_.isTextInput(live.owner) && api_.respondsTo(live.owner, "becomeFirstResponder");
        api_.release(live.owner);
        return ok;
    }
    bool becomeFirstResponder(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return false;
        // A missing member reads as 0, so it comes out as a refusal.
        const bool ok = integer(live.owner, "becomeFirstResponder") != 0;
        api_.release(live.owner);
        return ok;
    }
    void insertText(ObjectId id, const std::string& text) override {
        Live live = load(id);
        if (!live.owner) return;
        uik_value arg{};
        arg.type = UIK_VALUE_STRING;
        // Borrowed from the caller's string, which stays alive through the call.
        arg.s = text.c_str();
        uik_value result{};
        if (api_.respondsTo(live.owner, "insertText:")) api_.perform(live.owner, "insertText:", &arg, 1, &result);
        api_.release(live.owner);
    }
    // Lists each window's views parent first, then its children in order. Each view met gets its
    // node recorded, which elementId() relies on.
    std::vector<ObjectId> allViews() override {
        std::vector<ObjectId> out;
        std::function<void(uik_node*)> visit = [&](uik_node* n) {
            // A node with no object ends its branch: neither it nor anything below it is listed.
            if (!api_.owner(n)) return;
            out.push_back(idFor(n));
            for (std::size_t i = 0; i < api_.childCount(n); ++i) visit(api_.child(n, i));
        };
        for (const auto& w : windows())
            if (Live live = load(w.id); live.owner) {
                api_.release(live.owner);
                visit(live.node);
            }
        return out;
    }
    bool showing(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return false;
        api_.release(live.owner);
        uik_node* n = live.node;
        // Tests each node that has a parent and stops at the topmost one, which the return below
        // tests as a window.
        for (; n && api_.parent(n); n = api_.parent(n))
            if (api_.hidden(n) || !(api_.alpha(n) > 0.01)) return false;
        // The chain ends at a shown window or the view is in none.
        return n && api_.windowVisible(n) && !api_.hidden(n) && api_.alpha(n) > 0.01 && api_.owner(n) &&
               api_.isSubclass(api_.classOf(api_.owner(n)), api_.uikitClass("UIWindow"));
    }
    // Climbs from the node hit, so of nested scroll views the innermost one wins.
    ObjectId scrollViewAt(Point p) override {
        for (uik_node* n = api_.hitTest(p.x, p.y); n; n = api_.parent(n))
            if (void* owner = api_.owner(n); owner && (kinds(api_.classOf(owner)) & kScrollView)) return idFor(n);
        return 0;
    }

    std::optional<Scrolling> scrolling(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return std::nullopt;
        std::optional<Scrolling> out;
        uik_value offset, size, inset;
        // An object lacking any of the three members has no scrolling facts at all, rather than
        // partly filled ones.
        if (live.node && call(live.owner, "contentOffset", offset) && call(live.owner, "contentSize", size) &&
            call(live.owner, "adjustedContentInset", inset)) {
            Scrolling s;
            s.offset = {offset.rect.x, offset.rect.y};
            s.contentWidth = size.rect.width;
            s.contentHeight = size.rect.height;
            // The insets arrive in the rectangle's four fields in the platform's order of top,
            // left, bottom, right, so the top sits in x and the bottom in width.
            s.insetTop = inset.rect.x;
            s.insetBottom = inset.rect.width;
            const uik_rect f = api_.frame(live.node);
            // The bounds move with the content: an offset of (0, 200) in a 390 by 700 frame gives
            // {0, 200, 390, 700}.
            s.bounds = {offset.rect.x, offset.rect.y, f.width, f.height};
            out = s;
        }
        api_.release(live.owner);
        return out;
    }
    void setContentOffset(ObjectId id, Point p) override {
        Live live = load(id);
        if (!live.owner) return;
        // The toolkit's offset setter tells the delegate it scrolled.
        uik_value args[2]{};
        args[0].type = UIK_VALUE_POINT;
        args[0].rect = {p.x, p.y, 0, 0};
        // The value stays 0 from the initializer, so the move is not animated. The offset is
        // passed on as given, with no clamping to the content here.
        args[1].type = UIK_VALUE_BOOL;
        uik_value result{};
        if (api_.respondsTo(live.owner, "setContentOffset:animated:"))
            api_.perform(live.owner, "setContentOffset:animated:", args, 2, &result);
        api_.release(live.owner);
    }

    // Nodes with no object cannot be given an id, so the nearest ancestor that has one answers for
    // them.
    ObjectId hitTest(Point p) override {
        uik_node* n = api_.hitTest(p.x, p.y);
        while (n && !api_.owner(n)) n = api_.parent(n);
        return n ? idFor(n) : 0;
    }
    // The nearest ancestor with an object behind it, which need not be the direct parent node.
    ObjectId superview(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return 0;
        api_.release(live.owner);
        uik_node* n = live.node ? api_.parent(live.node) : nullptr;
        while (n && !api_.owner(n)) n = api_.parent(n);
        return n ? idFor(n) : 0;
    }
    bool ambiguousLayout(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return false;
        const bool ambiguous = integer(live.owner, "hasAmbiguousLayout") != 0;
        api_.release(live.owner);
        return ambiguous;
    }
    bool takesTouches(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return false;
        api_.release(live.owner);
        // Reads the view's own flag only; a parent that takes no touches is not considered.
        return live.node && api_.interaction(live.node);
    }
    ObjectId owningController(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return 0;
        const void* controllerClass = api_.uikitClass("UIViewController");
        ObjectId found = 0;
        // Starts one step up the chain, so a controller passed in finds the one above it and never
        // itself.
        void* r = object(live.owner, "nextResponder");
        // The step limit ends the search even if the chain runs in a circle.
        for (int steps = 0; r && steps < 1000; ++steps, r = object(r, "nextResponder"))
            if (controllerClass && api_.isSubclass(api_.classOf(r), controllerClass)) {
                found = controllerId(r);
                break;
            }
        api_.release(live.owner);
        return found;
    }
    std::optional<std::string> autolayoutTrace(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return std::nullopt;
        auto trace = string(live.owner, "_autolayoutTrace");
        api_.release(live.owner);
        return trace;
    }

    ObjectId accessibilityContainer(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return 0;
        void* container = object(live.owner, "accessibilityContainer");
        api_.release(live.owner);
        return container ? viewId(container) : 0;
    }
    ObjectId windowOf(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return 0;
        api_.release(live.owner);
        uik_node* w = live.node ? api_.nodeWindow(live.node) : nullptr;
        // Like windows(), leaves out a window with no object behind it.
        return w && api_.owner(w) ? idFor(w) : 0;
    }
    std::optional<LabelFacts> label(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return std::nullopt;
        std::optional<LabelFacts> out;
        if (kinds(api_.classOf(live.owner)) & kLabel) {
            LabelFacts f;
            uik_value r;
            if (call(live.owner, "bounds", r)) f.width = r.rect.width, f.height = r.rect.height;
            f.lines = long(integer(live.owner, "numberOfLines"));
            f.shrinksToFit = integer(live.owner, "adjustsFontSizeToFitWidth") != 0;
            // Measuring lays the text out: a label on more lines is measured at its width instead.
            if (f.lines == 1 && call(live.owner, "intrinsicContentSize", r)) f.intrinsicWidth = r.rect.width;
            out = f;
        }
        api_.release(live.owner);
        return out;
    }
    std::optional<LabelFont> labelFont(ObjectId id) override {
        Live live = load(id);
        if (!live.owner) return std::nullopt;
        std::optional<LabelFont> out;
        if (kinds(api_.classOf(live.owner)) & kLabel) {
            // A label whose font cannot be read still gives an answer, with the defaults; no value
            // means it is no label or has gone.
            out = LabelFont{};
            if (void* font = object(live.owner, "font")) {
                uik_value r;
                if (call(font, "pointSize", r)) out->size = r.d;
                // The platform's bold symbolic trait.
                out->bold = (integer(font, "symbolicTraits") & 2) != 0;
            }
        }
        api_.release(live.owner);
        return out;
    }
    std::optional<Rect> sizeThatFits(ObjectId id, double width, double height) override {
        Live live = load(id);
        if (!live.owner) return std::nullopt;
        uik_value fit{}, r{};
        fit.type = UIK_VALUE_POINT;
        // The size to fit goes in as a point, width in x and height in y, but the answer comes
        // back in the width and height fields.
        fit.rect = {width, height, 0, 0};
        std::optional<Rect> out;
        if (api_.respondsTo(live.owner, "sizeThatFits:") && api_.perform(live.owner, "sizeThatFits:", &fit, 1, &r))
            out = Rect{0, 0, r.rect.width, r.rect.height};
        api_.release(live.owner);
        return out;
    }
    // The rectangle is unnamed because it is not used: the caller gets the whole screen whatever
    // it asks for.
    std::optional<Bitmap> render(Rect, double scale) override {
        // The toolkit draws the whole screen into an upright device picture; it is turned here to
        // the screen as it shows, where element frames are.
        double w = 0, h = 0;
        api_.screen(&w, &h, nullptr);
        const double pw = std::round(w * scale), ph = std::round(h * scale);
        // The sizes are still doubles here, so the product cannot overflow before it is checked,
        // and the negated form also refuses not-a-number. 390 by 844 at scale 3 gives 1170 by
        // 2532, about 3 million pixels; the limit of 100 million is 400 MB of buffer.
        if (!(pw >= 1 && ph >= 1 && pw * ph <= 1e8)) return std::nullopt;
        Bitmap b;
        b.width = long(pw), b.height = long(ph);
        // Every pixel is drawn (the wallpaper or an opaque view under the whole screen), so the buffer
        // is not cleared first; the toolkit's blue, green, red order is kept for the readers.
        b.data.resize(std::size_t(b.width * b.height * 4));
        b.order = ChannelOrder::bgr;
        // The last argument is the length of a row in bytes, with no padding, as turned() expects.
        if (!api_.renderInto(b.data.data(), int(b.width), int(b.height), int(b.width * 4))) return std::nullopt;
        return turned(std::move(b), api_.orientation());
    }
    Json readText() override {
        char* text = pevra_readText(nullptr);
        if (!text) return nullptr;
        // The last argument turns exceptions off: malformed text gives a discarded value, which
        // becomes null below.
        Json out = Json::parse(text, nullptr, false);
        // The text has to go back through the runtime's own function. Parsing has copied what it
        // needs, so it is freed before the result is checked.
        pevra_freeText(text);
        if (out.is_discarded()) return nullptr;
        turnBoxes(out, api_.orientation());
        return out;
    }

private:
    // A plain pair of pointers that frees nothing: whoever erases a handle must free its weak
    // reference first, as remember() and forgetGone() do.
    struct Handle {
        uik_weak* weak = nullptr;
        uik_node* node = nullptr;  // valid while the owner lives
    };
    // What load() hands out. The owner has to be released exactly once when it is not null.
    struct Live {
        void* owner = nullptr;  // +1 when not null
        uik_node* node = nullptr;
    };

    // Gives an object the same id for as long as it lives. The address finds it, and the weak
    // reference tells whether it is still the same object.
    ObjectId remember(void* owner, uik_node* node) {
        const auto key = reinterpret_cast<std::uintptr_t>(owner);
        if (auto it = byOwner_.find(key); it != byOwner_.end()) {
            Handle& h = handles_[it->second];
            // The same address may hold a newer object once the old one has gone.
            if (void* o = api_.weakLoad(h.weak)) {
                api_.release(o);
                // A null node never replaces a known one, so finding a view again through a member
                // does not lose what the walk recorded.
                if (node) h.node = node;
                return it->second;
            }
            api_.weakFree(h.weak);
            // The handle goes first, because its id is read from the address entry that the next
            // line erases.
            handles_.erase(it->second);
            byOwner_.erase(it);
        }
        // Ids are not used again. If object 7 goes and a new one at its address becomes 12, id 7
        // finds nothing instead of the wrong object.
        const ObjectId id = next_++;
        handles_[id] = {api_.weakCreate(owner), node};
        byOwner_[key] = id;
        return id;
    }
    void forgetGone() {
        for (auto it = handles_.begin(); it != handles_.end();) {
            if (void* o = api_.weakLoad(it->second.weak)) {
                api_.release(o);
                ++it;
                continue;
            }
            api_.weakFree(it->second.weak);
            // A handle does not keep its address, so the entry is searched for by id. It must go
            // along with the handle, or the address would lead to an id that no longer exists.
            for (auto b = byOwner_.begin(); b != byOwner_.end(); ++b)
                if (b->second == it->first) {
                    byOwner_.erase(b);
                    break;
                }
            // Erasing gives the next position; the old one may not be advanced any more.
            it = handles_.erase(it);
        }
    }
    // The node must have an owner, which callers check first: ownerless nodes would all share the
    // null address as their key.
    ObjectId idFor(uik_node* node) { return remember(api_.owner(node), node); }
    /// A node's bounds in the coordinates of the screen as it shows (its window's, for a window
    /// that fills the screen): frames summed up the chain, each parent's scroll offset taken off.
    Rect windowFrame(uik_node* node) {
        uik_rect f = api_.frame(node);
        // Saved now because f is reused for each ancestor in the loop.
        const double width = f.width, height = f.height;
        double x = 0, y = 0;
        for (uik_node* n = node;;) {
            // A node at (10, 20) in a scroll view framed at (0, 100) and scrolled by 50 gives y =
            // 20 - 50 + 100 = 70, so (10, 70) if the window sits at the origin. The topmost frame
            // is added too, with nothing taken off after it.
            x += f.x, y += f.y;
            uik_node* parent = api_.parent(n);
            if (!parent) break;
            double bx = 0, by = 0;
            api_.boundsOrigin(parent, &bx, &by);
            x -= bx, y -= by;
            n = parent;
            f = api_.frame(n);
        }
        return {x, y, width, height};
    }
    // Takes any object met without a node, not just controllers; firstResponder() uses it for
    // whatever it finds.
    ObjectId controllerId(void* object) { return remember(object, nullptr); }
    /// A view found through a member: the same handle as when the walk met it, which knows its node.
    ObjectId viewId(void* object) { return remember(object, nullptr); }

    // Uses find() because indexing would add an empty handle for an unknown id. The result is a
    // copy, so the handle map may change while the caller works with it.
    Live load(ObjectId id) {
        auto it = handles_.find(id);
        if (it == handles_.end()) return {};
        void* owner = api_.weakLoad(it->second.weak);
        // The node is given out only with a live owner, as it is not valid without one.
        return {owner, owner ? it->second.node : nullptr};
    }

    bool call(void* object, const char* selector, uik_value& result) {
        // Performing answers 0 for a member the object lacks: no separate lookup first.
        result = uik_value{};
        return object && api_.perform(object, selector, nullptr, 0, &result);
    }
    // No value for a missing member, another type or a null pointer, while an empty text stays a
    // text. The copy frees callers from how long the toolkit keeps its own.
    std::optional<std::string> string(void* object, const char* selector) {
        uik_value r;
        if (!call(object, selector, r) || r.type != UIK_VALUE_STRING || !r.s) return std::nullopt;
        return std::string(r.s);
    }
    // Callers use the result without releasing it and turn it into an id if they need it later,
    // which holds it weakly.
    void* object(void* object, const char* selector) {
        uik_value r;
        return call(object, selector, r) && r.type == UIK_VALUE_OBJECT ? r.object : nullptr;
    }
    // Whole numbers and booleans share one field. A failed call cannot be told from a real 0, so
    // this suits flags and counts where the two mean the same.
    std::int64_t integer(void* object, const char* selector) {
        uik_value r;
        return call(object, selector, r) && (r.type == UIK_VALUE_INT || r.type == UIK_VALUE_BOOL) ? r.i : 0;
    }

    std::string name(const void* cls, bool qualified = false) {
        // The short and the qualified name of a class are cached apart, as both are asked for
        // under the same class pointer.
        auto& names = qualified ? qualifiedNames_ : names_;
        if (auto it = names.find(cls); it != names.end()) return it->second;
        char buffer[512];
        api_.className(cls, qualified ? 1 : 0, buffer, sizeof buffer);
        return names[cls] = buffer;
    }
    // Collects a bit for each listed class that this one is or descends from, so a table view has
    // the view, scroll view and table view bits together. The answer is kept for each class, which
    // matters because walks ask for it again and again.
    std::uint32_t kinds(const void* cls) {
        if (auto it = kinds_.find(cls); it != kinds_.end()) return it->second;
        static const std::pair<const char*, std::uint32_t> table[] = {
            {"UIView", kView},
            {"UIControl", kControl},
            {"UIScrollView", kScrollView},
            {"UITableView", kTableView},
            {"UICollectionView", kCollectionView},
            {"UITextField", kTextField},
            {"UITextView", kTextView},
            {"UISwitch", kSwitch},
            {"UISlider", kSlider},
            {"UISegmentedControl", kSegmented},
            {"UIButton", kButton},
            {"UILabel", kLabel},
            {"UIImageView", kImageView},
            {"UITabBarItem", kTabBarItem},
            {"UIWindow", kWindow},
            {"UINavigationController", kNavigationController},
            {"UITabBarController", kTabBarController},
            {"UINavigationBar", kNavigationBar},
            {"UIToolbar", kToolbar},
            {"UITabBar", kTabBar},
            {"UISearchBar", kSearchBar},
            {"UIStepper", kStepper},
            {"UIPageControl", kPageControl},
        };
        std::uint32_t k = 0;
        for (const auto& [className, bit] : table)
            if (const void* base = api_.uikitClass(className); base && api_.isSubclass(cls, base)) k |= bit;
        return kinds_[cls] = k;
    }

    // Only referred to, not owned; toolkitTree() passes a table that is kept for the life of the
    // process.
    const Api& api_;
    std::map<ObjectId, Handle> handles_;
    // Leads from an object's address to its id and does not keep the object alive. Each entry has
    // its handle in the map above, so the two must change together.
    std::unordered_map<std::uintptr_t, ObjectId> byOwner_;
    std::unordered_map<const void*, std::string> names_, qualifiedNames_;
    std::unordered_map<const void*, std::uint32_t> kinds_;
    ObjectId next_ = 1;
};

}  // namespace

std::unique_ptr<LiveTree> toolkitTree() {
    // Looked up on the first call only. A failure is kept as well, so a toolkit loaded later is
    // not noticed.
    static const Api* api = lookUp();
    // Without the whole API there is no tree, and the caller must check for null before building a
    // service on it.
    if (!api) return nullptr;
    return std::make_unique<ToolkitTree>(*api);
}

}  // namespace pevra::runtime::inspect
