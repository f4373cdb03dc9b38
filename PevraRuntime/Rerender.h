#pragma once
// Making an injected change visible: the live window, view and controller trees of the app, SwiftUI
// host invalidation, list reloads, views refreshed in place and view controllers refreshed or made
// fresh in their place. The decisions live in `RerenderLogic`, over a `LiveTree` that answers the
// toolkit's questions, so they run the same on the real toolkit and on an in-memory tree.
// Main thread only.
#include "Services.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pevra::runtime {

struct Toolkit;

/// A toolkit object (view, controller, window), unretained; null is none.
using Obj = void*;
/// A class (type metadata); null is none.
using Cls = const void*;
/// A reference that keeps the object alive while held; empty is none.
using Strong = std::shared_ptr<void>;

/// The toolkit classes the decisions tell objects apart by.
enum class Kind {
    View,
    ScrollView,
    TableView,
    CollectionView,
    ViewController,
    NavigationController,
    TabBarController,
    SplitViewController,
};

struct Size {
    double width = 0, height = 0;
};

class LiveTree {
public:
    virtual ~LiveTree() = default;

    // Classes: raw facts, uncached (the logic caches per class).
    virtual Cls classOf(Obj object) = 0;
    virtual Cls superclass(Cls cls) = 0;
    virtual Cls toolkitClass(Kind kind) = 0;
    virtual bool isSubclass(Cls cls, Cls ancestor) = 0;
    /// Compiled into the app's executable or an injection library.
    virtual bool imageIsApp(Cls cls) = 0;
    /// "Module.Outer.Name".
    virtual std::string qualifiedName(Cls cls) = 0;
    /// The class's runtime name ("Module.Name", "_TtC…", "_TtGC…").
    virtual std::string runtimeName(Cls cls) = 0;
    /// Names of the initialisers the class itself declares ("init()", "init(coder:)", …).
    virtual std::vector<std::string> ownInitialisers(Cls cls) = 0;
    /// Any instantiation of SwiftUI's hosting controller, or a subclass of one.
    virtual bool isHostingClass(Cls cls) = 0;
    /// A new instance through the plain `init`; empty when it can't be made.
    virtual Strong make(Cls cls) = 0;

    // Objects.
    virtual bool respondsTo(Obj object, const std::string& selector) = 0;
    /// Sends a message without arguments.
    virtual void perform(Obj object, const std::string& selector) = 0;
    virtual Obj nextResponder(Obj object) = 0;
    virtual std::function<Strong()> weak(Obj object) = 0;

    // Windows and views.
    virtual std::vector<Obj> windows() = 0;
    virtual std::vector<Obj> subviews(Obj view) = 0;
    virtual Obj superview(Obj view) = 0;
    virtual Obj window(Obj view) = 0;
    virtual bool isHidden(Obj view) = 0;
    virtual double alpha(Obj view) = 0;
    virtual Rect bounds(Obj view) = 0;
    /// The view's bounds in its window's coordinate space.
    virtual Rect boundsInWindow(Obj view) = 0;
    virtual Rect frame(Obj view) = 0;
    virtual void setFrame(Obj view, Rect frame) = 0;
    virtual long autoresizingMask(Obj view) = 0;
    virtual void setAutoresizingMask(Obj view, long mask) = 0;
    virtual void insertSubview(Obj superview, Obj view, size_t index) = 0;
    virtual void removeFromSuperview(Obj view) = 0;
    virtual Point contentOffset(Obj scrollView) = 0;
    virtual void setContentOffset(Obj scrollView, Point offset) = 0;
    virtual Size contentSize(Obj scrollView) = 0;

    // Controllers.
    virtual Obj rootViewController(Obj window) = 0;
    virtual void setRootViewController(Obj window, Obj controller) = 0;
    virtual std::vector<Obj> children(Obj controller) = 0;
    virtual Obj parent(Obj controller) = 0;
    virtual Obj presented(Obj controller) = 0;
    virtual Obj presenting(Obj controller) = 0;
    virtual Obj viewIfLoaded(Obj controller) = 0;
    /// The controller's view, loading it when needed.
    virtual Obj loadView(Obj controller) = 0;
    /// Drops the controller's view (`view = nil`).
    virtual void unloadView(Obj controller) = 0;
    virtual void appear(Obj controller, bool did) = 0;
    /// `viewControllers` of a navigation, tab bar or split controller; none when it has no list.
    virtual std::optional<std::vector<Obj>> containerList(Obj container) = 0;
    /// False when the container can't take a new list.
    virtual bool setContainerList(Obj container, const std::vector<Obj>& list) = 0;
    virtual long selectedIndex(Obj tabBar) = 0;
    virtual void setSelectedIndex(Obj tabBar, long index) = 0;
    /// Copies modalPresentationStyle and hidesBottomBarWhenPushed.
    virtual void copyPresentationTraits(Obj from, Obj to) = 0;
    /// Unanimated; `done` runs once it completed (later, on the main queue).
    virtual void present(Obj presenter, Obj controller, std::function<void()> done) = 0;
    virtual void dismiss(Obj controller, std::function<void()> done) = 0;

    // The process.
    virtual void post(std::function<void()> work) = 0;
    virtual void withoutAnimation(const std::function<void()>& work) = 0;
    /// Seconds on a monotonic clock.
    virtual double now() = 0;
    virtual void log(const std::string& text) = 0;
    virtual Cls freshClass(const std::string& runtimeName) = 0;
    virtual long keepInstances(const std::string& runtimeName) = 0;
    /// A symbol in every loaded image; null when missing.
    virtual const void* symbol(const std::string& name) = 0;
    virtual const void* symbolIn(void* image, const std::string& name) = 0;
    virtual Cls classNamed(const std::string& runtimeName) = 0;
    /// A Swift function taking only `self` (object or metatype).
    virtual uintptr_t callSwift(const void* function, const void* self) = 0;
    /// A plain C function taking the object, which is retained for the call.
    virtual void callWithObject(const void* function, Obj object) = 0;
    virtual bool iOS17OrLater() = 0;
    virtual std::optional<std::string> refreshPreviews() = 0;
};

/// Reaches SwiftUI's invalidation entry points, each guarded by a lookup of its symbol.
class PreviewHostLogic {
public:
    PreviewHostLogic(LiveTree& tree, PreviewHostBridge& bridge) : tree_(tree), bridge_(bridge) {}
    bool invalidateEverything();
    bool invalidateViews();

private:
    LiveTree& tree_;
    PreviewHostBridge& bridge_;
};

class RerenderLogic {
public:
    RerenderLogic(LiveTree& tree, PreviewHostBridge& bridge, const std::set<std::string>& ownInits)
        : tree_(tree), bridge_(bridge), ownInits_(ownInits) {}

    // The trees and app types.
    std::vector<Obj> windows();
    std::vector<Obj> allViews();
    /// Calls `fn` on each object of `objects` still alive when its turn comes, held while it runs:
    /// a call into one (a list's reload, a layout pass) may free others.
    void forEachLive(const std::vector<Obj>& objects, const std::function<void(Obj)>& fn);
    std::vector<Obj> allViewControllers();
    Obj owningViewController(Obj view);
    bool isApp(Cls cls);
    std::string swiftName(Cls cls);
    std::string objcName(Cls cls);
    bool matches(Cls cls, const std::vector<std::string>& names);

    // Re-rendering.
    std::string autoRender(const std::vector<std::string>& types);
    std::string rerun(const std::vector<std::map<std::string, std::string>>& entries, void* image);
    Outcome refreshable(const std::vector<std::string>& types);
    int reloadLists(const std::vector<std::string>& types);
    int refreshViews(const std::vector<std::string>& types);
    std::vector<Obj> viewControllersTouched(const std::vector<std::string>& types);
    int reloadVisibleLists();
    std::vector<Obj> visibleAppViewControllers();

    // Controllers refreshed or replaced.
    std::vector<std::string> refresh(const std::vector<Obj>& controllers);
    Obj escalate(Obj controller);
    bool isShellRoot(Obj controller);
    bool canMakeFresh(Cls cls);
    std::string replace(Obj controller);
    std::string replaceUnanimated(Obj controller);
    void represent(Cls cls, Obj on);
    int rebuild(Obj controller);
    std::vector<Obj> scrollViews(Obj view);

private:
    bool is(Obj object, Kind kind);
    bool isHosting(Obj object);
    std::string typeName(Obj object) { return swiftName(tree_.classOf(object)); }
    void walkController(Obj controller, std::vector<Obj>& out);
    bool hasListAncestor(Obj view);

    LiveTree& tree_;
    PreviewHostBridge& bridge_;
    const std::set<std::string>& ownInits_;
    std::map<Cls, bool> appClasses_;
    std::map<Cls, std::string> swiftNames_;
    std::map<Cls, std::string> objcNames_;
};

/// The `Rerender` service over a live tree.
class TreeRerender : public Rerender {
public:
    explicit TreeRerender(std::unique_ptr<LiveTree> tree, PreviewHostBridge& bridge)
        : tree_(std::move(tree)), logic_(*tree_, bridge, ownInits) {}
    std::optional<std::string> autoRender(const std::vector<std::string>& types) override {
        return logic_.autoRender(types);
    }
    std::string rerun(const std::vector<std::map<std::string, std::string>>& reruns, void* image) override {
        return logic_.rerun(reruns, image);
    }
    std::optional<Outcome> refreshable(const std::vector<std::string>& types) override {
        return logic_.refreshable(types);
    }
    RerenderLogic& logic() { return logic_; }

private:
    std::unique_ptr<LiveTree> tree_;
    RerenderLogic logic_;
};

/// The live tree of this process's toolkit; null when the toolkit lacks what it needs.
std::unique_ptr<LiveTree> makeToolkitLiveTree(const Toolkit& toolkit);
/// Puts re-rendering and the preview host bridge over the toolkit into the services registry.
void installRerenderServices(const Toolkit& toolkit);

}  // namespace pevra::runtime
