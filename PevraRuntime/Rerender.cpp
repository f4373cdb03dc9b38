// The live trees, app types and the re-render pass after an injection.
#include "Rerender.h"

#include <algorithm>
#include <cmath>

namespace pevra::runtime {

namespace {

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool contains(const std::vector<Obj>& list, Obj o) { return std::find(list.begin(), list.end(), o) != list.end(); }

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// The overlap must have area. A 390 wide view at x = 390 beside a 390 wide window at 0 gives w =
// 390 - 390 = 0, so touching edges do not count.
bool intersects(const Rect& a, const Rect& b) {
    double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0;
}

const char* const hostingViewPrefix = "_TtGC7SwiftUI14_UIHostingView";
const char* const hostingViewUpdate = "$s7SwiftUI14_UIHostingViewC14setNeedsUpdateyyF";

}  // namespace

// --- trees and app types -------------------------------------------------------------------------

bool RerenderLogic::is(Obj object, Kind kind) {
    // A toolkit class that could not be found makes the answer false instead of passing null on to
    // `isSubclass`.
    Cls k = tree_.toolkitClass(kind);
    return object && k && tree_.isSubclass(tree_.classOf(object), k);
}

bool RerenderLogic::isHosting(Obj object) { return object && tree_.isHostingClass(tree_.classOf(object)); }

std::vector<Obj> RerenderLogic::windows() { return tree_.windows(); }

// A snapshot with each parent ahead of its subviews, the windows themselves included. The pointers
// are unretained, so callers that run code on the views go through `forEachLive`.
std::vector<Obj> RerenderLogic::allViews() {
    std::vector<Obj> out;
    std::function<void(Obj)> walk = [&](Obj v) {
        out.push_back(v);
        for (Obj s : tree_.subviews(v)) walk(s);
    };
    for (Obj w : windows()) walk(w);
    return out;
}

void RerenderLogic::forEachLive(const std::vector<Obj>& objects, const std::function<void(Obj)>& fn) {
    // Every weak reference is taken before the first call to `fn`; taken later, one could be made
    // from a pointer that an earlier call had already freed.
    std::vector<std::function<Strong()>> refs;
    refs.reserve(objects.size());
    for (Obj o : objects) refs.push_back(tree_.weak(o));
    for (const auto& ref : refs)
        if (Strong held = ref()) fn(held.get());
}

// Depth first: the controller, its children, then whatever it presents, so modal screens are
// reached as well.
void RerenderLogic::walkController(Obj c, std::vector<Obj>& out) {
    out.push_back(c);
    for (Obj child : tree_.children(c)) walkController(child, out);
    if (Obj p = tree_.presented(c)) walkController(p, out);
}

std::vector<Obj> RerenderLogic::allViewControllers() {
    std::vector<Obj> out;
    for (Obj w : windows())
        if (Obj root = tree_.rootViewController(w)) walkController(root, out);
    return out;
}

// Climbs the responder chain from the view itself, so the nearest view controller wins.
Obj RerenderLogic::owningViewController(Obj view) {
    for (Obj r = view; r; r = tree_.nextResponder(r))
        if (is(r, Kind::ViewController)) return r;
    return nullptr;
}

bool RerenderLogic::isApp(Cls cls) {
    if (!cls) return false;
    // A class is asked about once and the answer kept as long as this object lives; false is
    // cached as well.
    if (auto it = appClasses_.find(cls); it != appClasses_.end()) return it->second;
    return appClasses_[cls] = tree_.imageIsApp(cls);
}

std::string RerenderLogic::swiftName(Cls cls) {
    if (!cls) return {};
    if (auto it = swiftNames_.find(cls); it != swiftNames_.end()) return it->second;
    std::string name = tree_.qualifiedName(cls);
    // Only the leading module goes; a generic argument's module stays.
    size_t dot = name.find('.'), angle = name.find('<');
    // "App.Outer.Cell" becomes "Outer.Cell" and "App.Box<Lib.Item>" becomes "Box<Lib.Item>". In
    // "Box<Lib.Item>" the first dot follows the angle bracket, so nothing is cut.
    if (dot != std::string::npos && (angle == std::string::npos || dot < angle)) name = name.substr(dot + 1);
    return swiftNames_[cls] = name;
}

std::string RerenderLogic::objcName(Cls cls) {
    if (!cls) return {};
    if (auto it = objcNames_.find(cls); it != objcNames_.end()) return it->second;
    return objcNames_[cls] = tree_.runtimeName(cls);
}

// A name matches when it equals the class's module-less name or ends with it right after a dot.
// For a class `Cell`, "App.Cell" matches (the character before the suffix is '.'), "MyCell" does
// not. A class `Outer.Cell` is not matched by plain "Cell", which is shorter than its name.
bool RerenderLogic::matches(Cls cls, const std::vector<std::string>& names) {
    std::string s = swiftName(cls);
    if (s.empty()) return false;
    for (const auto& n : names) {
        if (n == s) return true;
        if (n.size() > s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0 && n[n.size() - s.size() - 1] == '.')
            return true;
    }
    return false;
}

// --- the re-render pass ---------------------------------------------------------------------------

std::string RerenderLogic::autoRender(const std::vector<std::string>& types) {
    std::vector<std::string> parts;
    double mark = tree_.now();
    // Closes a stage and starts the next. A 250 ms stage adds "matching views 250ms"; one of 60 ms
    // adds nothing but still moves the mark.
    auto lap = [&](const char* stage) {
        double now = tree_.now();
        // A hair over the truncation so a stage of exactly 100 ms is not lost to binary fractions.
        auto ms = static_cast<long long>(std::floor((now - mark) * 1000.0 + 1e-6));
        if (ms >= 100) parts.push_back(std::string(stage) + " " + std::to_string(ms) + "ms");
        mark = now;
    };

    std::vector<Obj> hosts;
    // A loose match on the runtime name, enough to decide whether SwiftUI is on screen; calling
    // into a host needs the stricter check further down.
    for (Obj v : allViews())
        if (objcName(tree_.classOf(v)).find("HostingView") != std::string::npos) hosts.push_back(v);
    if (!hosts.empty()) {
        if (long kept = tree_.keepInstances("_TtC9SwiftData14ModelContainer"); kept > 0)
            parts.push_back("swiftdata: kept " + std::to_string(kept) + " container(s)");
        lap("finding hosts");
        // Full invalidation is tried first, and the views-only call just when that one reports
        // false.
        PreviewHostLogic bridge(tree_, bridge_);
        std::string n = std::to_string(hosts.size());
        if (bridge.invalidateEverything())
            parts.push_back("swiftui: invalidated " + n + " host(s)");
        else if (bridge.invalidateViews())
            parts.push_back("swiftui: invalidated views in " + n + " host(s)");
        else
            parts.push_back("swiftui: preview host unavailable on this OS");
        // The function expects a `_UIHostingView` as self, so only hosts whose class name has that
        // prefix receive it.
        if (const void* update = tree_.symbol(hostingViewUpdate))
            for (Obj h : hosts)
                if (startsWith(objcName(tree_.classOf(h)), hostingViewPrefix)) tree_.callSwift(update, h);
        lap("swiftui invalidation");
    }

    int r = reloadLists(types);
    if (r > 0) parts.push_back("uikit: reloaded " + std::to_string(r) + " list(s)");
    lap("matching lists");
    int v = refreshViews(types);
    if (v > 0) parts.push_back("uikit: refreshed " + std::to_string(v) + " live view(s) in place");
    lap("matching views");

    // The named types that have at least one live controller of their own.
    std::vector<std::string> controllerNames;
    for (const auto& name : types)
        for (Obj c : allViewControllers())
            if (matches(tree_.classOf(c), {name})) {
                controllerNames.push_back(name);
                break;
            }
    // Once views were refreshed in place, only controller types go on, so the owners of those
    // views are not refreshed as well. With types `CellView` and `HomeController` live and v = 1,
    // just `HomeController` is passed; with v = 0 both are, and a matching view can bring in its
    // owner.
    std::vector<Obj> touched = viewControllersTouched(v > 0 ? controllerNames : types);
    lap("matching controllers");

    auto addLines = [&](const std::vector<std::string>& lines) {
        if (!lines.empty()) parts.push_back("uikit: " + join(lines, "; "));
    };
    if (!touched.empty()) {
        addLines(refresh(touched));
    } else if (r == 0) {
        // Nothing specific was found to refresh, so the change may sit in code that any screen
        // uses. Views refreshed in place do not prevent this step.
        int u = reloadVisibleLists();
        if (u > 0) parts.push_back("uikit: reloaded " + std::to_string(u) + " visible list(s)");
        lap("reloading lists");
        // With neither lists nor SwiftUI hosts, the visible controllers are the remaining thing to
        // refresh; otherwise marking views for layout and drawing is enough.
        if (u == 0 && hosts.empty()) {
            addLines(refresh(visibleAppViewControllers()));
        } else {
            // The tree is read again because the list reloads may have replaced views.
            forEachLive(allViews(), [&](Obj view) {
                if (tree_.window(view)) {
                    tree_.perform(view, "setNeedsLayout");
                    tree_.perform(view, "setNeedsDisplay");
                }
            });
            lap("marking views");
        }
    }

    if (tree_.iOS17OrLater())
        if (auto text = tree_.refreshPreviews()) parts.push_back(*text);
    return join(parts, ", ");
}

int RerenderLogic::reloadLists(const std::vector<std::string>& types) {
    if (types.empty()) return 0;
    std::vector<Obj> lists;
    for (Obj view : allViews()) {
        Cls cls = tree_.classOf(view);
        if (!isApp(cls) || !matches(cls, types)) continue;
        // Starts above the view and stops at the nearest list: a cell in a collection view nested
        // in a table reloads the collection view only. Ten matching cells of one list cause one
        // reload.
        for (Obj up = tree_.superview(view); up; up = tree_.superview(up))
            if (is(up, Kind::TableView) || is(up, Kind::CollectionView)) {
                if (!contains(lists, up)) lists.push_back(up);
                break;
            }
    }
    forEachLive(lists, [&](Obj list) { tree_.perform(list, "reloadData"); });
    return int(lists.size());
}

int RerenderLogic::refreshViews(const std::vector<std::string>& types) {
    if (types.empty()) return 0;
    static const char* const refreshers[] = {"pevraReload", "setNeedsApplyState", "setNeedsUpdateConfiguration",
                                             "setNeedsUpdate"};
    static const char* const marks[] = {"setNeedsUpdateConstraints", "setNeedsLayout", "setNeedsDisplay",
                                        "layoutIfNeeded"};
    int count = 0;
    // The window is checked when the view's turn comes, since refreshing an earlier view may have
    // taken this one off screen.
    forEachLive(allViews(), [&](Obj view) {
        Cls cls = tree_.classOf(view);
        if (!tree_.window(view) || !isApp(cls) || !matches(cls, types)) return;
        // Each refresher the view answers to runs, not just the first, and all of them before the
        // marks, so layout sees the updated state.
        for (const char* s : refreshers)
            if (tree_.respondsTo(view, s)) tree_.perform(view, s);
        // `layoutIfNeeded` has to stay last: it carries out at once the layout that the earlier
        // marks requested.
        for (const char* s : marks) tree_.perform(view, s);
        ++count;
    });
    return count;
}

bool RerenderLogic::hasListAncestor(Obj view) {
    for (Obj up = tree_.superview(view); up; up = tree_.superview(up))
        if (is(up, Kind::TableView) || is(up, Kind::CollectionView)) return true;
    return false;
}

std::vector<Obj> RerenderLogic::viewControllersTouched(const std::vector<std::string>& types) {
    std::vector<Obj> out;
    if (types.empty()) return out;
    // Both passes below go through this filter: hosting controllers, controllers from outside the
    // app, those without a loaded view and duplicates are dropped.
    auto add = [&](Obj c) {
        if (isHosting(c) || !isApp(tree_.classOf(c)) || !tree_.viewIfLoaded(c) || contains(out, c)) return;
        out.push_back(c);
    };
    for (Obj c : allViewControllers())
        if (matches(tree_.classOf(c), types)) add(c);
    for (Obj view : allViews()) {
        Cls cls = tree_.classOf(view);
        // Views inside a list are left to `reloadLists`, so a changed cell does not pull in the
        // controller of the whole screen.
        if (!isApp(cls) || !matches(cls, types) || hasListAncestor(view)) continue;
        if (Obj owner = owningViewController(view)) add(owner);
    }
    return out;
}

// Applies no type or app filter: each table or collection view in a window that is not hidden is
// reloaded.
int RerenderLogic::reloadVisibleLists() {
    int count = 0;
    forEachLive(allViews(), [&](Obj view) {
        if (!tree_.window(view) || tree_.isHidden(view)) return;
        if (is(view, Kind::TableView) || is(view, Kind::CollectionView)) {
            tree_.perform(view, "reloadData");
            ++count;
        }
    });
    return count;
}

std::vector<Obj> RerenderLogic::visibleAppViewControllers() {
    std::vector<Obj> out;
    for (Obj c : allViewControllers()) {
        if (!isApp(tree_.classOf(c)) || isHosting(c)) continue;
        Obj view = tree_.viewIfLoaded(c);
        if (!view) continue;
        Obj window = tree_.window(view);
        if (!window || tree_.isHidden(view) || tree_.alpha(view) <= 0.01) continue;
        // Both rectangles are in the window's coordinates, so a view scrolled or slid fully
        // outside is left out.
        if (intersects(tree_.boundsInWindow(view), tree_.bounds(window))) out.push_back(c);
    }
    return out;
}

// Tells beforehand whether a change to these types can be shown, without refreshing anything. One
// controller that can be refreshed is enough for a yes, and no live instance also counts as one.
Outcome RerenderLogic::refreshable(const std::vector<std::string>& types) {
    std::vector<Obj> live;
    for (Obj c : allViewControllers()) {
        Cls cls = tree_.classOf(c);
        if (isApp(cls) && tree_.viewIfLoaded(c) && matches(cls, types)) live.push_back(c);
    }
    for (Obj view : allViews()) {
        Cls cls = tree_.classOf(view);
        if (!tree_.window(view) || !isApp(cls) || !matches(cls, types)) continue;
        // A matching view stands for its owning controller, here even when it sits inside a list.
        if (Obj owner = owningViewController(view); owner && !contains(live, owner)) live.push_back(owner);
    }
    if (live.empty()) return {true, "no live instance on screen"};
    for (Obj c : live) {
        // A controller with its own reload method needs no replacement, so this is asked before
        // `escalate`.
        if (tree_.respondsTo(c, "pevraReload")) return {true, typeName(c) + " refreshes itself"};
        Obj top = escalate(c);
        if (isShellRoot(top)) continue;
        if (canMakeFresh(tree_.classOf(top))) return {true, typeName(top) + " can be made fresh"};
    }
    return {false, typeName(live.front()) + " sits under the app's shell root and can't be re-created"};
}

// Each entry names a type and a symbol in the given image; the function found there is called on
// every live match. Entries lacking either key, or whose symbol is not found, are skipped, and so
// are those without live matches in the report.
std::string RerenderLogic::rerun(const std::vector<std::map<std::string, std::string>>& entries, void* image) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        auto type = entry.find("type"), sym = entry.find("symbol");
        if (type == entry.end() || sym == entry.end()) continue;
        const void* fn = tree_.symbolIn(image, sym->second);
        if (!fn) continue;
        int count = 0;
        // Views must be in a window, while controllers below need only a loaded view, so a covered
        // screen is reached too.
        forEachLive(allViews(), [&](Obj view) {
            if (tree_.window(view) && matches(tree_.classOf(view), {type->second})) {
                tree_.callWithObject(fn, view);
                ++count;
            }
        });
        forEachLive(allViewControllers(), [&](Obj c) {
            if (tree_.viewIfLoaded(c) && matches(tree_.classOf(c), {type->second})) {
                tree_.callWithObject(fn, c);
                ++count;
            }
        });
        if (count == 0) continue;
        auto method = entry.find("method");
        std::string what = method != entry.end() ? method->second : sym->second;
        std::string last;
        const std::string& t = type->second;
        // Keeps the last non-empty part of the dotted name: "App.Outer.Cell" ends as "Cell", and
        // so does "App.Cell." with its trailing dot. The report then reads like "re-ran setup() on
        // 3 live Cell".
        for (size_t start = 0; start <= t.size();) {
            size_t dot = t.find('.', start);
            std::string part = t.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (!part.empty()) last = part;
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        lines.push_back("re-ran " + what + " on " + std::to_string(count) + " live " + last);
    }
    return join(lines, "; ");
}

}  // namespace pevra::runtime
