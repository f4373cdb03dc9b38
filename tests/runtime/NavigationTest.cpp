// The navigation journal's rules, the screen signature and the replay after a relaunch, over scripted
// screens and a manual clock.
#include "Navigation.h"

#include <gtest/gtest.h>

using namespace pevra::runtime;

namespace {

// The kind stays at its default, neither stack nor tabs, so these nodes exercise the fallback
// branch of the signature.
ControllerFacts plain(std::string name, std::vector<ControllerFacts> shown = {}) {
    ControllerFacts c;
    c.name = std::move(name);
    c.shown = std::move(shown);
    return c;
}

}  // namespace

TEST(NavigationTest, ScreenSignatures) {
    ControllerFacts stack;
    stack.kind = ControllerFacts::stack;
    stack.name = "UINavigationController";
    stack.stackCount = 2;
    stack.topName = "DetailViewController";
    ControllerFacts tabs;
    tabs.kind = ControllerFacts::tabs;
    // The selected index becomes "tab1", the stack's count and top controller become
    // "nav2:DetailViewController", and the presented sheet comes last. The stack's own name,
    // UINavigationController, leaves no trace in the result.
    tabs.selectedIndex = 1;
    tabs.shown = {stack};
    tabs.presented = {plain("SheetController")};
    EXPECT_EQ(screenSignature(&tabs), "tab1 / nav2:DetailViewController / present:SheetController");

    // With two children shown, the second one names the screen; neither Root nor A appears.
    const auto root = plain("Root", {plain("A"), plain("hosting()", {})});
    EXPECT_EQ(screenSignature(&root), "screen:hosting()");
    // An untouched stack counts zero controllers, and its empty top name is printed as "-". A null
    // root gives an empty signature instead.
    ControllerFacts empty;
    empty.kind = ControllerFacts::stack;
    EXPECT_EQ(screenSignature(&empty), "nav0:-");
    EXPECT_EQ(screenSignature(nullptr), "");

    // Twelve levels at most contribute.
    ControllerFacts deep;
    deep.kind = ControllerFacts::tabs;
    // Each turn wraps a copy of the tree in one more tab level, so 14 turns around the innermost
    // node make 15 levels. Twelve parts joined by separators hold 11 slashes.
    for (int i = 0; i < 14; ++i) {
        ControllerFacts up;
        up.kind = ControllerFacts::tabs;
        up.shown = {deep};
        deep = up;
    }
    const std::string s = screenSignature(&deep);
    EXPECT_EQ(std::count(s.begin(), s.end(), '/'), 11);
}

TEST(NavigationTest, TapsAreShortSingleTouches) {
    TapDetector taps;
    // Touches are told apart by address alone; the values of a and b are never read.
    int a = 0, b = 0;
    taps.began(&a, {0, 0});
    // The travel limit is exclusive: 11.9 points still count as a tap, 12 do not.
    EXPECT_TRUE(taps.ended(&a, {11.9, 0}));
    taps.began(&a, {0, 0});
    EXPECT_FALSE(taps.ended(&a, {12, 0}));
    taps.began(&a, {0, 0});
    // A second finger landing while the first is down spoils the first one's tap, even though it
    // ends exactly where it began.
    taps.began(&b, {5, 5});
    EXPECT_FALSE(taps.ended(&a, {0, 0}));
    taps.began(&a, {0, 0});
    taps.cancelled(&a);
    EXPECT_FALSE(taps.ended(&a, {0, 0}));
}

TEST(NavigationTest, TapLabelsFromTheHitViewUp) {
    using V = TapViewFacts;
    // Views are listed from the hit view up to its ancestors. The fields are identifier, label and
    // the flag for a cell or control. Label and identifier are searched for separately, so "Bread"
    // can come from the hit view and "row.bread" from its parent.
    const V cell{"", "", true}, plain{};
    struct Case {
        std::vector<V> views;
        std::string label, identifier;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{{"", "Bread"}, {"row.bread", "Row"}}, "Bread", "row.bread"},
        // A cell or control ends the search once something was found, not before.
        {{{"", "Bread", true}, {"row.bread", ""}}, "Bread", ""},
        {{cell, {"", "Apples"}}, "Apples", ""},
        // At most eight views are looked at.
        {{plain, plain, plain, plain, plain, plain, plain, {"", "seventh ancestor"}, {"ninth", "ninth"}},
         "seventh ancestor", ""},
    };
    for (const auto& c : cases) {
        auto [label, identifier] = tapLabelAndIdentifier(c.views);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(identifier, c.identifier);
    }
}

TEST(NavigationTest, JournalRules) {
    Journal j;
    // Times are passed in as seconds, so the rules run without waiting. An empty signature is not
    // a screen yet, and the launch screen settles on "A" with the next check.
    j.check("", 0);
    j.check("A", 0.3);  // launch follows the screen while nothing is recorded
    EXPECT_EQ(j.launch, "A");
    j.noteTap("A", "Next", "", 0.1, 0.2, 1);
    // The tap at 1 is still pending when the screen changes at 1.3, so the two become the step
    // from A to B.
    j.check("B", 1.3);
    j.noteTap("B", "More", "more", 0.3, 0.4, 2);
    j.check("C", 2.3);
    j.noteTap("C", "", "", 0.5, 0.6, 3);
    j.check("D", 3.3);
    ASSERT_EQ(j.steps.size(), 3u);
    EXPECT_EQ(j.steps[1].json(),
              nlohmann::json::parse(R"({"before":"B","after":"C","label":"More","identifier":"more","x":0.3,"y":0.4})"));
    EXPECT_FALSE(j.lost);

    // Back to a screen a step starts from cuts the journal there; the back tap is not recorded.
    j.noteTap("D", "Back", "", 0, 0, 4);
    // The third step starts from C, so it goes and the steps A to B and B to C stay.
    j.check("C", 4.3);
    EXPECT_EQ(j.steps.size(), 2u);

    // A tap that changes nothing is dropped after 2 s; a later change is then unexplained.
    j.noteTap("C", "Nothing", "", 0, 0, 5);
    // One second after the tap it is still pending; at 7.1 it is 2.1 seconds old and expires. The
    // change to Z then has no tap to explain it, which sets lost but leaves the two steps alone.
    j.check("C", 6);
    EXPECT_TRUE(j.hasPending());
    j.check("C", 7.1);
    EXPECT_FALSE(j.hasPending());
    j.check("Z", 8);
    EXPECT_TRUE(j.lost);
    EXPECT_EQ(j.steps.size(), 2u);

    // Back on the launch screen empties the journal through the first step's screen, keeping lost.
    j.check("A", 9);
    EXPECT_TRUE(j.steps.empty());
    EXPECT_TRUE(j.lost);
    EXPECT_EQ(j.json()["screen"], "A");

    // While replaying, both calls are ignored: the tap leaves nothing pending and current stays at
    // A, so a replay can't record its own taps.
    j.replaying = true;
    j.noteTap("A", "x", "", 0, 0, 10);
    j.check("Q", 10);
    EXPECT_FALSE(j.hasPending());
    EXPECT_EQ(j.current, "A");
}

namespace {

/// Screens that follow taps: tapping in `from` with `label` leads to `to`.
struct ScriptedApp {
    // Only the pacer's wait moves this clock, so timeouts pass without real delay.
    double now = 0;
    std::string screen = "A";
    // Each link is from, key, to. The key is an identifier or label, or "@" for a tap by
    // coordinates.
    std::vector<std::tuple<std::string, std::string, std::string>> links;
    std::vector<nlohmann::json> taps;
    bool labelTapsFail = false;

    // The callbacks capture this object, so it must outlive the returned screen.
    RestoreScreen io() {
        RestoreScreen s;
        s.signature = [this] { return screen; };
        s.tap = [this](const nlohmann::json& request) -> Outcome {
            // Recorded before any refusal, so failed label taps count in taps too.
            taps.push_back(request);
            const bool byPoint = request.contains("x");
            if (!byPoint && labelTapsFail) return {false, "no element matching that"};
            // An identifier wins over a label when the request has both. A key without a link
            // still reports a successful tap and leaves the screen as it was.
            const std::string key = byPoint ? "@" : request.value("identifier", request.value("label", ""));
            for (const auto& [from, label, to] : links)
                if (from == screen && label == key) screen = to;
            return {true, "tapped"};
        };
        s.awaitIdle = [](int, int) {};
        s.pacer = {[this] { return now; }, [this](double d) { now += d; }};
        return s;
    }
};

nlohmann::json step(const char* before, const char* after, const char* label, const char* identifier = "") {
    return {{"before", before}, {"after", after}, {"label", label}, {"identifier", identifier}, {"x", 0.5}, {"y", 0.5}};
}

}  // namespace

TEST(NavigationTest, RestoreReplaysAndSetsTheJournal) {
    ScriptedApp app;
    // The second link is keyed by "more", the step's identifier, not by its label "More". The last
    // step has neither, so it can only be replayed by its point.
    app.links = {{"A", "Next", "B"}, {"B", "more", "C"}, {"C", "@", "D"}};
    Journal j;
    // The string entry is skipped and not counted, hence 3 steps from four entries.
    auto o = restoreJournal({step("A", "B", "Next"), nlohmann::json("junk"), step("B", "C", "More", "more"), step("C", "D", "")},
                            j, app.io(), RestoreLimits{});
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.text, "back on the screen it was on (3 steps)");
    EXPECT_EQ(j.steps.size(), 3u);
    EXPECT_EQ(j.launch, "A");
    EXPECT_EQ(j.current, "D");
    EXPECT_FALSE(j.replaying);
    EXPECT_EQ(app.taps[1], nlohmann::json::parse(R"({"cmd":"tap","identifier":"more"})"));

    ScriptedApp one;
    one.links = {{"A", "Next", "B"}};
    Journal k;
    EXPECT_EQ(restoreJournal({step("A", "B", "Next")}, k, one.io(), RestoreLimits{}).text,
              "back on the screen it was on (1 step)");

    Journal untouched;
    untouched.launch = "keep";
    // Neither entry has string screens on both ends, so no step is left and the journal is not
    // touched, launch included.
    EXPECT_EQ(restoreJournal({nlohmann::json::object(), nlohmann::json{{"before", "A"}, {"after", 3}}}, untouched, one.io(), RestoreLimits{}).text,
              "nothing to return to: it was on the first screen");
    EXPECT_EQ(untouched.launch, "keep");
}

TEST(NavigationTest, RestoreFailures) {
    RestoreLimits shortLimits;
    shortLimits.firstScreen = 1;
    shortLimits.screen = shortLimits.retryScreen = shortLimits.afterScreen = 0.5;
    {
        ScriptedApp app;
        app.screen = "Splash";
        Journal j;
        auto o = restoreJournal({step("A", "B", "Next")}, j, app.io(), shortLimits);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.text, "back 0 of 1 steps: the app isn't on the screen step 1 was taken from (A; it shows Splash)");
        EXPECT_TRUE(j.steps.empty());
        EXPECT_EQ(j.launch, "A");
        // Waiting for the first screen may take 1 second; a further 0.5 second wait would reach
        // this bound, so the replay must give up right there.
        EXPECT_LT(app.now, 1.5);
    }
    {
        // The label tap fails and the point tap leads on.
        ScriptedApp app;
        app.labelTapsFail = true;
        app.links = {{"A", "@", "B"}};
        Journal j;
        EXPECT_TRUE(restoreJournal({step("A", "B", "Gone")}, j, app.io(), shortLimits).ok);
    }
    {
        // A tap that changes nothing is made three times in all, then named in the failure.
        ScriptedApp app;
        // The only link starts from B, so taps made on A succeed without changing the screen.
        app.links = {{"B", "Next", "C"}};
        Journal j;
        auto o = restoreJournal({step("A", "B", "Next", "next")}, j, app.io(), shortLimits);
        EXPECT_EQ(o.text, "back 0 of 1 steps: tapping \"Next\" didn't lead where it did before (it shows A)");
        EXPECT_EQ(app.taps.size(), 3u);
        EXPECT_FALSE(j.lost);
    }
    {
        ScriptedApp app;
        app.links = {{"A", "@", "Elsewhere"}};
        Journal j;
        auto o = restoreJournal({step("A", "B", "")}, j, app.io(), shortLimits);
        EXPECT_EQ(o.text,
                  "back 0 of 1 steps: tapping the same place didn't lead where it did before (it shows Elsewhere)");
        // Unlike a tap without effect, one that leads to a wrong screen is not repeated, since the
        // step's starting screen is gone.
        EXPECT_EQ(app.taps.size(), 1u);
    }
}
