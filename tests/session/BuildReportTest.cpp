/*
 * Builds reload histories by hand and checks the report made from them: medians, the step table,
 * the slowest module, its @Observable classes, and the advice. Two tests go through a Session,
 * which supplies its own history and modules. The others call BuildReport's functions directly,
 * passing a history and a callback that returns the modules, or nullptr for none. Class scanning
 * reads Swift text from disk, so those tests use the fixture folder or write sources into a
 * temporary folder first.
 */
#include <gtest/gtest.h>

#include "TestKit.h"
#include "TestSession.h"
#include "session/BuildReport.h"
#include "support/Text.h"

using namespace pevra;
using Record = Session::ReloadRecord;
using Outcome = Record::Outcome;

namespace {

// The golden report swaps this folder in for $DIR, so reported paths must keep exactly this
// prefix.
const std::string kObservable = pevra::testkit::fixturesDir() + "/swift/observable";

// Ids keep rising across the tests of one process, so records stay distinct but a test can't count
// on a particular id.
Record record(Outcome outcome, int64_t ms, std::vector<Record::Step> steps = {}) {
    static int64_t nextId = 1;
    Record r;
    r.id = nextId++;
    r.outcome = outcome;
    r.durationMs = ms;
    r.steps = std::move(steps);
    return r;
}

ModuleCompileInfo module(const std::string& name, std::vector<std::string> sources) {
    ModuleCompileInfo m;
    m.moduleName = name;
    m.sourceFiles = std::move(sources);
    return m;
}

// The golden report lists classes from Cart.swift and Profile.swift alone, so App's other three
// entries must add nothing and raise no error. Kit comes first in the list but has no compile step
// as slow as App's, which shows that the module is picked by time and not by position.
std::vector<ModuleCompileInfo> appModules() {
    return {module("Kit", {"/nowhere/Kit.swift"}),
            module("App", {kObservable + "/Cart.swift", kObservable + "/Profile.swift", kObservable + "/Notes.txt",
                           kObservable + "/Missing.swift", "/tmp/DerivedData/App/Generated.swift"})};
}

}  // namespace

TEST(BuildReport, Median) {
    EXPECT_EQ(BuildReport::median({}), 0);
    EXPECT_EQ(BuildReport::median({5}), 5);
    // With an even count the upper of the two middle values is taken, not their mean: sorted, 100,
    // 200, 300, 400 gives 300, not 250. The input needn't be sorted.
    EXPECT_EQ(BuildReport::median({400, 100, 300, 200}), 300);
    EXPECT_EQ(BuildReport::median({9000, 7000, 8460}), 8460);
}

TEST(BuildReport, EmptyHistory) {
    TestSession owner;
    // The whole object is compared, so the module, class and prompt keys have to be absent here,
    // not null or empty, while the medians are present as 0.
    Session& session = *owner;
    EXPECT_EQ(session.buildReport(), JSONValue::parse(R"({"ok": true, "rebuilds": 0, "rebuildMedianMs": 0, "steps": [],
        "hotReloads": 0, "hotReloadMedianMs": 0, "advice": []})"));
}

// A fixed history against the whole report, word for word.
TEST(BuildReport, GoldenReport) {
    // Rebuild totals sort to 15000, 20000, 40000, so their median is 20000. Hot reloads sort to
    // 200, 300, 1001, 1001, 1500, giving 1001, just enough for the last piece of advice. "compile
    // App" has 7000, 8460, 9000; "link" has 500 and 700, and the upper one is shown.
    TestSession owner;
    Session& session = *owner;
    session.appendHistory(record(Outcome::rebuilt, 20000, {{"compile App", 9000}, {"link", 500}}));
    // Steps of a relaunch don't count: with this one "compile App" would show 4 times instead of
    // 3. The failed record below would likewise raise xcodebuild to 70000 and 2 times.
    session.appendHistory(record(Outcome::relaunched, 99999, {{"compile App", 1}}));
    session.appendHistory(record(Outcome::hot, 1001));
    session.appendHistory(record(Outcome::rebuilt, 15000, {{"compile App", 7000}, {"link", 700}, {"compile Kit", 1000}}));
    session.appendHistory(record(Outcome::hot, 1500));
    session.appendHistory(record(Outcome::failed, 5, {{"xcodebuild", 70000}}));
    session.appendHistory(record(Outcome::hot, 200));
    session.appendHistory(record(Outcome::rebuilt, 40000, {{"xcodebuild", 30000}, {"compile App", 8460}}));
    session.appendHistory(record(Outcome::hot, 1001));
    session.appendHistory(record(Outcome::hot, 300));
    session.setModules(appModules());

    // Steps run from the highest median down. xcodebuild tops them but names no module, so App is
    // the slowest. Its 8460 ms appears as 8.5 s in the prompt and as 8 s in the advice, two
    // different roundings of one number. Profile, with 4 movable members, and Inner, with 1, are
    // listed as classes but left out of the prompt.
    std::string expected = R"({
  "ok": true,
  "rebuilds": 3,
  "rebuildMedianMs": 20000,
  "steps": [
    {"step": "xcodebuild", "medianMs": 30000, "times": 1},
    {"step": "compile App", "medianMs": 8460, "times": 3},
    {"step": "compile Kit", "medianMs": 1000, "times": 1},
    {"step": "link", "medianMs": 700, "times": 2}
  ],
  "hotReloads": 5,
  "hotReloadMedianMs": 1001,
  "slowestModule": "App",
  "observableClasses": [
    {"class": "CartStore", "file": "$DIR/Cart.swift", "line": 4, "members": 14, "movable": 7},
    {"class": "Profile", "file": "$DIR/Profile.swift", "line": 3, "members": 5, "movable": 4},
    {"class": "Inner", "file": "$DIR/Cart.swift", "line": 29, "members": 2, "movable": 1}
  ],
  "speedUp": {
    "module": "App",
    "prompt": "Make the App module faster to rebuild. Pevra measured its rebuilds at 8.5 s (median), and most of that is the @Observable macro: it visits every member of a class's main declaration, once per member, re-reading the whole class each time. Members in an extension aren't visited.\n\nFor each of these classes, move its methods, computed properties (get only), subscripts and convenience inits out of the class body into an extension of the class in the same file, below it:\n- `CartStore` in Cart.swift:4: 7 of its 14 members can move\n\nRules: same file; keep every access level, attribute and doc comment with its member; leave stored properties, designated inits, deinit, nested types and anything inside #if where it is; don't change behaviour or rename anything; don't reorder what stays. Work one class at a time and let Pevra rebuild after each (a save that changes the class's shape rebuilds; one that only moves members may hot reload); fix any error before the next.\n\nWhen all are done, call pevra_build_report and say how the App compile time compares with 8.5 s before."
  },
  "advice": [
    "App is the slowest module to rebuild (8 s median). Its interface is re-emitted on every change that reaches it, and each @Observable class costs it a macro pass per member of its main declaration, re-reading the whole class each time. Moving methods and computed properties into an extension in the same file takes them out of that pass (about 10% of the module's compile on a large app for its ten largest). Largest here: CartStore (7 of 14 members movable, Cart.swift:4).",
    "Some rebuilds ran xcodebuild: see each record's reasons (pevra_history). Project, script-phase and new-file changes need it; most Swift changes don't.",
    "Hot reloads take over a second: each record's detail names the step (compile, the app answering late, a relink)."
  ]
})";
    JSONValue report = session.buildReport();
    EXPECT_EQ(report, JSONValue::parse(Text::replacingAll(expected, "$DIR", kObservable))) << report.dump(2);
}

TEST(BuildReport, Windows) {
    std::vector<Record> history;
    // 11 rebuilds: the first (1 ms) falls out of the window of 10.
    for (int i = 0; i < 11; ++i) history.push_back(record(Outcome::rebuilt, i == 0 ? 1 : 1000 + i));
    // These are the newest records. If the window of ten counted them, only six rebuilds would be
    // left in it, and their 5 ms would pull the median down if they were taken for rebuilds.
    for (auto o : {Outcome::relaunched, Outcome::failed, Outcome::nothing, Outcome::needsRebuild})
        history.push_back(record(o, 5));
    JSONValue r = BuildReport::make(history, nullptr);
    EXPECT_EQ(r["rebuilds"], 10);
    // The ten kept durations are 1001 to 1010, and the upper middle one is 1006. With the 1 ms
    // rebuild still inside it would be 1005.
    EXPECT_EQ(r["rebuildMedianMs"], 1006);

    // Fifteen step names: twelve are shown, an "xcodebuild" in 14th place still gives its advice.
    std::vector<Record::Step> steps;
    // Durations fall from 1000 to 986, so sorting by median keeps this order and xcodebuild, at
    // 987, stays beyond the twelve shown. The advice must therefore come from the full step list,
    // before it is cut.
    for (int i = 0; i < 15; ++i) steps.push_back({i == 13 ? "xcodebuild" : "step " + std::to_string(i), 1000 - i});
    r = BuildReport::make({record(Outcome::rebuilt, 1, steps)}, nullptr);
    EXPECT_EQ(r["steps"].size(), 12u);
    ASSERT_EQ(r["advice"].size(), 1u);
    EXPECT_TRUE(Text::startsWith(r["advice"][0].get<std::string>(), "Some rebuilds ran xcodebuild"));
    // None of the steps compiles a module, so there is no slowest one to name.
    EXPECT_FALSE(r.contains("slowestModule"));

    // Hot-reload advice: five at exactly 1000 ms no, 1001 yes, four slow ones no.
    auto hot = [](std::vector<int64_t> times) {
        // Counts the pieces of advice for hot reloads of the given durations. The history has no
        // rebuild, so nothing but the hot-reload advice can be counted.
        std::vector<Record> h;
        for (int64_t t : times) h.push_back(record(Outcome::hot, t));
        return BuildReport::make(h, nullptr)["advice"].size();
    };
    // The median has to be over 1000 ms, not equal to it.
    EXPECT_EQ(hot({1000, 1000, 1000, 1000, 1000}), 0u);
    EXPECT_EQ(hot({1001, 1001, 1001, 1001, 1001}), 1u);
    // Four reloads are too few to judge, however slow they are.
    EXPECT_EQ(hot({5000, 5000, 5000, 5000}), 0u);
}

TEST(BuildReport, SlowestModuleWithoutRecordOrCandidates) {
    // Other is slower than App but is not among the modules supplied, so it is named without
    // classes. App's classes must not be shown in its place.
    std::vector<Record> history = {record(Outcome::rebuilt, 10, {{"compile Other", 900}, {"compile App", 500}})};
    JSONValue r = BuildReport::make(history, appModules);
    EXPECT_EQ(r["slowestModule"], "Other");
    EXPECT_FALSE(r.contains("observableClasses"));
    EXPECT_FALSE(r.contains("speedUp"));

    // Only classes with at most 4 movable members: listed, but no prompt and no advice.
    testkit::TempDir dir;
    // Two members, of which the method can move and the stored property can't, so the class is
    // listed with one movable member.
    std::string path = dir.write("Small.swift", "@Observable class Small {\n    func a() {}\n    var b = 1\n}\n");
    history = {record(Outcome::rebuilt, 10, {{"compile App", 500}})};
    r = BuildReport::make(history, [&] { return std::vector<ModuleCompileInfo>{module("App", {path})}; });
    ASSERT_EQ(r["observableClasses"].size(), 1u);
    EXPECT_FALSE(r.contains("speedUp"));
    EXPECT_TRUE(r["advice"].empty());
}

// A rebuild whose module was compiled while it waited records "compile App (ahead)": the module is
// still App, its sources are read, and the prompt names it.
TEST(BuildReport, AModuleCompiledAheadIsStillThatModule) {
    testkit::TempDir dir;
    // Six methods and a stored property: six movable members, enough for the class to get into the
    // prompt.
    std::string body = "@Observable class Store {\n    var items: [Int] = []\n";
    for (int m = 0; m < 6; ++m) body += "    func f" + std::to_string(m) + "() {}\n";
    body += "}\n";
    const std::string path = dir.write("Store.swift", body);
    // The compile step took 0 ms and the link step 400, yet App still has to be found from the
    // compile step, with " (ahead)" taken off before the name is looked up among the modules. The
    // link step sorts first, which puts the compile step at index 1 below.
    JSONValue r = BuildReport::make({record(Outcome::rebuilt, 900, {{"link App", 400}, {"compile App (ahead)", 0}})},
                                    [&] { return std::vector<ModuleCompileInfo>{module("App", {path})}; });
    EXPECT_EQ(r["slowestModule"], "App");
    ASSERT_TRUE(r.contains("speedUp")) << r.dump(2);
    EXPECT_EQ(r["speedUp"]["module"], "App");
    EXPECT_TRUE(Text::startsWith(r["speedUp"]["prompt"].get<std::string>(), "Make the App module faster to rebuild."));
    EXPECT_EQ(r["steps"][1]["step"], "compile App (ahead)");  // the steps keep their recorded names
}

// A sixth-heaviest class is never a candidate, however many members could move.
TEST(BuildReport, OnlyTheFiveHeaviestAreCandidates) {
    testkit::TempDir dir;
    std::string heavy;
    for (int i = 0; i < 5; ++i) {
        // Forty stored properties make these classes heavy while giving them nothing to move.
        heavy += "@Observable class Heavy" + std::to_string(i) + " {\n";
        for (int m = 0; m < 40; ++m) heavy += "    var stored" + std::to_string(m) + ": Int = " + std::to_string(m) + "\n";
        heavy += "}\n";
    }
    std::string light = "@Observable class Light {\n";
    for (int m = 0; m < 30; ++m) light += "    func f" + std::to_string(m) + "() {}\n";
    light += "}\n";
    std::vector<std::string> paths = {dir.write("Heavy.swift", heavy), dir.write("Light.swift", light)};
    auto classes = BuildReport::observableClasses(paths);
    // The scan itself returns all six classes; the cut to five comes later, when the report
    // chooses candidates.
    ASSERT_EQ(classes.size(), 6u);
    EXPECT_EQ(classes[5].name, "Light");
    EXPECT_EQ(classes[5].movable, 30);
    JSONValue r = BuildReport::make({record(Outcome::rebuilt, 1, {{"compile App", 1}})},
                                    [&] { return std::vector<ModuleCompileInfo>{module("App", paths)}; });
    // The five heaviest are taken first and then checked for movable members, so no class
    // qualifies. Filtering by movable members first would have let Light in with its 30.
    EXPECT_FALSE(r.contains("speedUp"));
}

TEST(BuildReport, OnlyPlainObservableAttributesCount) {
    testkit::TempDir dir;
    // Maybe doesn't count because its attribute stands alone inside #if, apart from the class.
    // Debug counts, since the attribute and the class are inside the same #if, and so does Plain,
    // whose attribute shares a line with another one above the class.
    std::string path = dir.write("A.swift", R"(#if canImport(Observation)
@Observable
#endif
class Maybe {}
#if DEBUG
@Observable class Debug {
    func f() {}
}
#endif
@MainActor @Observable
class Plain {}
)");
    std::vector<std::string> names;
    for (const auto& c : BuildReport::observableClasses({path})) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Debug", "Plain"}));
}

TEST(BuildReport, MovableMembers) {
    struct Case {
        const char* member;
        bool movable;
    };
    // A computed property moves when it has no setter; a stored one stays, with or without
    // observers. Swift itself keeps stored properties, designated inits and deinit of a class out
    // of extensions, while a convenience init may go there.
    const std::vector<Case> cases = {
        {"var total: Int { items.count }", true},
        {"var total: Int { get { items.count } }", true},
        {"var items: [Int] = []", false},
        {"var x: Int { get { 1 } set { } }", false},
        {"var y = 0 { didSet { } }", false},
        {"convenience init() { self.init(a: 1) }", true},
        {"init() {}", false},
        {"struct Nested {}", false},
        {"func f() {}", true},
        {"static func g() {}", true},
        {"subscript(i: Int) -> Int { i }", true},
        {"deinit {}", false},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        // Each case overwrites the same file, so the scan has to read the new text rather than
        // reuse what it found under that path.
        std::string path = dir.write("C.swift", std::string("@Observable class C {\n    ") + c.member + "\n}\n");
        auto classes = BuildReport::observableClasses({path});
        ASSERT_EQ(classes.size(), 1u) << c.member;
        // The member is counted whether or not it can move.
        EXPECT_EQ(classes[0].members, 1) << c.member;
        EXPECT_EQ(classes[0].movable, c.movable ? 1 : 0) << c.member;
    }
}
