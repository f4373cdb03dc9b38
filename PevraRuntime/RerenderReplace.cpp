// Refreshing the view controllers an injection touched: how far up to go, whether a fresh instance
// can be made, and putting it where the old one was so the person stays where they were.
#include "Rerender.h"

#include <algorithm>

namespace pevra::runtime {

namespace {

// Refreshes a set of controllers from the top of the hierarchy down, skipping those under one
// already dealt with. A controller with its own pevraReload does the work itself; for the others
// escalate() picks the controller to renew and replace() puts a fresh instance in the old one's
// place: in its container's list, presented again, or as the window's root. When no fresh instance
// can be made or placed, rebuild() reloads the view inside the old controller. The outcomes come
// back as lines of text.
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool contains(const std::vector<Obj>& list, Obj o) { return std::find(list.begin(), list.end(), o) != list.end(); }

// Both the runtime's selector spelling and the Swift declaration spelling of the plain initialisers.
bool plainInitialiser(const std::string& name) {
    static const char* const plain[] = {"init", "initWithNibName:bundle:", "initWithCoder:",
                                        "init()", "init(nibName:bundle:)", "init(coder:)"};
    return std::find(std::begin(plain), std::end(plain), name) != std::end(plain);
}

}  // namespace

std::vector<std::string> RerenderLogic::refresh(const std::vector<Obj>& controllers) {
    // A replaced container takes its children with it when it goes: hold every controller for the
    // call, so the ones still to come (and the walks up through the handled ones) stay readable.
    std::vector<Strong> held;
    held.reserve(controllers.size());
    for (Obj c : controllers)
        if (Strong s = tree_.weak(c)()) held.push_back(std::move(s));
    std::vector<Obj> handled;
    std::vector<std::string> lines;
    auto up = [&](Obj c) -> Obj {
        if (Obj p = tree_.parent(c)) return p;
        return tree_.presenting(c);
    };
    auto depth = [&](Obj c) {
        int d = 0;
        // Bounded: a presentation cycle must not hang the app.
        for (Obj p = up(c); p && d < 10000; p = up(p)) ++d;
        return d;
    };
    auto covered = [&](Obj c) {
        int steps = 0;
        for (Obj p = c; p && steps < 10000; p = up(p), ++steps)
            if (contains(handled, p)) return true;
        return false;
    };
    // Sorting by depth puts ancestors first, so by a child's turn its refreshed parent is in
    // `handled` and the child is skipped: a root at depth 0 covers its child at depth 1. Equal
    // depths keep the caller's order.
    std::vector<std::pair<int, Obj>> sorted;
    for (Obj c : controllers) sorted.emplace_back(depth(c), c);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });

    for (auto& [d, c] : sorted) {
        if (covered(c)) continue;
        if (tree_.respondsTo(c, "pevraReload")) {
            tree_.perform(c, "pevraReload");
            handled.push_back(c);
            lines.push_back(typeName(c) + " refreshed itself");
            continue;
        }
        Obj t = escalate(c);
        if (covered(t)) continue;
        handled.push_back(t);
        // This applies to a root reached by escalation. A controller that is a shell root itself
        // goes on to replace(), which tests for that on its own.
        if (t != c && isShellRoot(t)) {
            handled.push_back(c);
            lines.push_back(typeName(c) +
                            " keeps its instances (its root is the app's shell; relaunch to see fresh ones)");
            continue;
        }
        lines.push_back(replace(t));
    }
    return lines;
}

Obj RerenderLogic::escalate(Obj controller) {
    Obj c = controller;
    // Climbs through the app's plain controllers and stops below a container, a hosting controller
    // or a class that isn't the app's. With Panel inside Home inside a navigation controller, a
    // change to Panel renews Home, which can be swapped in the stack.
    for (Obj p = tree_.parent(c); p; p = tree_.parent(c)) {
        if (!isApp(tree_.classOf(p)) || is(p, Kind::NavigationController) || is(p, Kind::TabBarController) ||
            is(p, Kind::SplitViewController) || isHosting(p))
            break;
        c = p;
    }
    return c;
}

bool RerenderLogic::isShellRoot(Obj controller) {
    if (tree_.parent(controller)) return false;
    Obj view = tree_.viewIfLoaded(controller);
    Obj window = view ? tree_.window(view) : nullptr;
    if (!window || tree_.rootViewController(window) != controller) return false;
    // A root with children, or one beside other live app controllers, counts as the shell. An app
    // root is in the count itself, so the limit is more than one.
    if (!tree_.children(controller).empty()) return true;
    int app = 0;
    for (Obj c : allViewControllers())
        if (isApp(tree_.classOf(c)) && !isHosting(c)) ++app;
    return app > 1;
}

bool RerenderLogic::canMakeFresh(Cls cls) {
    Cls root = tree_.toolkitClass(Kind::ViewController);
    // Base classes are checked too, up to UIViewController, as a custom initialiser there matters
    // just as much. "init(coder:)" passes; "init(model:)" stops it, and so does the "init(?)"
    // given for an unreadable one.
    for (; cls && cls != root; cls = tree_.superclass(cls)) {
        if (!isApp(cls)) continue;
        if (ownInits_.count(objcName(cls)) || ownInits_.count(tree_.qualifiedName(cls))) return false;
        // Every class here is a Swift class: any initialiser besides the plain ones is the app's own.
        for (const auto& name : tree_.ownInitialisers(cls))
            if (startsWith(name, "init") && !plainInitialiser(name)) return false;
    }
    return true;
}

std::string RerenderLogic::replace(Obj controller) {
    std::string line;
    // The line is filled through a reference, so the work must have run when withoutAnimation()
    // returns.
    tree_.withoutAnimation([&] { line = replaceUnanimated(controller); });
    return line;
}

std::string RerenderLogic::replaceUnanimated(Obj old) {
    Cls cls = tree_.classOf(old);
    // The newer class is taken only if it is still a view controller; otherwise the old instance's
    // class is used.
    if (Cls fresh = tree_.freshClass(objcName(cls)); fresh && tree_.isSubclass(fresh, tree_.toolkitClass(Kind::ViewController)))
        cls = fresh;
    const std::string name = swiftName(cls);
    if (!canMakeFresh(cls))
        return rebuild(old) > 0 ? name + " rebuilt in place (custom init, so it can't be made fresh)"
                                : name + " left as is";
    Strong made = tree_.make(cls);
    if (!made) return rebuild(old) > 0 ? name + " rebuilt in place" : name + " left as is";
    Obj fresh = made.get();
    tree_.copyPresentationTraits(old, fresh);
    Cls presentedClass = nullptr;
    if (Obj p = tree_.presented(old)) presentedClass = tree_.classOf(p);
    // Read before the swap, in the order scrollViews() walks. The posted block matches them to the
    // new scroll views by position.
    std::vector<Point> offsets;
    if (Obj view = tree_.viewIfLoaded(old))
        for (Obj s : scrollViews(view)) offsets.push_back(tree_.contentOffset(s));

    if (!offsets.empty()) {
        // Runs after the reply; the new controller may be gone by then.
        tree_.post([this, weak = tree_.weak(fresh), offsets] {
            Strong c = weak();
            if (!c) return;
            Obj view = tree_.loadView(c.get());
            tree_.perform(view, "layoutIfNeeded");
            auto scrolls = scrollViews(view);
            // An offset is restored only where the new content reaches that far: 400 is applied to
            // a height of 600 and dropped for 300.
            for (size_t i = 0; i < scrolls.size() && i < offsets.size(); ++i)
                if (tree_.contentSize(scrolls[i]).height >= offsets[i].y) tree_.setContentOffset(scrolls[i], offsets[i]);
        });
    }

    Obj parent = tree_.parent(old);
    // Swaps at the same index, so the order of the list is kept. False lets the code below try the
    // other ways, ending in rebuild().
    auto swapIn = [&](Obj container) -> bool {
        auto list = tree_.containerList(container);
        if (!list) return false;
        auto it = std::find(list->begin(), list->end(), old);
        if (it == list->end()) return false;
        *it = fresh;
        return tree_.setContainerList(container, *list);
    };
    if (parent && is(parent, Kind::NavigationController) && swapIn(parent)) {
        represent(presentedClass, fresh);
        return name + " replaced in its navigation stack";
    }
    if (parent && is(parent, Kind::TabBarController)) {
        // Read before the swap and written back after it, so the same tab stays selected even if
        // setting the list changes the selection.
        long selected = tree_.selectedIndex(parent);
        if (swapIn(parent)) {
            tree_.setSelectedIndex(parent, selected);
            represent(presentedClass, fresh);
            return name + " replaced in its tab bar";
        }
    }
    if (parent && is(parent, Kind::SplitViewController) && swapIn(parent)) return name + " replaced in its split view";
    if (!parent) {
        if (Obj presenter = tree_.presenting(old)) {
            // The chain holds the presenter weakly: if it went away meanwhile, nothing is presented.
            tree_.dismiss(old, [this, presenterRef = tree_.weak(presenter), made, presentedClass, name] {
                Strong p = presenterRef();
                if (!p) {
                    tree_.log(name + " was not presented again");
                    return;
                }
                // Both blocks capture `made`, because this function's own Strong is gone by the
                // time they run and something must own the fresh controller until it is presented.
                tree_.present(p.get(), made.get(), [this, made, presentedClass] {
                    represent(presentedClass, made.get());
                });
            });
            return name + " presented again";
        }
        Obj view = tree_.viewIfLoaded(old);
        Obj window = view ? tree_.window(view) : nullptr;
        if (window && tree_.rootViewController(window) == old) {
            if (isShellRoot(old)) return name + " left as is (the root is the app's shell)";
            tree_.setFrame(tree_.loadView(fresh), tree_.bounds(window));
            tree_.setRootViewController(window, fresh);
            represent(presentedClass, fresh);
            return name + " re-created as the root";
        }
    }
    return rebuild(old) > 0 ? name + " rebuilt in place" : name + " left as is";
}

void RerenderLogic::represent(Cls cls, Obj on) {
    // Only the class is known here and make() takes no arguments, so a hosting controller or a
    // class with a custom initialiser is not presented again.
    if (!cls || !isApp(cls) || tree_.isHostingClass(cls) || !canMakeFresh(cls)) return;
    tree_.post([this, cls, weak = tree_.weak(on)] {
        Strong target = weak();
        if (!target) return;
        Strong made = tree_.make(cls);
        if (made) tree_.present(target.get(), made.get(), [made] {});
    });
}

// Gives 1 when the view was replaced and 0 when it wasn't, for instance because it isn't loaded or
// has no superview.
int RerenderLogic::rebuild(Obj controller) {
    Obj old = tree_.viewIfLoaded(controller);
    Obj super = old ? tree_.superview(old) : nullptr;
    if (!super) return 0;
    auto siblings = tree_.subviews(super);
    auto it = std::find(siblings.begin(), siblings.end(), old);
    if (it == siblings.end()) return 0;
    // Index, frame and mask are read while the old view is still in place. The fresh view goes in
    // before the old one leaves, so the index still fits: [A, old, B] becomes [A, fresh, old, B]
    // and then [A, fresh, B].
    size_t index = size_t(it - siblings.begin());
    Rect frame = tree_.frame(old);
    long mask = tree_.autoresizingMask(old);
    // Once the controller lets go of it, the superview may be the old view's last owner: removing it
    // would free it in the middle of its own removeFromSuperview.
    Strong keep = tree_.weak(old)();
    if (!keep) return 0;
    tree_.unloadView(controller);
    Obj fresh = tree_.loadView(controller);
    if (!fresh) return 0;
    tree_.setFrame(fresh, frame);
    tree_.setAutoresizingMask(fresh, mask);
    tree_.insertSubview(super, fresh, index);
    tree_.removeFromSuperview(old);
    tree_.appear(controller, false);
    tree_.perform(fresh, "layoutIfNeeded");
    tree_.appear(controller, true);
    return 1;
}

// Lists a view before its subviews and keeps their order, so positions match between two trees of
// the same shape. A null view gives an empty list.
std::vector<Obj> RerenderLogic::scrollViews(Obj view) {
    std::vector<Obj> out;
    std::function<void(Obj)> walk = [&](Obj v) {
        if (is(v, Kind::ScrollView)) out.push_back(v);
        for (Obj s : tree_.subviews(v)) walk(s);
    };
    if (view) walk(view);
    return out;
}

}  // namespace pevra::runtime
