// The re-render decisions on an in-memory toolkit: exact report texts, what was sent to which object,
// and the work posted for after the reply.
#include "RerenderFakeTree.h"

#include <gtest/gtest.h>

namespace pevra::runtime {
namespace {

using testing::FakeTree;
using testing::FObj;
using testing::FClass;

// The lifecycle answer is a plain field, so a test sets it before the call it checks. It starts as
// false, and in that state the preview host is not tried.
class SwiftUIBridge : public PreviewHostBridge {
public:
    bool lifecycle = false;
    bool usesSwiftUILifecycle() override { return lifecycle; }
};

// Member order matters: members are built in declaration order, and logic is handed tree, bridge
// and ownInits, so those three must stay above it. Tests go on changing them afterwards, and logic
// has to see the changes; CanMakeFresh, for example, fills ownInits on a finished App.
struct App {
    FakeTree tree;
    SwiftUIBridge bridge;
    std::set<std::string> ownInits;
    RerenderLogic logic{tree, bridge, ownInits};
    FObj* window = tree.addWindow();

    // Calls are recorded as "label.call" and compared as whole strings, so a count of
    // "table.reloadData" takes in no other object and no longer call name.
    int count(const std::string& call) { return int(std::count(tree.calls.begin(), tree.calls.end(), call)); }
};

// --- trees and app types ---------------------------------------------------------------------------

TEST(RerenderTypes, NamesAndMatching) {
    App app;
    FClass* cell = app.tree.cls("App.Cell", app.tree.view);
    FClass* inner = app.tree.cls("App.Outer.Inner", app.tree.view);
    // The last argument, false, makes this a class that isApp answers no for. Left out, the class
    // counts as the app's own.
    FClass* host = app.tree.cls("SwiftUI._UIHostingView<App.Content>", app.tree.view, false);
    // Only the leading module goes. Outer types stay ("App.Outer.Inner" gives "Outer.Inner"), and
    // so does a module inside generic brackets, as in "_UIHostingView<App.Content>".
    EXPECT_EQ(app.logic.swiftName(cell), "Cell");
    EXPECT_EQ(app.logic.swiftName(inner), "Outer.Inner");
    EXPECT_EQ(app.logic.swiftName(host), "_UIHostingView<App.Content>");
    // A name matches with or without a module, and the module itself is not compared, so
    // "Feed.Cell" matches App.Cell. What follows must be the whole type name: "ell" and "MyCell"
    // fail on Cell, and a nested type needs its outer name, so "Inner" alone fails.
    struct Case {
        FClass* cls;
        std::string name;
        bool match;
    } cases[] = {
        {cell, "Cell", true},          {cell, "App.Cell", true},     {cell, "Feed.Cell", true},
        {cell, "MyCell", false},       {cell, "App.MyCell", false},  {cell, "ell", false},
        {inner, "Outer.Inner", true},  {inner, "App.Outer.Inner", true}, {inner, "Inner", false},
    };
    // "Other" fits neither class and stands first, so a match proves that the search goes on past
    // a name that fails.
    for (const auto& c : cases) EXPECT_EQ(app.logic.matches(c.cls, {"Other", c.name}), c.match) << c.name;
    EXPECT_FALSE(app.logic.matches(cell, {}));
}

// The answer is kept per class, and a no is kept just like a yes. Three rounds over two classes
// make six calls but only two questions to the toolkit.
TEST(RerenderTypes, AppnessIsAskedOncePerClass) {
    App app;
    FClass* mine = app.tree.cls("App.Cell", app.tree.view);
    FClass* library = app.tree.cls("Charts.Bar", app.tree.view, false);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(app.logic.isApp(mine));
        EXPECT_FALSE(app.logic.isApp(library));
    }
    EXPECT_EQ(app.tree.appQuestions, 2);
}

TEST(RerenderTypes, TreesAndOwners) {
    App app;
    auto& t = app.tree;
    FClass* vc = t.cls("App.Page", t.controller);
    FObj* root = t.root(app.window, t.vc(vc, "root"));
    FObj* a = t.vc(vc, "a");
    FObj* b = t.vc(vc, "b");
    FObj* aChild = t.vc(vc, "aChild");
    FObj* sheet = t.vc(vc, "sheet");
    t.child(root, a);
    t.child(root, b);
    t.child(a, aChild);
    t.presentNow(a, sheet);
    // The order is depth first: a controller, then its children, then what it presents, and only
    // then its next sibling. That puts aChild and sheet between a and b.
    std::vector<Obj> expected = {root, a, aChild, sheet, b};
    EXPECT_EQ(app.logic.allViewControllers(), expected);

    // The box and deep views are no controller's own view, so the owner of deep is found by
    // climbing two levels up to a's view.
    FObj* deep = t.addView(t.addView(a->view, t.view, "box"), t.view, "deep");
    EXPECT_EQ(app.logic.owningViewController(a->view), a);
    EXPECT_EQ(app.logic.owningViewController(deep), a);
    std::vector<Obj> views = app.logic.allViews();
    // The window counts as a view and comes before the root controller's view.
    EXPECT_EQ(views.front(), app.window);
    EXPECT_EQ(views[1], root->view);

    // With no window at all, each walk gives an empty list instead of failing.
    App empty;
    empty.tree.windowList.clear();
    EXPECT_TRUE(empty.logic.windows().empty());
    EXPECT_TRUE(empty.logic.allViews().empty());
    EXPECT_TRUE(empty.logic.allViewControllers().empty());
}

// --- the re-render pass ------------------------------------------------------------------------------

TEST(RerenderAuto, CellChangeReloadsItsTableAndRefreshesCellsInPlace) {
    App app;
    auto& t = app.tree;
    FClass* cellClass = t.cls("App.Cell", t.view);
    // Listing the method makes the cells answer to it, which is why it shows up as the first call
    // to cell1 below.
    cellClass->methods = {"setNeedsUpdateConfiguration"};
    FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
    FObj* table = t.addView(home->view, t.table, "table");
    t.addView(table, cellClass, "cell1");
    // The second cell sits one level deeper, inside a plain wrapper, and still belongs to the same
    // table. Two matching cells in one table must lead to one reload, not two.
    t.addView(t.addView(table, t.view, "wrapper"), cellClass, "cell2");

    EXPECT_EQ(app.logic.autoRender({"Cell"}), "uikit: reloaded 1 list(s), uikit: refreshed 2 live view(s) in place");
    EXPECT_EQ(app.count("table.reloadData"), 1);
    // The slice skips the first recorded call and takes the next five, all sent to cell1. The
    // configuration, constraints, layout and display marks must come before layoutIfNeeded, which
    // acts on pending layout, and cell1 is finished before cell2 gets its turn.
    std::vector<std::string> cellCalls(t.calls.begin() + 1, t.calls.begin() + 6);
    EXPECT_EQ(cellCalls, (std::vector<std::string>{"cell1.setNeedsUpdateConfiguration", "cell1.setNeedsUpdateConstraints",
                                                   "cell1.setNeedsLayout", "cell1.setNeedsDisplay", "cell1.layoutIfNeeded"}));
    // Refreshing views in place creates no new controller, so the screen keeps its state.
    EXPECT_TRUE(t.made.empty());
}

// App code run on one view may free others: they get no message once gone.
TEST(RerenderAuto, AViewFreedByAnotherViewsRefreshIsLeftAlone) {
    App app;
    auto& t = app.tree;
    FClass* cellClass = t.cls("App.Cell", t.view);
    cellClass->methods = {"setNeedsUpdateConfiguration"};
    FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
    FObj* box = t.addView(home->view, t.view, "box");
    t.addView(box, cellClass, "cell1");
    FObj* cell2 = t.addView(box, cellClass, "cell2");
    // The hook runs in the middle of cell1's refresh, when its first message is sent. It stands
    // for app code that drops a sibling, so whether a view is alive has to be checked just before
    // that view is messaged, not only when the matches are gathered.
    t.onPerform = [&](FObj* o, const std::string& s) {
        // Freed: what its memory says is no longer to be trusted, so it stays as it was here.
        if (o->label == "cell1" && s == "setNeedsUpdateConfiguration") cell2->alive = false;
    };

    // Two views match the name, but only the one that was really refreshed is counted.
    EXPECT_EQ(app.logic.refreshViews({"Cell"}), 1);
    // Searching backwards from position 0 can only find the prefix at the very start, so a result
    // of 0 means the call went to cell2.
    for (const auto& call : t.calls) EXPECT_NE(call.rfind("cell2.", 0), 0u) << call;
}

// Home owns the badge but is not itself named. It must not be re-created once the badge has been
// refreshed, or the in-place refresh would be pointless and the screen's state lost.
TEST(RerenderAuto, RefreshedViewDoesNotTouchItsUnrelatedController) {
    App app;
    auto& t = app.tree;
    FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
    t.addView(home->view, t.cls("App.Badge", t.view), "badge");
    // Asked directly, the view touches its owner.
    EXPECT_EQ(app.logic.viewControllersTouched({"Badge"}), std::vector<Obj>{home});
    // Once views were refreshed only controller names count; nothing touched goes on to the visible lists.
    t.addView(home->view, t.table, "table");
    // The badge lies outside the table, so the table is not reloaded as a match. It is reloaded
    // afterwards as a visible list, because no matching list and no controller was touched.
    EXPECT_EQ(app.logic.autoRender({"Badge"}), "uikit: refreshed 1 live view(s) in place, uikit: reloaded 1 visible list(s)");
    EXPECT_TRUE(t.made.empty());
}

TEST(RerenderAuto, NothingTouchedRefreshesTheVisibleAppControllers) {
    App app;
    auto& t = app.tree;
    FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
    // "Model" names no class in the tree and there is no list to reload, so the pass falls back to
    // the app controllers on screen. Home is the only one and is the window's root, so a fresh one
    // takes its place there.
    EXPECT_EQ(app.logic.autoRender({"Model"}), "uikit: Home re-created as the root");
    ASSERT_EQ(t.made.size(), 1u);
    EXPECT_EQ(app.window->root, t.made[0]);
    EXPECT_EQ(t.made[0]->view->frame.height, 844);
    EXPECT_NE(app.window->root, home);
    EXPECT_EQ(t.unanimated, 1);
}

// An empty list of names matches nothing, so the visible lists are the fallback. The hidden grid
// is passed over, and Home's view is marked for layout and display rather than Home being
// re-created.
TEST(RerenderAuto, VisibleListsAreReloadedWhenNothingElseWas) {
    App app;
    auto& t = app.tree;
    FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
    t.addView(home->view, t.table, "table");
    t.addView(home->view, t.collection, "grid")->hidden = true;
    EXPECT_EQ(app.logic.autoRender({}), "uikit: reloaded 1 visible list(s)");
    EXPECT_EQ(app.count("table.reloadData"), 1);
    EXPECT_EQ(app.count("grid.reloadData"), 0);
    EXPECT_EQ(app.count("homeView.setNeedsLayout"), 1);
    EXPECT_EQ(app.count("homeView.setNeedsDisplay"), 1);
}

TEST(RerenderAuto, SwiftUIHosts) {
    // Each row sets the lifecycle, the symbols that can be found and the number of kept
    // containers, then gives the exact report and how often the hosting view's own setNeedsUpdate
    // is called. In the second row that call is made once, yet the report still says the preview
    // host is unavailable.
    struct Case {
        bool lifecycle;
        std::vector<std::string> symbols;
        long kept;
        std::string detail;
        int updates;
    } cases[] = {
        {false, {}, 0, "swiftui: preview host unavailable on this OS", 0},
        {false, {"$s7SwiftUI14_UIHostingViewC14setNeedsUpdateyyF"}, 0, "swiftui: preview host unavailable on this OS", 1},
        {false, {"$s7SwiftUI20DebugReplaceableViewV20invalidateEverythingyyFZ"}, 0, "swiftui: invalidated views in 2 host(s)", 0},
        // Not the SwiftUI lifecycle: the preview host is never tried even when it is there.
        {false,
         {"$s7SwiftUI14AppPreviewHostC20invalidateEverythingyyF", "$s7SwiftUI14AppPreviewHostCACycfC",
          "$s7SwiftUI20DebugReplaceableViewV20invalidateEverythingyyFZ"},
         0, "swiftui: invalidated views in 2 host(s)", 0},
        {true,
         {"$s7SwiftUI14AppPreviewHostC20invalidateEverythingyyF", "$s7SwiftUI14AppPreviewHostCACycfC"},
         3, "swiftdata: kept 3 container(s), swiftui: invalidated 2 host(s)", 0},
        // The lifecycle without the preview host class's method: on to the views.
        {true, {"$s7SwiftUI20DebugReplaceableViewV20invalidateEverythingyyFZ"}, 0,
         "swiftui: invalidated views in 2 host(s)", 0},
    };
    for (const auto& c : cases) {
        App app;
        auto& t = app.tree;
        app.bridge.lifecycle = c.lifecycle;
        t.keptContainers = c.kept;
        // The value 0 is enough: a symbol counts as found because its key is present.
        for (const auto& s : c.symbols) t.symbols[s] = 0;
        // The preview host class exists in every row, so in the last one it is the missing method
        // symbol alone that sends the pass on to the views.
        t.cls("SwiftUI.AppPreviewHost", t.responder, false)->runtime = "_TtC7SwiftUI14AppPreviewHost";
        FClass* generic = t.cls("SwiftUI._UIHostingView<App.Root>", t.view, false);
        // The runtime name is set apart from the readable one. This generic hosting view and the
        // app's own MyHostingView are the two hosts that the reports count.
        generic->runtime = "_TtGC7SwiftUI14_UIHostingViewV3App4Root_";
        FClass* other = t.cls("App.MyHostingView", t.view);
        FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
        t.addView(home->view, generic, "host");
        t.addView(home->view, other, "custom");
        EXPECT_EQ(app.logic.autoRender({}), c.detail) << c.detail;
        EXPECT_EQ(std::count(t.swiftCalls.begin(), t.swiftCalls.end(), "$s7SwiftUI14_UIHostingViewC14setNeedsUpdateyyF"),
                  c.updates);
        // With hosts and nothing touched, every view in a window is marked; no controller is re-created.
        EXPECT_EQ(app.count("custom.setNeedsLayout"), 1);
        EXPECT_TRUE(t.made.empty());
    }
}

// Creating the host and invalidating through it are separate calls. The host is stored in the
// bridge, so the second call finds it there and the constructor symbol is called only once.
TEST(RerenderAuto, PreviewHostIsMadeOnceAndReused) {
    App app;
    auto& t = app.tree;
    app.bridge.lifecycle = true;
    t.symbols["$s7SwiftUI14AppPreviewHostC20invalidateEverythingyyF"] = 0;
    t.symbols["$s7SwiftUI14AppPreviewHostCACycfC"] = 0;
    t.cls("SwiftUI.AppPreviewHost", t.responder, false)->runtime = "_TtC7SwiftUI14AppPreviewHost";
    PreviewHostLogic bridge(t, app.bridge);
    EXPECT_TRUE(bridge.invalidateEverything());
    void* host = app.bridge.host;
    EXPECT_TRUE(bridge.invalidateEverything());
    EXPECT_EQ(app.bridge.host, host);
    EXPECT_EQ(t.swiftCalls, (std::vector<std::string>{"$s7SwiftUI14AppPreviewHostCACycfC",
                                                      "$s7SwiftUI14AppPreviewHostC20invalidateEverythingyyF",
                                                      "$s7SwiftUI14AppPreviewHostC20invalidateEverythingyyF"}));
    // Without the class nothing is called.
    App bare;
    bare.bridge.lifecycle = true;
    // The symbols and the lifecycle are both in place here, so the missing class is the only thing
    // that can stop the calls.
    bare.tree.symbols = t.symbols;
    EXPECT_FALSE(PreviewHostLogic(bare.tree, bare.bridge).invalidateEverything());
    EXPECT_FALSE(PreviewHostLogic(bare.tree, bare.bridge).invalidateViews());
    EXPECT_TRUE(bare.tree.swiftCalls.empty());
}

TEST(RerenderAuto, SlowStagesAreNamedFromOneHundredMilliseconds) {
    // Clock reads: start, lists, views, controllers, reloading lists, marking views.
    struct Case {
        // A stage is the gap between two neighbouring reads, named from 100 ms up. In the second
        // row the gaps are 100, 99, 101, 0 and 100 ms, so views and reloading go unnamed. In
        // floating point 10.1 - 10 falls just short of 0.1, so the gap must be rounded to whole
        // milliseconds before it is compared; cutting it off would give 99 and lose the stage.
        std::deque<double> clock;
        std::string detail;
    } cases[] = {
        {{10, 10.099, 10.198, 10.297, 10.396, 10.495}, "uikit: reloaded 1 visible list(s)"},
        {{10, 10.1, 10.199, 10.3, 10.3, 10.4}, "matching lists 100ms, matching controllers 101ms, uikit: reloaded 1 visible list(s), marking views 100ms"},
        {{0.7, 0.8, 2.05, 2.05, 2.05, 2.05}, "matching lists 100ms, matching views 1250ms, uikit: reloaded 1 visible list(s)"},
    };
    for (const auto& c : cases) {
        App app;
        auto& t = app.tree;
        FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
        t.addView(home->view, t.table, "table");
        // The clock is filled right before the pass, so that its first read is the pass's start
        // and building the tree uses none up.
        t.clock = c.clock;
        EXPECT_EQ(app.logic.autoRender({"Nothing"}), c.detail);
    }
}

TEST(RerenderAuto, PreviewRefreshOnNewerSystems) {
    App app;
    auto& t = app.tree;
    FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
    t.addView(home->view, t.table, "table");
    // The text is available from the start, but the first pass must leave it out because ios17 is
    // still false. Once the flag is set it comes last in the report.
    t.previewText = "preview re-made";
    EXPECT_EQ(app.logic.autoRender({}), "uikit: reloaded 1 visible list(s)");
    t.ios17 = true;
    EXPECT_EQ(app.logic.autoRender({}), "uikit: reloaded 1 visible list(s), preview re-made");
}

TEST(RerenderAuto, VisibleControllersSkipHiddenFadedOffscreenAndHosting) {
    App app;
    auto& t = app.tree;
    FClass* page = t.cls("App.Page", t.controller);
    FObj* root = t.root(app.window, t.vc(t.cls("App.Shell", t.controller), "shell"));
    FObj* shown = t.vc(page, "shown");
    FObj* hidden = t.vc(page, "hidden");
    FObj* faded = t.vc(page, "faded");
    FObj* away = t.vc(page, "away");
    FObj* host = t.vc(t.hosting, "host");
    // This one is made with obj instead of vc, as the controller whose view is not loaded. It has
    // to be skipped without its view being asked for.
    FObj* unloaded = t.obj(page, "unloaded");
    for (FObj* c : {shown, hidden, faded, away, host, unloaded}) t.child(root, c);
    hidden->view->hidden = true;
    // Nearly transparent counts as invisible: an alpha of 0.01 is enough to leave the controller
    // out, though it is not zero.
    faded->view->alpha = 0.01;
    away->view->frame = {400, 0, 100, 100};
    std::vector<Obj> expected = {root, shown};
    EXPECT_EQ(app.logic.visibleAppViewControllers(), expected);
}

// --- refreshable and rerun ---------------------------------------------------------------------------

TEST(RerenderRefreshable, Answers) {
    // ok tells whether a change to the type can reach the screen. No live instance is a yes, since
    // nothing on screen is stale. A controller that reloads itself or can be made fresh is a yes
    // too, while one that can be neither reloaded nor replaced is a no.
    struct Case {
        std::string scenario;
        bool ok;
        std::string why;
    } cases[] = {
        {"none", true, "no live instance on screen"},
        {"reloads", true, "Detail refreshes itself"},
        {"fresh", true, "Detail can be made fresh"},
        {"shell", false, "Page sits under the app's shell root and can't be re-created"},
        {"custom", false, "Detail sits under the app's shell root and can't be re-created"},
        {"viewOnly", true, "Detail can be made fresh"},
    };
    for (const auto& c : cases) {
        App app;
        auto& t = app.tree;
        FObj* nav = t.root(app.window, t.vc(t.nav, "nav"));
        nav->isContainer = true;
        FClass* detailClass = t.cls("App.Detail", t.controller);
        FObj* detail = t.vc(detailClass, "detail");
        t.child(nav, detail);
        std::string type = "Detail";
        if (c.scenario == "none") type = "Missing";
        if (c.scenario == "reloads") detailClass->methods = {"pevraReload"};
        if (c.scenario == "custom") detailClass->inits = {"init(model:)"};
        // The named type is a view, yet the answer speaks of Detail, the controller that owns it.
        if (c.scenario == "viewOnly") {
            t.addView(detail->view, t.cls("App.Badge", t.view), "badge");
            type = "App.Badge";
        }
        // This scenario needs a plain controller as the root instead of a navigation stack, so it
        // builds an App of its own and leaves the outer one unused.
        if (c.scenario == "shell") {
            App shell;
            auto& s = shell.tree;
            FObj* root = s.root(shell.window, s.vc(s.cls("App.Shell", s.controller), "shell"));
            s.child(root, s.vc(s.cls("App.Page", s.controller), "page"));
            Outcome o = shell.logic.refreshable({"Page"});
            EXPECT_EQ(o.ok, c.ok);
            EXPECT_EQ(o.text, c.why);
            continue;
        }
        Outcome o = app.logic.refreshable({type});
        EXPECT_EQ(o.ok, c.ok) << c.scenario;
        EXPECT_EQ(o.text, c.why);
    }
}

TEST(RerenderRerun, LinesPerEntry) {
    App app;
    auto& t = app.tree;
    FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
    FClass* badge = t.cls("Kit.Badge", t.view, false);  // need not be the app's own
    t.addView(home->view, badge, "b1");
    t.addView(home->view, badge, "b2");
    // This badge is in no window, so the report says 2 live instances and not 3.
    t.obj(badge, "offscreen");
    t.symbols["$s3App5BadgeC6reloadyyF_rerun"] = 0;
    t.symbols["$s3App4HomeC4loadyyF_rerun"] = 0;
    // Only the first two entries give a line. The second has no method name, so its symbol is
    // shown instead. The rest are dropped without a word: a symbol that can't be found, no type, a
    // type with no live instance, and "Home.", which has nothing after its dot.
    std::vector<std::map<std::string, std::string>> entries = {
        {{"type", "App.Badge"}, {"symbol", "$s3App5BadgeC6reloadyyF_rerun"}, {"method", "reload()"}},
        {{"type", "Home"}, {"symbol", "$s3App4HomeC4loadyyF_rerun"}},
        {{"type", "Badge"}, {"symbol", "missing"}},
        {{"symbol", "$s3App4HomeC4loadyyF_rerun"}},
        {{"type", "Nothing"}, {"symbol", "$s3App4HomeC4loadyyF_rerun"}},
        {{"type", "Home."}, {"symbol", "$s3App4HomeC4loadyyF_rerun"}},
    };
    EXPECT_EQ(app.logic.rerun(entries, t.imageHandle),
              "re-ran reload() on 2 live Badge; re-ran $s3App4HomeC4loadyyF_rerun on 1 live Home");
    EXPECT_EQ(app.count("b1.$s3App5BadgeC6reloadyyF_rerun"), 1);
    // Without an image handle there is nowhere to look symbols up, so the same entries give an
    // empty text.
    EXPECT_EQ(app.logic.rerun(entries, nullptr), "");
}

// --- refreshing and replacing controllers --------------------------------------------------------------

struct NavApp : App {
    FObj* nav;
    FClass* detailClass;
    // The base App is built first, so tree and window are ready here. The stack starts with List
    // at index 0, which is why a controller that a test adds next is found at index 1.
    NavApp() {
        nav = tree.root(window, tree.vc(tree.nav, "nav"));
        nav->isContainer = true;
        tree.child(nav, tree.vc(tree.cls("App.List", tree.controller), "list"));
        detailClass = tree.cls("App.Detail", tree.controller);
    }
};

TEST(RerenderRefresh, AppContainerIsReplacedInTheNavigationStack) {
    NavApp app;
    auto& t = app.tree;
    FObj* container = t.vc(t.cls("App.Container", t.controller), "container");
    t.child(app.nav, container);
    FObj* inner = t.vc(app.detailClass, "inner");
    t.child(container, inner);
    // The parent comes first and covers its child.
    EXPECT_EQ(app.logic.refresh({inner, container}), std::vector<std::string>{"Container replaced in its navigation stack"});
    ASSERT_EQ(app.nav->children.size(), 2u);
    EXPECT_EQ(app.nav->children[1]->label, "newContainer");
    // One new list is set for both controllers, so the stack changes only once.
    EXPECT_EQ(app.count("nav.setViewControllers:animated:"), 1);
    // The stack held the only references to the old container and its child.
    EXPECT_EQ(app.count("inner.messagedAfterFree"), 0);
}

// A controller that offers pevraReload is asked to reload itself, and that comes before any
// replacement: Detail could be made fresh here, but nothing is made.
TEST(RerenderRefresh, SelfReloadingControllerOnly) {
    NavApp app;
    app.detailClass->methods = {"pevraReload"};
    FObj* detail = app.tree.vc(app.detailClass, "detail");
    app.tree.child(app.nav, detail);
    EXPECT_EQ(app.logic.refresh({detail}), std::vector<std::string>{"Detail refreshed itself"});
    EXPECT_EQ(app.count("detail.pevraReload"), 1);
    EXPECT_TRUE(app.tree.made.empty());
}

TEST(RerenderRefresh, ShellRoots) {
    App app;
    auto& t = app.tree;
    FObj* shell = t.root(app.window, t.vc(t.cls("App.Shell", t.controller), "shell"));
    FObj* page = t.vc(t.cls("App.Page", t.controller), "page");
    // Shell is an app controller without a list of children that could be set anew, so Page has no
    // place where a fresh instance could go. It stays, and the line tells the user to relaunch.
    t.child(shell, page);
    EXPECT_EQ(app.logic.refresh({page}),
              std::vector<std::string>{"Page keeps its instances (its root is the app's shell; relaunch to see fresh ones)"});

    App lone;
    auto& l = lone.tree;
    FObj* home = l.root(lone.window, l.vc(l.cls("App.Home", l.controller), "home"));
    // The root is presenting a sheet here. It is left alone, and the window must still hold the
    // very same object afterwards.
    l.presentNow(home, l.vc(l.cls("App.Sheet", l.controller), "sheet"));
    EXPECT_EQ(lone.logic.refresh({home}), std::vector<std::string>{"Home left as is (the root is the app's shell)"});
    EXPECT_EQ(lone.window->root, home);
}

TEST(RerenderRefresh, TabBarKeepsItsSelectedTab) {
    App app;
    auto& t = app.tree;
    FObj* tabs = t.root(app.window, t.vc(t.tabs, "tabs"));
    tabs->isContainer = true;
    FClass* tab = t.cls("App.Tab", t.controller);
    FObj* third = t.vc(t.cls("App.Third", t.controller), "third");
    for (FObj* c : {t.vc(tab, "first"), t.vc(tab, "second"), third}) t.child(tabs, c);
    // The replaced tab is also the selected one, at index 2. The selection has to be the same
    // after the tab bar has been given its new list.
    tabs->selected = 2;
    EXPECT_EQ(app.logic.refresh({third}), std::vector<std::string>{"Third replaced in its tab bar"});
    EXPECT_EQ(tabs->selected, 2);
    EXPECT_EQ(tabs->children[2]->label, "newThird");
}

TEST(RerenderRefresh, PresentedClassIsPresentedAgainOnTheFreshController) {
    // The replacement works in every row; what differs is whether the sheet comes back. It does
    // not when the sheet is a hosting controller, when the container is a split view, or when the
    // fresh controller is gone before the posted work runs.
    struct Case {
        std::string scenario;
        std::string line;
        int presentedAgain;
    } cases[] = {
        {"nav", "Detail replaced in its navigation stack", 1},
        {"hosting", "Detail replaced in its navigation stack", 0},
        {"split", "Detail replaced in its split view", 0},
        {"gone", "Detail replaced in its navigation stack", 0},
    };
    for (const auto& c : cases) {
        App app;
        auto& t = app.tree;
        FObj* container = t.root(app.window, t.vc(c.scenario == "split" ? t.split : t.nav, "container"));
        container->isContainer = true;
        FObj* detail = t.vc(t.cls("App.Detail", t.controller), "detail");
        t.child(container, detail);
        FClass* sheetClass = c.scenario == "hosting" ? t.hosting : t.cls("App.Sheet", t.controller);
        t.presentNow(detail, t.vc(sheetClass, "sheet"));
        EXPECT_EQ(app.logic.refresh({detail}), std::vector<std::string>{c.line});
        FObj* fresh = container->children[0];
        // This falls between the reply and the posted work, so the work has to check again that
        // its target is alive.
        if (c.scenario == "gone") fresh->alive = false;
        // Presenting is posted for after the reply, so nothing can be presented before the queue
        // is drained.
        t.drain();
        EXPECT_EQ(fresh->presented != nullptr, c.presentedAgain == 1) << c.scenario;
        if (c.presentedAgain) {
            EXPECT_EQ(fresh->presented->label, "newSheet");
        }
    }
}

TEST(RerenderRefresh, PresentedControllerIsPresentedAgainWhileItsPresenterLives) {
    for (bool presenterGone : {false, true}) {
        App app;
        auto& t = app.tree;
        FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
        FObj* sheet = t.vc(t.cls("App.Sheet", t.controller), "sheet");
        t.presentNow(home, sheet);
        // The sheet presents a picker itself, so the whole chain has to be built again, not just
        // its first link.
        t.presentNow(sheet, t.vc(t.cls("App.Picker", t.controller), "picker"));
        EXPECT_EQ(app.logic.refresh({sheet}), std::vector<std::string>{"Sheet presented again"});
        EXPECT_EQ(app.count("sheet.dismiss"), 1);
        if (presenterGone) home->alive = false;
        t.drain();
        // The reply already said "presented again" before the work ran, so a presenter that has
        // gone by then can only be reported in the log.
        if (presenterGone) {
            EXPECT_EQ(t.logged, std::vector<std::string>{"Sheet was not presented again"});
            EXPECT_EQ(home->presented, nullptr);
        } else {
            ASSERT_NE(home->presented, nullptr);
            EXPECT_EQ(home->presented->label, "newSheet");
            ASSERT_NE(home->presented->presented, nullptr);
            EXPECT_EQ(home->presented->presented->label, "newPicker");
        }
    }
}

TEST(RerenderRefresh, ScrollOffsetsRestoredWithinTheNewContent) {
    NavApp app;
    auto& t = app.tree;
    // The hook runs for each Detail view, old and new, so both have the same two scroll views and
    // the saved offsets can be matched up. Each has content 300 high.
    app.detailClass->buildView = [&t](FObj* view) {
        for (const char* name : {"top", "bottom"}) t.addView(view, t.scroll, name)->content = {100, 300};
    };
    FObj* detail = t.vc(app.detailClass, "detail");
    t.child(app.nav, detail);
    detail->view->subviews[0]->offset = {0, 120};
    // An offset of 500 lies beyond the 300 of content, so it is not carried over and the fresh
    // view stays at 0, while the 120 of the first one is restored.
    detail->view->subviews[1]->offset = {0, 500};
    EXPECT_EQ(app.logic.refresh({detail}), std::vector<std::string>{"Detail replaced in its navigation stack"});
    t.drain();
    FObj* fresh = app.nav->children[1];
    EXPECT_EQ(fresh->view->subviews[0]->offset.y, 120);
    EXPECT_EQ(fresh->view->subviews[1]->offset.y, 0);
    // The fresh view is laid out once for the restore.
    EXPECT_EQ(app.count("newDetailView.layoutIfNeeded"), 1);

    // Gone before the restore runs: nothing happens.
    FObj* again = app.nav->children[1];
    again->view->subviews[0]->offset = {0, 50};
    app.logic.refresh({again});
    app.nav->children[1]->alive = false;
    // The count is taken after the refresh, so it leaves out the refresh's own calls and any
    // increase would come from the posted restore.
    size_t calls = t.calls.size();
    t.drain();
    EXPECT_EQ(t.calls.size(), calls);
}

TEST(RerenderRefresh, CanMakeFresh) {
    // A class can be made fresh when its initializers are all standard ones: init(), init(coder:)
    // or init(nibName:bundle:). One custom initializer rules it out even beside init(). Those of a
    // superclass count only if that class is the app's own, so init(store:) decides the fourth row
    // but not the fifth.
    struct Case {
        std::vector<std::string> inits, superInits;
        bool superIsApp;
        std::string ownInit;
        bool fresh;
    } cases[] = {
        {{"init()", "init(coder:)"}, {}, true, "", true},
        {{"init(nibName:bundle:)", "init(coder:)"}, {}, true, "", true},
        {{"init()", "init(coder:)", "init(model:)"}, {}, true, "", false},
        {{}, {"init(store:)"}, true, "", false},
        {{}, {"init(store:)"}, false, "", true},
        {{"init()"}, {}, true, "App.Detail", false},
        {{"init()"}, {}, true, "_TtC3App6Detail", false},
        {{"init()"}, {}, true, "Detail.Other", true},
    };
    for (const auto& c : cases) {
        App app;
        auto& t = app.tree;
        FClass* base = t.cls("Base.Screen", t.controller, c.superIsApp);
        base->inits = c.superInits;
        FClass* detail = t.cls("App.Detail", base);
        detail->runtime = "_TtC3App6Detail";
        detail->inits = c.inits;
        // A class listed here is ruled out whatever its initializers look like. Both its readable
        // and its runtime name are recognised, but only as a whole, so "Detail.Other" has no
        // effect.
        if (!c.ownInit.empty()) app.ownInits.insert(c.ownInit);
        EXPECT_EQ(app.logic.canMakeFresh(detail), c.fresh) << c.ownInit << " " << c.inits.size();
    }
}

TEST(RerenderRefresh, CustomInitRebuildsTheViewInPlace) {
    App app;
    auto& t = app.tree;
    FObj* home = t.root(app.window, t.vc(t.cls("App.Home", t.controller), "home"));
    FClass* detailClass = t.cls("App.Detail", t.controller);
    detailClass->inits = {"init(model:)"};
    FObj* detail = t.vc(detailClass, "detail");
    // The old view is placed between two siblings so that the rebuilt one must return to index 1
    // and not simply to the end. Frame and mask have to carry over as well.
    t.addView(home->view, t.view, "before");
    FObj* oldView = detail->view;
    t.attach(home->view, oldView);
    t.addView(home->view, t.view, "after");
    oldView->frame = {5, 6, 70, 80};
    oldView->mask = 18;
    t.child(home, detail);
    EXPECT_EQ(app.logic.replace(detail), "Detail rebuilt in place (custom init, so it can't be made fresh)");
    ASSERT_EQ(home->view->subviews.size(), 3u);
    FObj* fresh = home->view->subviews[1];
    EXPECT_NE(fresh, oldView);
    // The controller is the same instance as before; only its view is new.
    EXPECT_EQ(fresh, detail->view);
    EXPECT_EQ(fresh->frame.width, 70);
    EXPECT_EQ(fresh->mask, 18);
    EXPECT_EQ(oldView->superview, nullptr);
    // Once the controller has let go of it, the old view must outlive its own removal.
    EXPECT_EQ(app.count("detailView.messagedAfterFree"), 0);
    // The controller is told that it will appear before layout and that it did appear after it,
    // the order that app code relies on.
    std::vector<std::string> tail(t.calls.end() - 3, t.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"detail.viewWillAppear:", "detailView.layoutIfNeeded", "detail.viewDidAppear:"}));

    // A view that is in no superview cannot be rebuilt.
    FObj* loose = t.vc(detailClass, "loose");
    EXPECT_EQ(app.logic.replace(loose), "Detail left as is");
    // With no view loaded there is nothing to rebuild, so the answer is 0.
    EXPECT_EQ(app.logic.rebuild(t.obj(detailClass, "unloaded")), 0);
}

TEST(RerenderRefresh, ContainerThatNoLongerHoldsTheControllerFallsThrough) {
    NavApp app;
    auto& t = app.tree;
    FObj* stray = t.vc(app.detailClass, "stray");
    stray->parent = app.nav;  // claims a parent whose stack does not hold it
    // The view needs a superview, or the fallback of rebuilding in place would have nowhere to put
    // the new one.
    t.attach(app.nav->view, stray->view);
    // There is no remark about a custom init here, because Detail could be made fresh; it was only
    // the placement that failed.
    EXPECT_EQ(app.logic.replace(stray), "Detail rebuilt in place");

    // A container that refuses the new list: on to the next placement.
    FObj* held = t.vc(app.detailClass, "held");
    t.child(app.nav, held);
    app.nav->refusesList = true;
    EXPECT_EQ(app.logic.replace(held), "Detail rebuilt in place");
    // After the refusal the stack still ends with the old controller, so a failed placement leaves
    // no half-made change behind.
    EXPECT_EQ(app.nav->children.back(), held);
}

TEST(RerenderRefresh, FreshClassIsUsedWhenItIsAController) {
    NavApp app;
    auto& t = app.tree;
    FObj* detail = t.vc(app.detailClass, "detail");
    t.child(app.nav, detail);
    FClass* fresh = t.cls("App.DetailFresh", t.controller);
    // The replacement is looked up by the readable name of the old class, and the report then
    // carries the new class's name.
    t.fresh["App.Detail"] = fresh;
    EXPECT_EQ(app.logic.replace(detail), "DetailFresh replaced in its navigation stack");
    EXPECT_EQ(app.nav->children[1]->cls, fresh);

    // The instance is now a DetailFresh, so the key is that name. The class found is a view, which
    // can't stand in for a controller, so the instance's own class is used again.
    t.fresh["App.DetailFresh"] = t.cls("App.NotAController", t.view);
    EXPECT_EQ(app.logic.replace(app.nav->children[1]), "DetailFresh replaced in its navigation stack");
}

}  // namespace
}  // namespace pevra::runtime
