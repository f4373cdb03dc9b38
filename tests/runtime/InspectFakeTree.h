/*
 * Answers the LiveTree queries from plain maps and public fields, so a test scripts each fact the
 * inspector reads. A test adds windows and nodes, edits the fields directly, and hands the tree to
 * the code under test; the overrides look at those fields on every call, so an edit between two
 * calls shows at once. Input is recorded in vectors, and focus and scroll offsets are also written
 * back for later queries. A window has to exist before its children are added, because add looks
 * it up in windowList.
 */
#pragma once
// An in-memory live tree for the inspection tests: objects with their facts, windows, controllers and a
// manual clock that moves only when the code under test spins the run loop.
#include "InspectTree.h"

#include <functional>
#include <map>

namespace pevra::runtime::inspect::fake {

// Accessibility children come in two forms: a whole list in elements, or count with at, where an
// index missing from at stands for a hole.
struct Node {
    Facts facts;
    std::vector<ObjectId> subviews;
    ElementList elements;
    long count = 0;
    std::map<long, ObjectId> at;
};

class Tree : public LiveTree {
public:
    Rect screen{0, 0, 402, 874};
    double scale = 3;
    std::optional<int> orient = 1;
    std::vector<WindowFacts> windowList;
    ObjectId cover = 0;
    ObjectId responder = 0;
    std::map<ObjectId, Node> nodes;
    std::map<ObjectId, ControllerFacts> controllers;
    std::map<ObjectId, ObjectId> parents, owners;
    // Both default to false through operator[], so an unmentioned view has a settled layout and
    // takes touches; touchesOff is stored inverted for that reason.
    std::map<ObjectId, bool> ambiguous, touchesOff;
    ObjectId hit = 0;
    std::optional<std::string> trace;
    double clock = 100;
    int spins = 0;
    /// Runs on every spin, after the clock moved: the app changing its screen meanwhile.
    std::function<void(Tree&)> onSpin;

    /// A window of the screen's size at that level.
    ObjectId window(double level = 0, ObjectId root = 0) {
        Facts f = view("UIWindow", screen);
        f.kinds |= kWindow;
        ObjectId id = add(0, f);
        // add later sets hasSubviews on this entry, when the window gets its first child.
        windowList.push_back({id, false, 1, level, root, false});
        return id;
    }
    // Leaves alive alone; add sets it, so facts used without a tree must set it themselves.
    static Facts view(const std::string& cls, Rect frame, std::uint32_t kinds = 0) {
        Facts f;
        f.className = cls;
        f.kinds = kView | kIdentifiable | kinds;
        f.frame = frame;
        return f;
    }
    // Parent 0 makes a detached node: a window, or an accessibility element that is nobody's
    // subview. Children keep the order of the calls, so the last one added is in front.
    ObjectId add(ObjectId parent, Facts f) {
        f.alive = true;
        ObjectId id = next_++;
        nodes[id].facts = std::move(f);
        if (parent) {
            parents[id] = parent;
            nodes[parent].subviews.push_back(id);
            for (auto& w : windowList)
                if (w.id == parent) w.hasSubviews = true;
        }
        return id;
    }
    // Creates an empty node for an unknown id, so pass ids that add returned.
    Facts& at(ObjectId id) { return nodes[id].facts; }
    // Resets the facts only. The id stays in its parent's subviews, as a stale reference to an
    // object that has gone.
    void release(ObjectId id) { nodes[id].facts = Facts{}; }

    Rect screenBounds() override { return screen; }
    double screenScale() override { return scale; }
    std::optional<int> orientation() override { return windowList.empty() ? std::nullopt : orient; }
    std::vector<WindowFacts> windows() override { return windowList; }
    ObjectId coverWindow() override { return cover; }
    Facts facts(ObjectId id) override {
        auto it = nodes.find(id);
        return it == nodes.end() ? Facts{} : it->second.facts;
    }
    std::vector<ObjectId> subviews(ObjectId id) override {
        auto it = nodes.find(id);
        return it == nodes.end() ? std::vector<ObjectId>{} : it->second.subviews;
    }
    ElementList accessibilityElements(ObjectId id) override { return nodes[id].elements; }
    long accessibilityElementCount(ObjectId id) override { return nodes[id].count; }
    // A hole answers 0, the id that stands for no object.
    ObjectId accessibilityElementAt(ObjectId id, long index) override {
        auto& n = nodes[id];
        auto it = n.at.find(index);
        return it == n.at.end() ? 0 : it->second;
    }
    ControllerFacts controller(ObjectId id) override { return controllers[id]; }
    ObjectId firstResponder() override { return responder; }
    void spin(double seconds) override {
        ++spins;
        clock += seconds;
        // Runs last, so a hook that tests spins == 2 acts within the second spin and the next
        // query already sees its change.
        if (onSpin) onSpin(*this);
    }
    double now() override { return clock; }

    // Input, recorded.
    struct Tap {
        Point at;
        int count;
    };
    std::vector<Tap> taps;
    std::optional<std::string> tapFailure;
    // An entry in accepts makes a view focusable for canFocus, while its value decides whether
    // becomeFirstResponder succeeds; false therefore means a field that can be tried but refuses.
    std::map<ObjectId, bool> activates, accepts;  // what activation and focus answer
    std::vector<std::pair<ObjectId, std::string>> inserted;
    std::map<ObjectId, Scrolling> scrollers;
    ObjectId hitScroller = 0;
    std::vector<std::pair<ObjectId, Point>> offsets;

    Point point(double x, double y, bool normalized) override {
        return normalized ? Point{x * screen.width, y * screen.height} : Point{x, y};
    }
    std::optional<std::string> tap(Point p, int count, double) override {
        // Returns before recording, so a failed tap leaves taps unchanged.
        if (tapFailure) return tapFailure;
        taps.push_back({p, count});
        return std::nullopt;
    }
    bool activate(ObjectId id) override { return activates[id]; }
    bool canFocus(ObjectId id) override { return accepts.count(id) != 0; }
    bool becomeFirstResponder(ObjectId id) override {
        if (!accepts[id]) return false;
        responder = id;
        return true;
    }
    void insertText(ObjectId id, const std::string& text) override { inserted.emplace_back(id, text); }
    // The map runs in ascending id, which is creation order and not the order of the hierarchy.
    std::vector<ObjectId> allViews() override {
        std::vector<ObjectId> out;
        for (auto& [id, n] : nodes)
            if (n.facts.alive && n.facts.is(kView)) out.push_back(id);
        return out;
    }
    // Judges the view by itself: a view inside a hidden parent still counts as showing.
    bool showing(ObjectId id) override {
        const Facts& f = nodes[id].facts;
        return f.alive && !f.hidden && f.alpha > 0.01;
    }
    ObjectId scrollViewAt(Point) override { return hitScroller; }
    // An entry in scrollers, not the kScrollView kind, makes a view scrollable here.
    std::optional<Scrolling> scrolling(ObjectId id) override {
        auto it = scrollers.find(id);
        return it == scrollers.end() ? std::nullopt : std::optional<Scrolling>(it->second);
    }
    ObjectId hitTest(Point) override { return hit; }
    ObjectId superview(ObjectId id) override { return parents.count(id) ? parents[id] : 0; }
    bool ambiguousLayout(ObjectId id) override { return ambiguous[id]; }
    bool takesTouches(ObjectId id) override { return !touchesOff[id]; }
    ObjectId owningController(ObjectId id) override { return owners.count(id) ? owners[id] : 0; }
    std::optional<std::string> autolayoutTrace(ObjectId) override { return trace; }
    void setContentOffset(ObjectId id, Point p) override {
        offsets.emplace_back(id, p);
        // Written back so that the next scrolling call starts from the new offset.
        scrollers[id].offset = p;
    }

    // Auditing: containers, windows, label measurements, the picture and its recognised text.
    std::map<ObjectId, ObjectId> containers, windowOfView;
    std::map<ObjectId, LabelFacts> labels;
    std::map<ObjectId, LabelFont> fonts;
    std::optional<Bitmap> picture;
    Json recognised = nullptr;
    int recognitions = 0;
    ObjectId accessibilityContainer(ObjectId id) override { return containers.count(id) ? containers[id] : 0; }
    // An explicit entry wins. Otherwise the climb starts at the view itself, so a window answers
    // with its own id, and it ends at 0 when no ancestor is a window.
    ObjectId windowOf(ObjectId id) override {
        if (windowOfView.count(id)) return windowOfView[id];
        for (ObjectId v = id; v; v = superview(v))
            if (nodes[v].facts.is(kWindow)) return v;
        return 0;
    }
    std::optional<LabelFacts> label(ObjectId id) override {
        auto it = labels.find(id);
        return it == labels.end() ? std::nullopt : std::optional<LabelFacts>(it->second);
    }
    std::optional<LabelFont> labelFont(ObjectId id) override {
        auto it = fonts.find(id);
        return it == fonts.end() ? std::nullopt : std::optional<LabelFont>(it->second);
    }
    std::map<ObjectId, Rect> fitting;
    std::optional<Rect> sizeThatFits(ObjectId id, double, double) override {
        auto it = fitting.find(id);
        return it == fitting.end() ? std::nullopt : std::optional<Rect>(it->second);
    }
    std::optional<Bitmap> render(Rect, double) override { return picture; }
    Json readText() override {
        // Counted so that a test can tell a fresh recognition from a reused result.
        ++recognitions;
        return recognised;
    }

private:
    // Starts at 1 because 0 means no object throughout the interface.
    ObjectId next_ = 1;
};

}  // namespace pevra::runtime::inspect::fake
