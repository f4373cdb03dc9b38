/*
 * Stands in for the toolkit behind LiveTree, so the re-render decisions can be run in plain
 * memory. The Cls and Obj handles are really FClass and FObj pointers, which the overrides cast
 * back to read or change plain fields. A test builds classes and objects with the helpers, passes
 * the tree to the logic, then checks the fields and the recorded calls. Completions and posted
 * work share one queue that runs only in drain. An object that loses its last owner keeps its
 * memory and just has alive cleared, so a late message can be logged instead of crashing.
 */
#pragma once
// An in-memory toolkit for the re-render decisions: classes with a superclass chain, views, windows and
// controllers with the containers' behaviour, a manual clock, a main queue drained by hand and a log of
// every message sent.
#include "Rerender.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pevra::runtime::testing {

// A class is identified by its address: subclass tests compare pointers while walking super, and
// only classNamed looks at a name, the runtime one.
struct FClass {
    std::string qualified, runtime;
    FClass* super = nullptr;
    bool app = false, hosting = false;
    std::vector<std::string> inits;
    std::set<std::string> methods;
    /// Fills a newly loaded view of a controller of this class.
    std::function<void(struct FObj*)> buildView;
    // The nearest class up the chain that sets this decides the class of a loaded view; when none
    // does, a plain view is made.
    FClass* viewClass = nullptr;
};

// One struct plays view, window and controller, and the class tells which fields matter. All links
// are raw pointers that own nothing, since the tree's objects list owns every instance.
struct FObj {
    FClass* cls = nullptr;
    std::string label;
    // Cleared when the fake finds that nothing holds the object any more; from then on references
    // made by weak come back empty.
    bool alive = true;
    /// Strong references the logic holds (from `weak`).
    int held = 0;
    // Views.
    FObj* superview = nullptr;
    std::vector<FObj*> subviews;
    bool hidden = false;
    double alpha = 1;
    Rect frame{0, 0, 100, 100};
    long mask = 0;
    Point offset;
    Size content;
    // Controllers.
    FObj* view = nullptr;
    FObj* parent = nullptr;
    std::vector<FObj*> children;
    FObj* presented = nullptr;
    FObj* presenting = nullptr;
    long selected = 0;
    // Without isContainer, containerList answers nullopt even if there are children. With
    // refusesList, setContainerList returns false before it changes anything.
    bool isContainer = false, refusesList = false;
    // Windows.
    FObj* root = nullptr;
};

class FakeTree : public LiveTree {
public:
    // Superclasses come first because each call needs its parent's pointer. The false marks these
    // classes as not belonging to the app.
    FakeTree() {
        responder = cls("UIKit.UIResponder", nullptr, false);
        view = cls("UIKit.UIView", responder, false);
        scroll = cls("UIKit.UIScrollView", view, false);
        table = cls("UIKit.UITableView", scroll, false);
        collection = cls("UIKit.UICollectionView", scroll, false);
        windowClass = cls("UIKit.UIWindow", view, false);
        controller = cls("UIKit.UIViewController", responder, false);
        nav = cls("UIKit.UINavigationController", controller, false);
        tabs = cls("UIKit.UITabBarController", controller, false);
        split = cls("UIKit.UISplitViewController", controller, false);
        hosting = cls("SwiftUI.UIHostingController<App.Content>", controller, false);
        // Here the runtime name differs from the qualified one, so classNamed finds this class
        // only by the runtime name.
        hosting->runtime = "_TtGC7SwiftUI19UIHostingController";
        hosting->hosting = true;
    }

    FClass* cls(const std::string& qualified, FClass* super, bool app = true) {
        auto c = std::make_unique<FClass>();
        c->qualified = qualified;
        c->runtime = qualified;
        c->super = super;
        c->app = app;
        // The vector may move its elements as it grows, but the class behind each unique_ptr stays
        // put, so the returned pointer remains valid.
        classes.push_back(std::move(c));
        return classes.back().get();
    }
    FObj* obj(FClass* c, const std::string& label = "") {
        auto o = std::make_unique<FObj>();
        o->cls = c;
        // The default label is what follows the last dot: UIKit.UIView gives UIView. With no dot,
        // npos + 1 wraps to 0 and the whole name is kept.
        o->label = label.empty() ? c->qualified.substr(c->qualified.rfind('.') + 1) : label;
        objects.push_back(std::move(o));
        return objects.back().get();
    }
    FObj* addView(FObj* super, FClass* c, const std::string& label = "") {
        FObj* v = obj(c, label);
        v->superview = super;
        super->subviews.push_back(v);
        return v;
    }
    FObj* addWindow() {
        // The count is taken before the push, so the first window is window0.
        FObj* w = obj(windowClass, "window" + std::to_string(windowList.size()));
        w->frame = {0, 0, 390, 844};
        windowList.push_back(w);
        return w;
    }
    /// A controller with its view loaded (under `super` when given).
    FObj* vc(FClass* c, const std::string& label = "", FObj* super = nullptr) {
        FObj* o = obj(c, label);
        FObj* v = loadViewOf(o);
        if (super) attach(super, v);
        return o;
    }
    // For setting up a window that has no root yet: unlike setRootViewController, it leaves an
    // earlier root's view attached.
    FObj* root(FObj* window, FObj* c) {
        window->root = c;
        attach(window, static_cast<FObj*>(loadView(c)));
        return c;
    }
    // Loads nothing: the child's view is attached only if both views exist and it has no
    // superview, so a tab whose view was not loaded stays that way.
    void child(FObj* container, FObj* c) {
        container->children.push_back(c);
        c->parent = container;
        if (container->view && c->view && !c->view->superview) attach(container->view, c->view);
    }
    // Links both ends with no log entry and no completion, so a test can begin with a controller
    // already presented.
    void presentNow(FObj* presenter, FObj* c) {
        presenter->presented = c;
        c->presenting = presenter;
    }
    static void attach(FObj* super, FObj* v) {
        v->superview = super;
        super->subviews.push_back(v);
    }
    static void detach(FObj* v) {
        // The erase below needs the view to be in its superview's list, which holds because
        // attaching and inserting set both sides together.
        if (!v->superview) return;
        auto& s = v->superview->subviews;
        s.erase(std::find(s.begin(), s.end(), v));
        v->superview = nullptr;
    }
    void drain() {
        // Work may queue more work, so the limit of 100 keeps a chain that renews itself from
        // hanging the test; what is left stays queued.
        for (int i = 0; i < 100 && !queue.empty(); ++i) {
            // Taken off the queue before it runs, so a nested drain would not run the same item
            // again.
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
    }
    // Entries have the form label.message, for example newViewController.viewDidAppear: for a
    // controller that make created.
    void note(Obj o, const std::string& what) { calls.push_back(static_cast<FObj*>(o)->label + "." + what); }

    // --- LiveTree ---
    Cls classOf(Obj o) override { return o ? static_cast<FObj*>(o)->cls : nullptr; }
    Cls superclass(Cls c) override { return static_cast<const FClass*>(c)->super; }
    Cls toolkitClass(Kind k) override {
        switch (k) {
        case Kind::View: return view;
        case Kind::ScrollView: return scroll;
        case Kind::TableView: return table;
        case Kind::CollectionView: return collection;
        case Kind::ViewController: return controller;
        case Kind::NavigationController: return nav;
        case Kind::TabBarController: return tabs;
        case Kind::SplitViewController: return split;
        }
        return nullptr;
    }
    // The walk starts at the class itself, so a class counts as its own subclass; a null class
    // gives false.
    bool isSubclass(Cls c, Cls a) override {
        for (auto* k = static_cast<const FClass*>(c); k; k = k->super)
            if (k == a) return true;
        return false;
    }
    bool imageIsApp(Cls c) override {
        // Lets a test check how often the logic asked this question.
        ++appQuestions;
        return static_cast<const FClass*>(c)->app;
    }
    std::string qualifiedName(Cls c) override { return static_cast<const FClass*>(c)->qualified; }
    std::string runtimeName(Cls c) override { return static_cast<const FClass*>(c)->runtime; }
    std::vector<std::string> ownInitialisers(Cls c) override { return static_cast<const FClass*>(c)->inits; }
    bool isHostingClass(Cls c) override {
        for (auto* k = static_cast<const FClass*>(c); k; k = k->super)
            if (k->hosting) return true;
        return false;
    }
    Strong make(Cls c) override {
        FObj* o = obj(const_cast<FClass*>(static_cast<const FClass*>(c)));
        // The prefix tells a replacement from the original in the log: a new ViewController is
        // labelled newViewController.
        o->label = "new" + o->label;
        made.push_back(o);
        // The deleter does nothing because the tree owns the object. This reference does not raise
        // held; only those from weak do.
        return Strong(o, [](void*) {});
    }
    bool respondsTo(Obj o, const std::string& s) override {
        for (auto* k = static_cast<FObj*>(o)->cls; k; k = k->super)
            if (k->methods.count(s)) return true;
        return false;
    }
    void perform(Obj o, const std::string& s) override {
        // Logged before the hook runs, so the message stands ahead of whatever the hook causes.
        note(o, s);
        if (onPerform) onPerform(static_cast<FObj*>(o), s);
    }
    /// Runs after each message, as app code would (freeing views, say).
    std::function<void(FObj*, const std::string&)> onPerform;
    // A controller's own view leads to the controller, and the controller to the superview of its
    // view, so a climb passes through each controller on its way up. A controller with no view
    // loaded ends the chain.
    Obj nextResponder(Obj o) override {
        auto* f = static_cast<FObj*>(o);
        if (isSubclass(f->cls, controller)) return f->view ? f->view->superview : nullptr;
        for (auto& c : objects)
            if (c->view == f && isSubclass(c->cls, controller)) return c.get();
        return f->superview;
    }
    std::function<Strong()> weak(Obj o) override {
        auto* f = static_cast<FObj*>(o);
        // Each call on a live object raises held, and the deleter lowers it once the last copy of
        // that reference is gone. Removal and list changes read this count to decide whether the
        // object survives.
        return [f] {
            if (!f->alive) return Strong();
            ++f->held;
            return Strong(f, [](void* p) { --static_cast<FObj*>(p)->held; });
        };
    }
    std::vector<Obj> windows() override { return {windowList.begin(), windowList.end()}; }
    std::vector<Obj> subviews(Obj v) override {
        auto& s = static_cast<FObj*>(v)->subviews;
        return {s.begin(), s.end()};
    }
    Obj superview(Obj v) override { return static_cast<FObj*>(v)->superview; }
    Obj window(Obj v) override {
        auto* f = static_cast<FObj*>(v);
        while (f->superview) f = f->superview;
        // A tree whose top is not a listed window is off screen and gives null; a window gives
        // itself.
        return std::find(windowList.begin(), windowList.end(), f) != windowList.end() ? f : nullptr;
    }
    bool isHidden(Obj v) override { return static_cast<FObj*>(v)->hidden; }
    double alpha(Obj v) override { return static_cast<FObj*>(v)->alpha; }
    Rect bounds(Obj v) override {
        auto& f = static_cast<FObj*>(v)->frame;
        return {0, 0, f.width, f.height};
    }
    Rect boundsInWindow(Obj v) override {
        auto* f = static_cast<FObj*>(v);
        Rect r = bounds(v);
        // Adds up origins below the top: a view at (10, 20) in a parent at (5, 100) in a window
        // gives (15, 120). The window's own origin is left out, and scroll offsets are not
        // subtracted.
        for (; f->superview; f = f->superview) r.x += f->frame.x, r.y += f->frame.y;
        return r;
    }
    Rect frame(Obj v) override { return static_cast<FObj*>(v)->frame; }
    void setFrame(Obj v, Rect r) override { static_cast<FObj*>(v)->frame = r; }
    long autoresizingMask(Obj v) override { return static_cast<FObj*>(v)->mask; }
    void setAutoresizingMask(Obj v, long m) override { static_cast<FObj*>(v)->mask = m; }
    // Expects a view without a superview, as an old one's list is not touched. An index past the
    // end is clamped: 5 in a list of two appends.
    void insertSubview(Obj s, Obj v, size_t i) override {
        auto* f = static_cast<FObj*>(v);
        auto& list = static_cast<FObj*>(s)->subviews;
        list.insert(list.begin() + long(std::min(i, list.size())), f);
        f->superview = static_cast<FObj*>(s);
    }
    void removeFromSuperview(Obj v) override {
        auto* f = static_cast<FObj*>(v);
        // Must come before the ownership check, which counts a superview as an owner.
        detach(f);
        // The toolkit still messages the view after taking it out of the list: by then a view nobody
        // else owns is freed, as the list held its last reference.
        if (!owned(f)) {
            f->alive = false;
            note(v, "messagedAfterFree");
        }
    }
    // Owners are a reference held by the logic, a superview, a controller whose view this is, or a
    // window with it as root.
    bool owned(const FObj* v) const {
        if (v->held > 0 || v->superview) return true;
        for (const auto& o : objects)
            if (o->view == v || o->root == v) return true;
        return false;
    }
    Point contentOffset(Obj s) override { return static_cast<FObj*>(s)->offset; }
    void setContentOffset(Obj s, Point p) override {
        static_cast<FObj*>(s)->offset = p;
        // Only y is logged, cut to a whole number: 120.7 is written as 120.
        note(s, "setContentOffset:" + std::to_string(int(p.y)));
    }
    Size contentSize(Obj s) override { return static_cast<FObj*>(s)->content; }
    Obj rootViewController(Obj w) override { return static_cast<FObj*>(w)->root; }
    void setRootViewController(Obj w, Obj c) override {
        auto* win = static_cast<FObj*>(w);
        // Without this the window would keep the replaced root's view among its subviews.
        if (win->root && win->root->view) detach(win->root->view);
        win->root = static_cast<FObj*>(c);
        attach(win, static_cast<FObj*>(loadView(c)));
    }
    std::vector<Obj> children(Obj c) override {
        auto& s = static_cast<FObj*>(c)->children;
        return {s.begin(), s.end()};
    }
    Obj parent(Obj c) override {
        // Shows up in the log when the logic kept a bare pointer to a controller that its
        // container has already let go.
        if (!static_cast<FObj*>(c)->alive) note(c, "messagedAfterFree");
        return static_cast<FObj*>(c)->parent;
    }
    // Goes down through the children but stops at one the logic holds, which stays alive with
    // everything below it.
    static void drop(FObj* c) {
        c->alive = false;
        for (auto* k : c->children)
            if (k->held == 0) drop(k);
    }
    Obj presented(Obj c) override { return static_cast<FObj*>(c)->presented; }
    Obj presenting(Obj c) override { return static_cast<FObj*>(c)->presenting; }
    Obj viewIfLoaded(Obj c) override { return static_cast<FObj*>(c)->view; }
    // Builds the view once and returns the same one until unloadView clears it.
    FObj* loadViewOf(FObj* c) {
        if (!c->view) {
            FClass* vc = c->cls;
            while (vc && !vc->viewClass) vc = vc->super;
            c->view = obj(vc ? vc->viewClass : view, c->label + "View");
            for (auto* k = c->cls; k; k = k->super)
                if (k->buildView) {
                    k->buildView(c->view);
                    // Only the nearest builder runs, so a subclass's builder takes the place of
                    // its superclass's.
                    break;
                }
        }
        return c->view;
    }
    Obj loadView(Obj c) override { return loadViewOf(static_cast<FObj*>(c)); }
    // Clears only the controller's link: the old view keeps its place in its superview until it is
    // removed, and the next load makes a new one.
    void unloadView(Obj c) override { static_cast<FObj*>(c)->view = nullptr; }
    void appear(Obj c, bool did) override { note(c, did ? "viewDidAppear:" : "viewWillAppear:"); }
    std::optional<std::vector<Obj>> containerList(Obj c) override {
        auto* f = static_cast<FObj*>(c);
        // Separates an object that takes no list from a container whose list is empty.
        if (!f->isContainer) return std::nullopt;
        return std::vector<Obj>(f->children.begin(), f->children.end());
    }
    // Releases all old children first, kept ones included, then adds the new list in its order. A
    // child missing from the new list dies unless the logic holds a reference, so the logic must
    // take one before the swap if it needs the child later.
    bool setContainerList(Obj c, const std::vector<Obj>& list) override {
        auto* f = static_cast<FObj*>(c);
        if (f->refusesList) return false;
        for (auto* old : f->children) {
            old->parent = nullptr;
            if (old->view) detach(old->view);
            // The container held the only reference: unless the logic holds one, it goes with its children.
            if (old->held == 0 && std::find(list.begin(), list.end(), old) == list.end()) drop(old);
        }
        f->children.clear();
        for (Obj o : list) child(f, static_cast<FObj*>(o)), loadView(o);
        // The children were added before their views were loaded, so views created just now are
        // still loose; this pass puts them under the container's view, if it has one.
        for (auto* k : f->children)
            if (f->view && !k->view->superview) attach(f->view, k->view);
        // To keep the selection, a caller has to read the index before the swap and set it again
        // after.
        f->selected = 0;  // as a tab bar does when its list is set
        note(c, "setViewControllers:animated:");
        return true;
    }
    long selectedIndex(Obj t) override { return static_cast<FObj*>(t)->selected; }
    void setSelectedIndex(Obj t, long i) override { static_cast<FObj*>(t)->selected = i; }
    void copyPresentationTraits(Obj, Obj) override {}
    // The link exists on return, but the completion waits for drain, so the logic cannot count on
    // it having run.
    void present(Obj p, Obj c, std::function<void()> done) override {
        presentNow(static_cast<FObj*>(p), static_cast<FObj*>(c));
        note(p, "present:" + static_cast<FObj*>(c)->label);
        queue.push_back(std::move(done));
    }
    // Takes the presented controller, not its presenter, and clears both ends of the link at once.
    void dismiss(Obj c, std::function<void()> done) override {
        auto* f = static_cast<FObj*>(c);
        if (f->presenting) f->presenting->presented = nullptr;
        f->presenting = nullptr;
        note(c, "dismiss");
        queue.push_back(std::move(done));
    }
    void post(std::function<void()> work) override { queue.push_back(std::move(work)); }
    void withoutAnimation(const std::function<void()>& work) override {
        ++unanimated;
        work();
    }
    double now() override {
        // Once the values run out the last one repeats: a clock of 1 and 2.5 answers 1, 2.5, 2.5.
        // One left empty from the start gives 0.
        if (clock.empty()) return lastTime;
        lastTime = clock.front();
        clock.pop_front();
        return lastTime;
    }
    void log(const std::string& text) override { logged.push_back(text); }
    Cls freshClass(const std::string& name) override {
        auto it = fresh.find(name);
        return it == fresh.end() ? nullptr : it->second;
    }
    long keepInstances(const std::string&) override { return keptContainers; }
    // The address of the map entry serves as the function pointer. Map entries do not move, so it
    // stays valid as symbols are added, but it can only be compared, not called.
    const void* symbol(const std::string& name) override { return symbols.count(name) ? &symbols[name] : nullptr; }
    const void* symbolIn(void* image, const std::string& name) override {
        return image == imageHandle ? symbol(name) : nullptr;
    }
    Cls classNamed(const std::string& name) override {
        for (auto& c : classes)
            if (c->runtime == name) return c.get();
        return nullptr;
    }
    // Finds the name by comparing addresses; a pointer that did not come from symbol gives a
    // question mark.
    std::string symbolName(const void* fn) {
        for (auto& [n, v] : symbols)
            if (&v == fn) return n;
        return "?";
    }
    // Nothing is executed: the name is recorded and, for the one initialiser below, a new hosting
    // object is returned as an integer. Other functions return 0.
    uintptr_t callSwift(const void* fn, const void* self) override {
        std::string name = symbolName(fn);
        swiftCalls.push_back(name);
        if (name == "$s7SwiftUI14AppPreviewHostCACycfC") return reinterpret_cast<uintptr_t>(obj(hosting, "previewHost"));
        return 0;
    }
    // Goes into calls under the object's label, in order with the other messages, and not into
    // swiftCalls.
    void callWithObject(const void* fn, Obj o) override { note(o, symbolName(fn)); }
    bool iOS17OrLater() override { return ios17; }
    std::optional<std::string> refreshPreviews() override { return previewText; }

    std::vector<std::unique_ptr<FClass>> classes;
    std::deque<std::unique_ptr<FObj>> objects;
    std::vector<FObj*> windowList, made;
    std::vector<std::string> calls, logged, swiftCalls;
    std::deque<std::function<void()>> queue;
    std::deque<double> clock;
    double lastTime = 0;
    std::map<std::string, Cls> fresh;
    std::map<std::string, int> symbols;
    // Only compared in symbolIn, not dereferenced.
    void* imageHandle = reinterpret_cast<void*>(0x1234);
    long keptContainers = 0;
    int unanimated = 0, appQuestions = 0;
    bool ios17 = false;
    std::optional<std::string> previewText;
    FClass *responder, *view, *scroll, *table, *collection, *windowClass, *controller, *nav, *tabs, *split, *hosting;
};

}  // namespace pevra::runtime::testing
