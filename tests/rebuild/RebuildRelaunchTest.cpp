// Rebuild and relaunch: frozen interfaces for hot reloads, the compile jobs of a level, waiting for
// saves to stop and the check of a forgotten hold. Fakes and a manual clock; no compiler runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "../session/LinkPeer.h"
#include "../session/TestSession.h"
#include "rebuild/RebuildSteps.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Json.h"
#include "platform/Shell.h"

using namespace pevra;

namespace {

using Args = std::vector<std::string>;

// The parent folder is made first, so a test can name a file in a folder that doesn't exist yet.
// The path comes back so that a fixture can be written and named in one expression, as with the
// module maps below.
std::string write(const std::string& path, const std::string& text) {
    Files::createDirectories(Files::deletingLastComponent(path));
    Files::writeAtomically(path, text);
    return path;
}

// Builds a job as it looks after its driver ended, without running one. Only the name and the
// result are set; with the defaults (status 0, no output) it counts as a success, and error, early
// and objects stay as DriverJob initialises them.
RebuildSupport::DriverJob job(const std::string& name, int status = 0, std::string output = {}) {
    RebuildSupport::DriverJob j;
    j.m.moduleName = name;
    j.r = {status, std::move(output)};
    return j;
}

// Puts a manual clock in place for one scope. Declare it before the TestSession: locals are
// destroyed in reverse order, so the session is then torn down while its clock is still installed.
struct ClockScope {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ClockScope() { Clock::setCurrent(clock); }
    ~ClockScope() { Clock::setCurrent(nullptr); }
};

}  // namespace

TEST(FrozenInterfaces, RewriteOfArgumentLists) {
    TestSession s("Frozen");
    std::string products = s.folder + "/Products";
    Files::createDirectories(products);
    std::string link = s.folder + "/ProductsLink";
    // The link is a different string for the same folder, so its case below passes only if folders
    // are compared after resolving links, not as text.
    ASSERT_EQ(::symlink(products.c_str(), link.c_str()), 0);
    const std::string copy = s.folder + "/frozen";
    // Takes the product folders and their frozen copy, then the folder where rewritten module maps
    // go. The returned function maps one argument list to another.
    auto rewrite = RebuildSupport::frozenRewriter({{products}, copy}, s.folder + "/maps");

    // The copy goes in front of the products folder rather than replacing it. The compiler
    // searches -I folders in order, so frozen interfaces win and anything missing from the copy is
    // still found in the products. A second pair for the same folder adds nothing. A flag at the
    // end of the list has no value to look at and must pass through without reading past the end.
    struct Case {
        const char* what;
        Args in, out;
    } cases[] = {
        {"first products pair gets the copy before it", {"-I", products, "-I", products},
         {"-I", copy, "-I", products, "-I", products}},
        {"other folders kept", {"-I", "/other", "-c", "x.swift"}, {"-I", "/other", "-c", "x.swift"}},
        {"a trailing -I is kept", {"-c", "-I"}, {"-c", "-I"}},
        {"a linked folder counts by its canonical form", {"-I", link}, {"-I", copy, "-I", link}},
        {"an unreadable map keeps its arguments", {"-explicit-swift-module-map-file", s.folder + "/none.json"},
         {"-explicit-swift-module-map-file", s.folder + "/none.json"}},
        {"a trailing map flag is kept", {"-explicit-swift-module-map-file"}, {"-explicit-swift-module-map-file"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.what;

    // No frozen copy: no rewrite at all.
    EXPECT_FALSE(s->frozenRewrite(s.folder + "/maps").has_value());
}

TEST(FrozenInterfaces, ModuleMapsPointAtFrozenCopiesOnlyWhereTheyExist) {
    TestSession s("Maps");
    const std::string products = s.folder + "/Products", copy = s.folder + "/frozen", dir = s.folder + "/maps";
    // Only the .swiftmodule gets a frozen copy, not the .swiftdoc, so one entry of the map holds
    // both a path to rewrite and a path to keep.
    write(copy + "/A.swiftmodule/arm64.swiftmodule", "m");
    // The entries cover a path below the products, the products folder itself and a path outside
    // it. The isFramework field is there to show that values that aren't paths come through
    // untouched.
    auto entries = JSONValue::array({
        {{"moduleName", "A"},
         {"modulePath", products + "/A.swiftmodule/arm64.swiftmodule"},
         {"docPath", products + "/A.swiftmodule/arm64.swiftdoc"},
         {"isFramework", false}},
        {{"moduleName", "P"}, {"modulePath", products}},  // the folder itself, no slash after it
        {{"moduleName", "B"}, {"modulePath", "/elsewhere/B.swiftmodule"}},
    });
    auto map = write(s.folder + "/map.json", Json::dump(entries));
    // The matching folder comes second in the list, so a first folder that doesn't match must not
    // end the search.
    auto out = RebuildSupport::frozenModuleMap(map, {"/nothing", products}, copy, dir);
    ASSERT_TRUE(out.has_value());
    // The name is derived from the path of the original map, not its content. The same map
    // therefore lands in the same file each time, which is why the rewrite further down can be
    // compared with this same path.
    EXPECT_EQ(*out, dir + "/frozen-map-" + Shell::stableHash64(map) + ".json");
    auto got = Json::parse(*Files::read(*out));
    ASSERT_TRUE(got.has_value());
    // The whole document is compared with a copy of the input that differs in one path, so a lost
    // or altered field elsewhere fails the test too.
    auto expected = entries;
    expected[0]["modulePath"] = copy + "/A.swiftmodule/arm64.swiftmodule";  // the doc has no copy: kept
    EXPECT_EQ(*got, expected);

    // Through the rewrite, the flag gets the new map and everything else stays.
    auto rewrite = RebuildSupport::frozenRewriter({{products}, copy}, dir);
    EXPECT_EQ(rewrite({"-explicit-swift-module-map-file", map, "-c"}),
              (Args{"-explicit-swift-module-map-file", *out, "-c"}));

    // Maps that give nothing to rewrite: no file and no new path.
    struct Bad {
        const char* what;
        std::string text;
    } bad[] = {
        {"not JSON", "{"},
        {"not an array", R"({"modulePath": "x"})"},
        {"an entry that is no object", "[1]"},
        {"nothing under the products", Json::dump(JSONValue::array({{{"modulePath", "/elsewhere/x"}}}))},
        {"no frozen copy", Json::dump(JSONValue::array({{{"modulePath", products + "/Z.swiftmodule"}}}))},
    };
    // Direct calls write to a folder of their own, badmaps, which nothing else creates. Its
    // absence after the loop shows that a rejected map leaves not even an empty folder behind. The
    // rewrite must then hand the original flag and path on, so the compile still has a map.
    for (const auto& b : bad) {
        auto path = write(s.folder + "/bad.json", b.text);
        EXPECT_FALSE(RebuildSupport::frozenModuleMap(path, {products}, copy, s.folder + "/badmaps")) << b.what;
        EXPECT_EQ(rewrite({"-explicit-swift-module-map-file", path}), (Args{"-explicit-swift-module-map-file", path}))
            << b.what;
    }
    EXPECT_FALSE(Files::exists(s.folder + "/badmaps"));
}

TEST(DriverJobs, ACompileCollidingWithSavesRunsAtMostThreeTimes) {
    TestSession s("Retry");
    std::vector<double> slept;
    // The pause is recorded instead of slept, which keeps the test fast and lets it check the
    // length of each pause.
    s->rebuildTimings.sleep = [&](double secs) { slept.push_back(secs); };
    const std::string modified = "error: file 'a.swift' was modified during the build";
    // Each case scripts the results of successive runs, then gives the expected runs and final
    // status. In the fourth, three collisions use up the three runs, so the success waiting in
    // fourth place isn't reached and status 1 stands. In the last, the second run fails for
    // another reason, and such an error isn't retried.
    struct Case {
        std::vector<RebuildSupport::StepResult> results;
        int runs;
        int status;
    } cases[] = {
        {{{0, ""}}, 1, 0},
        {{{1, "error: x"}}, 1, 1},
        {{{1, modified}, {0, ""}}, 2, 0},
        {{{1, modified}, {1, modified}, {1, modified}, {0, ""}}, 3, 1},
        {{{1, modified}, {1, "error: other"}}, 2, 1},
    };
    for (const auto& c : cases) {
        slept.clear();
        int runs = 0, notices = 0;
        // The first function hands out the next scripted result, the second is called once for
        // each repeat. Three runs therefore mean two notices and two pauses of 0.3 s.
        auto r = s->driverJobs().runRetrying([&] { return c.results[size_t(runs++)]; }, [&] { ++notices; });
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(notices, c.runs - 1);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(slept, std::vector<double>(size_t(c.runs - 1), 0.3));
    }
}

TEST(DriverJobs, TheEarlierFailingJobDecidesTheLevel) {
    // Jobs are looked at in list order and the first failed one decides, even if a later one has a
    // clearer error. Real compiler errors are passed on whole with kind compile. Messages about
    // files that can't be opened or found become the stale file list, and other output is quoted
    // up to 300 characters: 400 letters are cut to 300, and 299 letters plus two of two bytes keep
    // one of those two.
    struct Case {
        std::vector<RebuildSupport::DriverJob> jobs;
        std::string error;
        bool compile;
    } cases[] = {
        {{job("A"), job("B")}, "", false},
        {{job("A", 1, "x.swift: error: first"), job("B", 1, "compiler crashed")}, "x.swift: error: first", true},
        {{job("A", 1, "compiler crashed"), job("B", 1, "x.swift: error: second")}, "compile of A failed: compiler crashed",
         false},
        {{job("A"), job("B", 1, "error: error opening input file 'x'")}, "the build's file list is stale", false},
        {{job("A", 1, "<unknown>: no such file")}, "the build's file list is stale", false},
        {{job("A", 1, std::string(400, 'z'))}, "compile of A failed: " + std::string(300, 'z'), false},
        // cut by characters: a two-byte letter at the cut stays whole
        {{job("A", 1, std::string(299, 'z') + "\xC3\xA9\xC3\xA9")}, "compile of A failed: " + std::string(299, 'z') + "\xC3\xA9",
         false},
    };
    for (const auto& c : cases) {
        // These start values are also the expectation for a level without failures, where nothing
        // is thrown. An exception of another type isn't caught here and fails the test.
        std::string got;
        bool compile = false;
        try {
            RebuildSupport::throwLevelFailure(c.jobs);
        } catch (const FastRebuildError& e) {
            got = e.what();
            compile = e.kind == FastRebuildError::Kind::compile;
        }
        EXPECT_EQ(got, c.error);
        EXPECT_EQ(compile, c.compile) << c.error;
    }
    // A job that could not start decides with its own error, before later compile failures.
    auto failed = job("A");
    // The job's status is still 0 here, so the stored exception has to be checked apart from the
    // status; otherwise this job would pass as a success and B's error would be reported.
    failed.error = std::make_exception_ptr(std::runtime_error("could not start swiftc"));
    EXPECT_EQ(testkit::errorOf([&] { RebuildSupport::throwLevelFailure({failed, job("B", 1, "error: x")}); }), "could not start swiftc");
}

TEST(DriverJobs, ALevelRunsItsJobsSideBySideAndTimesThemInListOrder) {
    TestSession s("Level");
    std::vector<std::string> events;
    s->setOnEvent([&](const Session::Event& e) { events.push_back(e.text); });
    std::vector<RebuildSupport::DriverJob> jobs{job("A"), job("B"), job("C")};
    // Atomic because the jobs of a level run side by side on different threads.
    std::atomic<int> ran{0};
    s->driverJobs().runLevel(jobs, [&](RebuildSupport::DriverJob& j) {
        ++ran;
        // An exception thrown by one job must not leave runLevel or stop the others. It is kept in
        // that job's error, where throwLevelFailure can find it later.
        if (j.m.moduleName == "B") throw std::runtime_error("no driver");
        // Each call writes to its own element of the list, so the results can be read without a
        // lock once runLevel has returned.
        j.r = {0, "done " + j.m.moduleName};
    });
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(jobs[0].r.output, "done A");
    EXPECT_EQ(jobs[2].r.output, "done C");
    EXPECT_TRUE(jobs[1].error);
    // B is timed as well although it threw. The entries follow the list, not the order in which
    // the jobs happened to finish.
    ASSERT_EQ(s->stepLog().entries().size(), 3u);
    EXPECT_EQ(s->stepLog().entries()[0].name, "compile A");
    EXPECT_EQ(s->stepLog().entries()[2].name, "compile C");
    EXPECT_EQ(events, (std::vector<std::string>{"compiling A, B, C…"}));

    // Cancelling the build handle makes the next level throw instead of returning with its jobs
    // undone, so the caller can't take the level for a finished one.
    s->buildHandle->cancel();
    EXPECT_EQ(testkit::errorOf([&] { s->driverJobs().runLevel(jobs, [](RebuildSupport::DriverJob&) {}); }), "the session stopped");
}

TEST(DriverJobs, ImportsSearchPathsAndModulePath) {
    std::map<std::string, std::set<std::string>> graph{{"App", {"B"}}, {"B", {"A"}}, {"C", {}}};
    // operator[] adds an empty set for a name the graph doesn't hold, so a module without an
    // entry, such as Z, simply has no imports.
    RebuildSupport::ImportsOf imports = [&](const std::string& n) { return graph[n]; };
    // The list is the order of compilation, and what counts is a module further on that imports
    // the given one. A stands before B, which imports it. App is last, so nothing after it can
    // need it, and Z isn't in the list at all.
    std::vector<std::string> order{"A", "C", "B", "App"};
    EXPECT_TRUE(RebuildSupport::importedLater("A", order, imports));   // through B
    EXPECT_FALSE(RebuildSupport::importedLater("C", order, imports));
    EXPECT_FALSE(RebuildSupport::importedLater("App", order, imports));
    EXPECT_FALSE(RebuildSupport::importedLater("Z", order, imports));

    // The last -I has no value and is dropped. In the same way, an -emit-module-path without a
    // value gives no path, and of two such flags the first wins.
    EXPECT_EQ(RebuildSupport::searchPathsOf({"-I", "/a", "-c", "-I", "/b", "-I"}), (Args{"/a", "/b"}));
    EXPECT_EQ(RebuildSupport::emittedModulePath({"-emit-module-path", "/m", "-emit-module-path", "/n"}), "/m");
    EXPECT_EQ(RebuildSupport::emittedModulePath({"-c", "-emit-module-path"}), std::nullopt);
    EXPECT_EQ(RebuildSupport::emittedModulePath({"-c"}), std::nullopt);
}

TEST(QuietSaves, WaitsForSavesToStopUpToTheLimit) {
    ClockScope scope;
    TestSession s("Quiet");
    std::vector<std::string> events;
    s->setOnEvent([&](const Session::Event& e) { events.push_back(e.text); });
    auto save = [&] {
        s->changes().setLastChangeDate(scope.clock->date());
    };
    // A save every 0.5 s: the wait runs to the limit (one poll beyond at most) and says so.
    double sinceSave = 0;
    // Sleeping moves the manual clock, so the wait runs through its polls at once. A save is made
    // whenever 0.5 s have added up; the 1e-9 allows for the rounding of summed doubles, which can
    // end just short of 0.5.
    s->rebuildTimings.sleep = [&](double secs) {
        scope.clock->advance(secs);
        sinceSave += secs;
        if (sinceSave >= 0.5 - 1e-9) {
            sinceSave = 0;
            save();
        }
    };
    save();
    auto start = scope.clock->now();
    s->waitForQuietSaves(3.0);
    double waited = std::chrono::duration<double>(scope.clock->now() - start).count();
    EXPECT_GE(waited, 3.0 - 1e-9);
    // The limit is checked between polls, so the wait can end at the limit or one poll after it.
    // The message may therefore name 3.0 s or 3.2 s.
    EXPECT_LE(waited, 3.2 + 1e-9);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0] == "waited 3.0s for the edits to stop before rebuilding" ||
                events[0] == "waited 3.2s for the edits to stop before rebuilding")
        << events[0];

    // Quiet for a second already: back at once, nothing said; a limit of 0 never waits.
    events.clear();
    scope.clock->advance(1.0);
    start = scope.clock->now();
    s->waitForQuietSaves(3.0);
    // This save is as recent as can be, so it is the limit of 0 that makes the next call return at
    // once, not a quiet period.
    save();
    s->waitForQuietSaves(0);
    // After the one-second advance, the clock can move only through the replaced sleep. An
    // unchanged time therefore shows that neither call slept.
    EXPECT_EQ(scope.clock->now(), start);
    EXPECT_TRUE(events.empty());
}

TEST(QuietSaves, AHoldIsAppliedOnlyWithoutALaterSave) {
    using Date = Session::Date;
    Date saved = Date{} + std::chrono::hours(1000);
    // What is compared is the hold's last field, its latest save, with the save the check was made
    // for. Equal or one second earlier means nothing was saved since, so the hold applies. One
    // second later means the edits went on and this check is out of date. Without a hold there is
    // nothing to apply.
    struct Case {
        std::optional<Session::Held> held;
        bool applies;
    } cases[] = {
        {std::nullopt, false},
        {Session::Held{saved, {"a.swift", "b.swift"}, saved}, true},
        {Session::Held{saved, {"a.swift"}, saved - std::chrono::seconds(1)}, true},
        {Session::Held{saved, {"a.swift"}, saved + std::chrono::seconds(1)}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(RebuildSupport::holdIsForgotten(c.held, saved), c.applies);

    TestSession s("Hold");
    std::vector<std::string> events;
    int applied = 0;
    s->setOnEvent([&](const Session::Event& e) { events.push_back(e.text); });
    // The hook takes the place of applying the hold and counts the calls, so no reload is started.
    s->hooks.applyHeld = [&](bool, std::optional<bool>) { ++applied; };
    s->setHeld(Session::Held{saved, {"a.swift", "b.swift"}, saved});
    // Drops whatever setting the hold may have reported, so that the comparison below sees just
    // the message of the check.
    events.clear();
    Session::holdCheck(s.session, saved);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"a hold of 2 file(s) went 5 minutes without a save; applying it"}));
    // The date passed is now 5 s before the hold's latest save, as when a check was set up and
    // another save followed it. The count must stay at 1.
    Session::holdCheck(s.session, saved - std::chrono::seconds(5));  // a later save came
    EXPECT_EQ(applied, 1);
    // The check takes a weak handle, so one that is still pending doesn't keep a session alive.
    // With an empty handle it must return without touching anything.
    Session::holdCheck(std::weak_ptr<Session>{}, saved);  // the session is gone
    EXPECT_EQ(applied, 1);
}

namespace {

// Sets no more than planning needs, a name and the source files. The driver arguments and the
// compiler path stay empty; tests that get as far as a compile fill them in themselves.
ModuleCompileInfo module(const std::string& name, std::vector<std::string> sources = {}) {
    ModuleCompileInfo m;
    m.moduleName = name;
    m.sourceFiles = std::move(sources);
    return m;
}

// Reduces modules to their names, so that an order can be compared and printed in one line.
std::vector<std::string> names(const std::vector<ModuleCompileInfo>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.moduleName);
    return out;
}

}  // namespace

TEST(CompileAhead, CandidatesAndTheirOrder) {
    // App imports B imports A; C stands alone; X and Y import each other.
    std::map<std::string, std::set<std::string>> graph{{"App", {"B", "C"}}, {"B", {"A"}}, {"X", {"Y"}}, {"Y", {"X"}}};
    RebuildSupport::ImportsOf imports = [&](const std::string& n) { return graph[n]; };
    std::vector<ModuleCompileInfo> mods{module("App", {"/app.swift"}), module("B", {"/b.swift"}),
                                        module("A", {"/a.swift"}), module("C", {"/c.swift"}),
                                        module("X", {"/x.swift"}), module("Y", {"/y.swift"})};
    // Sources that belong to a module although its recorded list doesn't name them. C's own list
    // has just /c.swift, so a change to /new.swift finds C through this table alone.
    std::map<std::string, std::vector<std::string>> adopted{{"C", {"/new.swift"}}};
    // Without frozen interfaces, B is left out while A, which it imports, is waiting too. With
    // them, the modules that import a changed one are added as well: A brings in B, and B brings
    // in App. Imports come before their importers, and modules that don't depend on each other
    // keep the order of the recorded list, hence A, C, B, App.
    struct Case {
        std::set<std::string> files;
        bool frozen;
        std::vector<std::string> order;
    } cases[] = {
        {{"/a.swift", "/b.swift"}, false, {"A"}},
        {{"/a.swift", "/b.swift"}, true, {"A", "B", "App"}},
        {{"/new.swift"}, false, {"C"}},  // an adopted file counts for its module
        {{"/new.swift", "/a.swift"}, true, {"A", "C", "B", "App"}},
        {{"/y.swift", "/x.swift"}, true, {"X", "Y"}},  // a cycle starts at its first module
        {{"/elsewhere.swift"}, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(RebuildSupport::aheadPlan(mods, c.files, adopted, c.frozen, imports).order), c.order);
}

TEST(CompileAhead, AnEarlierResultStandsInOnlyWhileItStillHolds) {
    TestSession s("Good");
    auto src = write(s.folder + "/A/a.swift", "let a = 1\n");
    auto m = module("A", {src});
    auto now = std::chrono::system_clock::now();
    // An hour ahead of the source's modification time, so a record with this start counts as newer
    // than the file without any waiting or changing of file times.
    auto later = now + std::chrono::hours(1);
    const Args line{"-c", src};
    // The records are shared with the thread of a running pass, so they are written under their
    // lock here too.
    auto set = [&](const std::string& name, RebuildSupport::AheadRecord r) {
        std::lock_guard<std::mutex> lock(s->ahead().lock);
        s->ahead().done[name] = std::move(r);
    };
    // After the module and its driver line come the adopted files, the upstream modules, and the
    // two sets that make an upstream module acceptable. A record must exist before any of them
    // matters.
    EXPECT_FALSE(s->compilingAhead().stillGood(m, line, {}, {}, {}, {}));  // no record
    set("A", {later, later, true, line, false});
    EXPECT_TRUE(s->compilingAhead().stillGood(m, line, {}, {}, {}, {}));
    EXPECT_FALSE(s->compilingAhead().stillGood(m, {"-c"}, {}, {}, {}, {}));                   // another line
    EXPECT_FALSE(s->compilingAhead().stillGood(m, line, {}, {"U"}, {}, {}));                 // upstream neither unchanged nor taken
    EXPECT_TRUE(s->compilingAhead().stillGood(m, line, {}, {"U"}, {"U"}, {}));
    EXPECT_TRUE(s->compilingAhead().stillGood(m, line, {}, {"U"}, {}, {"U"}));
    set("U", {later, later + std::chrono::seconds(1), true, {}, true});       // ended after A started
    // U is in the accepted set as in the check before, but its record now ends one second after
    // A's start. A may have read U's earlier interface, so its result can't be reused.
    EXPECT_FALSE(s->compilingAhead().stillGood(m, line, {}, {"U"}, {"U"}, {}));
    auto fresh = write(s.folder + "/A/new.swift", "");
    set("A", {now - std::chrono::hours(1), now, true, line, false});           // sources saved since
    // a.swift was written moments ago and this record started an hour earlier, so the compile
    // can't have seen the current text.
    EXPECT_FALSE(s->compilingAhead().stillGood(m, line, {}, {}, {}, {}));
    set("A", {later, later, true, line, false});
    EXPECT_TRUE(s->compilingAhead().stillGood(m, line, {s.folder + "/missing.swift"}, {}, {}, {}));  // unreadable: old
    set("A", {later, later, false, line, false});
    // new.swift is older than a start one hour ahead, so it isn't what rejects the record. The
    // flag is: a compile that failed can't stand in for one.
    EXPECT_FALSE(s->compilingAhead().stillGood(m, line, {fresh}, {}, {}, {}));
}

namespace {

/// A session with modules A and B (no imports between them), each with a driver line, waiting for
/// a rebuild of both.
void prepareAhead(TestSession& s) {
    std::vector<ModuleCompileInfo> mods;
    for (std::string name : {"A", "B"}) {
        auto src = write(s.folder + "/" + name + "/" + name + ".swift", "let x = 1\n");
        // The output file map ties the source to its object file. The object itself isn't created.
        auto map = write(s.folder + "/build/" + name + "-map.json",
                         Json::dump(JSONValue{{src, {{"object", s.folder + "/build/" + name + ".o"}}}}));
        auto m = module(name, {src});
        // The module name is an argument of its own, which is how a replaced runner can tell A's
        // compile from B's.
        m.driverArgs = {"-module-name", name, src, "-output-file-map", map};
        // Running this as the compiler would fail, so a good result in these tests has to come
        // from the replaced runner.
        m.swiftc = "/usr/bin/false";
        mods.push_back(m);
    }
    s->setModules(mods);
    s->records().links.push_back({});
    Session::PendingRebuild pending;
    // Both files wait for the rebuild from the start, so one pass has two modules to compile, A
    // and then B.
    for (const auto& m : mods) pending.byFile[m.sourceFiles[0]] = {"changed"};
    s->setPendingRebuild(pending);
}

}  // namespace

TEST(CompileAhead, CallsDuringAPassGiveOneMoreAndAFailureStopsIt) {
    TestSession s("Ahead");
    prepareAhead(s);
    std::vector<std::string> events;
    // Events also arrive from the thread of the pass, so each access to the list takes this lock.
    std::mutex eventsLock;
    s->setOnEvent([&](const Session::Event& e) {
        std::lock_guard<std::mutex> lock(eventsLock);
        events.push_back(e.text);
    });

    // Turned off by the variable, even empty.
    ::setenv("PEVRA_NO_COMPILE_AHEAD", "", 1);
    s->compileAhead();
    ::unsetenv("PEVRA_NO_COMPILE_AHEAD");
    EXPECT_EQ(s->compilingAhead().passes.load(), 0);

    std::mutex gate;
    // Taken before the pass starts, so the first compile blocks in the runner and the pass stays
    // in the middle for as long as the test needs.
    std::unique_lock<std::mutex> held(gate);
    std::atomic<int> compiles{0};
    std::atomic<bool> failA{false};
    s->compilingAhead().runner = [&](const std::string&, const Args& args, const std::string&) {
        // Counted before waiting at the gate, so the test can see that a compile has begun while
        // it is still blocked.
        ++compiles;
        std::lock_guard<std::mutex> wait(gate);
        bool a = std::find(args.begin(), args.end(), "A") != args.end();
        return RebuildSupport::StepResult{a && failA ? 1 : 0, ""};
    };
    s->workQueue->async([&] { s->compileAhead(); });
    ASSERT_TRUE(eventually([&] { return compiles.load() == 1; }));
    // Two requests while the pass runs: one more pass, not two.
    std::atomic<int> asked{0};
    // Both requests are made in one block, and asked is raised after them. Once it reads 1, both
    // have been made while the gate was still closed, so they can't have slipped in after the
    // pass.
    s->workQueue->async([&] {
        s->compileAhead();
        s->compileAhead();
        ++asked;
    });
    ASSERT_TRUE(eventually([&] { return asked.load() == 1; }));
    EXPECT_EQ(s->compilingAhead().passes.load(), 1);
    // From here the first pass finishes A and goes on to B. The request it remembered then gives
    // the second pass.
    held.unlock();
    ASSERT_TRUE(eventually([&] { return s->compilingAhead().passes.load() == 2; }));
    // passes goes up when a pass starts, as the value of 1 during the blocked compile shows.
    // Waiting for the group is what makes sure the work is over before the counts are read.
    ASSERT_TRUE(s->compilingAhead().group.wait(60));
    EXPECT_EQ(compiles.load(), 2);  // the second pass reused both results
    {
        std::lock_guard<std::mutex> lock(eventsLock);
        // The text goes on with a time that varies, so only its beginning is compared. A count of
        // 1 also shows that the second pass didn't report the reused result again.
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](auto& e) { return e.rfind("compiled A ahead while the rebuild waits (", 0) == 0; }),
                  1);
    }

    // A failing: the pass ends there and B gets neither a compile nor a record.
    {
        std::lock_guard<std::mutex> lock(s->ahead().lock);
        // Without this the next pass would take A's good result from before and not compile it, so
        // the failure below would not occur.
        s->ahead().done.clear();
    }
    failA = true;
    compiles = 0;
    s->workQueue->async([&] { s->compileAhead(); });
    ASSERT_TRUE(eventually([&] { return s->compilingAhead().passes.load() == 3; }));
    ASSERT_TRUE(s->compilingAhead().group.wait(60));
    EXPECT_EQ(compiles.load(), 1);
    {
        std::lock_guard<std::mutex> lock(s->ahead().lock);
        // Checked before the lookup in the next line, because operator[] would add an empty record
        // for a missing name.
        ASSERT_EQ(s->ahead().done.count("A"), 1u);
        EXPECT_FALSE(s->ahead().done["A"].ok);
        EXPECT_EQ(s->ahead().done.count("B"), 0u);
    }
    std::lock_guard<std::mutex> lock(eventsLock);
    EXPECT_EQ(events.back(), "A didn't compile ahead yet (the change may not be complete); the rebuild compiles it");
}

// The pass holds the session only while it compiles: let go of meanwhile, it ends with that compile,
// on its own thread, and the next module is never compiled.
TEST(CompileAhead, ASessionLetGoOfMidPassEndsWithTheRunningCompile) {
    TestSession s("Ahead");
    prepareAhead(s);
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<int> compiles{0};
    s->compilingAhead().runner = [&](const std::string&, const Args&, const std::string&) {
        ++compiles;
        std::lock_guard<std::mutex> wait(gate);
        return RebuildSupport::StepResult{0, ""};
    };
    // The queued block gets a plain pointer, so it doesn't keep the session alive itself. A shared
    // handle in it would blur who holds the session later on.
    Session* raw = s.session.get();
    s->workQueue->async([raw] { raw->compileAhead(); });
    ASSERT_TRUE(eventually([&] { return compiles.load() == 1; }));

    // The test's own handle goes; a fresh session takes its place for the fixture's teardown.
    std::shared_ptr<Session> owned =
        std::exchange(s.session, Session::create(Session::Config(s.folder, std::nullopt, std::nullopt, "/r.so")));
    std::weak_ptr<Session> weak = owned;
    // An empty block run with sync returns when the blocks queued before it are done. It has to
    // come before the handle is dropped, because the queued call uses the plain pointer.
    raw->workQueue->sync([] {});  // the queue is done starting the pass
    owned.reset();
    // The compile is still blocked at the gate, so the pass's own handle is the one left.
    EXPECT_FALSE(weak.expired());  // the running compile holds it
    held.unlock();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    // B was waiting for a rebuild too, so a pass that went on after A would have raised this to 2.
    EXPECT_EQ(compiles.load(), 1);
}

TEST(DriverJobs, PreparedJobsWaitingDriversAndTheirResults) {
    TestSession s("Jobs");
    std::vector<std::string> events;
    s->setOnEvent([&](const Session::Event& e) { events.push_back(e.text); });
    auto src = write(s.folder + "/A/a.swift", "let a = 1\n");
    auto obj = write(s.folder + "/build/a.o", "o");
    auto map = write(s.folder + "/build/A-map.json", Json::dump(JSONValue{{src, {{"object", obj}}}}));
    // A compiler that succeeds once a file was "modified during the build" twice.
    auto counter = s.folder + "/count";
    // The script adds a line to the counter file on each run. Runs one and two find fewer than
    // three lines, print the collision message and exit with 1. The third finds three and exits
    // with 0, which is exactly the last run the retry allows.
    auto swiftc = write(s.folder + "/swiftc", "#!/bin/sh\necho x >> " + counter +
                                                  "\n[ $(wc -l < " + counter + ") -ge 3 ] && exit 0\n"
                                                  "echo 'error: a.swift was modified during the build'; exit 1\n");
    ::chmod(swiftc.c_str(), 0755);
    auto m = module("A", {src});
    m.driverArgs = {"-module-name", "A", src, "-output-file-map", map};
    m.swiftc = swiftc;
    std::map<std::string, std::set<std::string>> graph{{"App", {"A"}}};
    RebuildSupport::ImportsOf imports = [&](const std::string& n) { return graph[n]; };

    ::setenv("PEVRA_NO_DRIVER_RECORDS", "", 1);
    ::setenv("PEVRA_DRIVERS_WAIT", "1", 1);
    // The records variable is set just for this call, while the one for waiting stays set until
    // the level has run and early runs have been dealt with.
    auto job = s->driverJobs().prepareJob(m, {}, {}, {}, {"A", "App"}, imports, false);
    ::unsetenv("PEVRA_NO_DRIVER_RECORDS");
    EXPECT_TRUE(s->driverJobs().carriedRecords.empty());
    // App comes after A in the given order and imports it, so A's interface is needed later in the
    // same rebuild.
    EXPECT_TRUE(job.importedLater);
    EXPECT_EQ(job.swiftc, swiftc);
    // The objects are looked up in the output file map by source path, not guessed from the name
    // of the source.
    EXPECT_EQ(job.objects, (Args{obj}));

    s->rebuildTimings.sleep = [](double) {};
    std::vector<RebuildSupport::DriverJob> jobs{job};
    // Here the real compileJob starts the script as a process, so the retry is tested through the
    // whole path and not with scripted results.
    s->driverJobs().runLevel(jobs, [&](RebuildSupport::DriverJob& j) { s->driverJobs().compileJob(j); });
    s->driverJobs().leaveEarlyRuns(jobs);
    ::unsetenv("PEVRA_DRIVERS_WAIT");
    EXPECT_EQ(jobs[0].r.status, 0);  // the third run
    // As the drivers were to be waited for, no run may be left to finish later, neither on the job
    // nor among the session's pending ones.
    EXPECT_FALSE(jobs[0].early);
    EXPECT_TRUE(s->drivers().pending.empty());
    EXPECT_EQ(std::count(events.begin(), events.end(), "  a file changed while A compiled; compiling it again"), 2);

    // Compiled only for its imports and its objects no newer: nothing to recompile, unchanged.
    events.clear();
    RebuildSupport::LevelResults results;
    jobs[0].ms = 1250;
    // Taken after the compile, so the objects can't be newer than this time. That is how a run
    // which rebuilt nothing is recognised.
    jobs[0].before = RebuildSupport::newestModification(jobs[0].objects);
    // The empty set says that none of A's own files changed. Together with the unchanged objects
    // this puts A among the unchanged modules, and no link step is looked for.
    s->driverJobs().handleLevelResults(jobs, {}, "App", results);
    EXPECT_EQ(results.unchanged, (std::set<std::string>{"A"}));
    EXPECT_TRUE(results.recompiled.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"  A: 1.2s (nothing to recompile)"}));

    // Touched: recompiled, and a module other than the app needs its own link step.
    EXPECT_EQ(testkit::errorOf([&] { s->driverJobs().handleLevelResults(jobs, {"A"}, "App", results); }), "no link step recorded for A");
}

TEST(DriverJobs, JobMessages) {
    auto j = job("A");
    j.ms = 2345;
    EXPECT_EQ(RebuildSupport::jobMessage(j, true, false), "  A: 2.3s");
    // The first flag says whether the module's own files changed, the second whether its interface
    // stayed the same. For a module that wasn't touched, the next line has the other wording.
    EXPECT_EQ(RebuildSupport::jobMessage(j, true, true), "  A: 2.3s (interface unchanged)");
    EXPECT_EQ(RebuildSupport::jobMessage(j, false, true), "  A: 2.3s (nothing to recompile)");
    // A run set here means the compile is done while its driver still works on the interface. That
    // wording wins over "interface unchanged", which the same two flags gave above.
    j.early = std::make_shared<DriverRun>("/bin/true", Args{}, "", std::map<std::string, std::string>{});
    EXPECT_EQ(RebuildSupport::jobMessage(j, true, true), "  A: 2.3s (compiled; its interface finishes in the background)");
}

TEST(RebuildRecord, DetailStepsAndFiles) {
    using Steps = std::vector<Session::ReloadRecord::Step>;
    // A single step gets neither a slowest step nor a list, since it would only repeat the total.
    // With two steps of 1500 ms the first one is named, and 340 ms is shown as 0.3s.
    struct Case {
        bool direct;
        std::vector<std::string> carried;
        std::optional<std::string> returned;
        Steps steps;
        std::string detail;
        std::optional<std::string> stepsText;
    } cases[] = {
        {true, {}, std::nullopt, {{"xcodebuild", 900}}, "rebuilt directly and relaunched (why)", std::nullopt},
        {false, {"A", "B"}, "it was on its first screen", {{"compile A", 1500}, {"link App", 1500}},
         "rebuilt and relaunched (why); A, B went on incrementally from xcodebuild's build; it was on its first "
         "screen; slowest step: compile A 1.5s",
         "rebuild steps: compile A 1500ms, link App 1500ms; slowest: compile A 1.5s"},  // ties: the earlier
        {true, {}, std::nullopt, {{"compile App", 20}, {"link App", 340}},
         "rebuilt directly and relaunched (why); slowest step: link App 0.3s",
         "rebuild steps: compile App 20ms, link App 340ms; slowest: link App 0.3s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RebuildSupport::rebuildDetail(c.direct, "why", c.carried, c.returned, c.steps), c.detail);
        EXPECT_EQ(RebuildSupport::rebuildStepsText(c.steps), c.stepsText);
    }

    // Edits join the record's files once each, by canonical path, in order, first spelling kept.
    auto lower = [](const std::string& p) {
        std::string out = p;
        // The cast matters because tolower has undefined behaviour for negative values, which a
        // plain char can hold for bytes above 127.
        for (auto& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return out;
    };
    // Lower case plays the canonical path here. /p/a.swift equals the recorded /p/A.swift and is
    // dropped, /p/b.swift is new, /p/B.swift equals it and is dropped, and /p/c.swift is new.
    EXPECT_EQ(RebuildSupport::withEdits({"/p/A.swift"}, {"/p/b.swift", "/p/a.swift", "/p/B.swift", "/p/c.swift"}, lower),
              (Args{"/p/A.swift", "/p/b.swift", "/p/c.swift"}));
}

TEST(DirectRebuild, ModulesLevelsAndReasonsToGiveUp) {
    // App imports B imports A; C stands alone.
    std::map<std::string, std::set<std::string>> graph{{"App", {"B"}}, {"B", {"A"}}};
    RebuildSupport::ImportsOf imports = [&](const std::string& n) { return graph[n]; };
    std::vector<ModuleCompileInfo> mods{module("App", {"/app.swift"}), module("B", {"/b.swift"}),
                                        module("A", {"/a.swift"}), module("C", {"/c.swift"})};
    std::map<std::string, std::vector<std::string>> adopted{{"A", {"/a2.swift"}}};
    // C is the one module without a link step, which is what its case below needs.
    auto linked = [](const ModuleCompileInfo& m) { return m.moduleName != "C"; };
    auto levels = [](const RebuildSupport::RebuildPlan& p) {
        std::vector<std::vector<std::string>> out;
        for (const auto& l : p.levels) out.push_back(names(l));
        return out;
    };
    using Levels = std::vector<std::vector<std::string>>;
    // A change to A gives three levels, because B needs A's result and App needs B's. One file
    // without an owner makes the plan give up as a whole, even next to a file that has one. The
    // case of C shows that the link steps are checked after the levels are built: the reason is
    // set and the levels are filled all the same.
    struct Case {
        std::vector<std::string> files;
        bool hasLinks;
        std::optional<std::string> skip;
        Levels levels;
    } cases[] = {
        {{"/a.swift"}, true, std::nullopt, {{"A"}, {"B"}, {"App"}}},
        {{"/app.swift"}, true, std::nullopt, {{"App"}}},
        {{"/a2.swift"}, true, std::nullopt, {{"A"}, {"B"}, {"App"}}},  // an adopted file
        {{"/a.swift"}, false, "no link steps recorded yet", {}},
        {{"/x.swift"}, true, "no module owns the changed files", {}},
        {{"/a.swift", "/x.swift"}, true, "a changed file is outside the recorded modules", {}},
        {{"/c.swift"}, true, "no link step recorded for C yet", {{"C"}}},
    };
    for (const auto& c : cases) {
        auto plan = RebuildSupport::rebuildPlan(mods, c.files, adopted, c.hasLinks, "App", imports, linked);
        EXPECT_EQ(plan.skip, c.skip) << c.files[0];
        EXPECT_EQ(levels(plan), c.levels) << c.files[0];
    }

    EXPECT_EQ(RebuildSupport::rebuildOkMessage(2.34, 3, 2, 3, {}), "direct rebuild ok in 2.3s (3 module(s), 2 of 3 link step(s))");
    EXPECT_EQ(RebuildSupport::rebuildOkMessage(1, 2, 1, 2, {"A"}),
              "direct rebuild ok in 1.0s (2 module(s), 1 of 2 link step(s)); A finishing its interface in the background");
    EXPECT_EQ(RebuildSupport::rebuildOkMessage(1, 2, 1, 2, {"A", "B"}),
              "direct rebuild ok in 1.0s (2 module(s), 1 of 2 link step(s)); A, B finishing their interfaces in the "
              "background");
}

TEST(DirectRebuild, GivesUpBeforeTouchingTheBuildWithItsReason) {
    // No case records any modules, so the last reason would fit all four. Getting the other three
    // shows the order of the checks: settings first, then the kinds of files, then the link steps
    // and finally the owner of the files.
    struct Case {
        std::string name;
        bool settings;
        bool links;
        std::vector<std::string> files;
        std::string said;
    } cases[] = {
        {"no settings", false, true, {"A.swift"}, "direct rebuild skipped: no build settings yet"},
        {"a json file no step copies", true, true, {"A.swift", "data.json"}, "direct rebuild skipped: a non-Swift file changed"},
        {"nothing recorded to link", true, false, {"A.swift"}, "direct rebuild skipped: no link steps recorded yet"},
        {"no module", true, true, {"A.swift"}, "direct rebuild skipped: no module owns the changed files"},
    };
    for (const auto& c : cases) {
        TestSession s;
        std::vector<std::string> said;
        s->setOnEvent([&](const Session::Event& e) { said.push_back(e.text); });
        if (c.settings) {
            AppBuildSettings b;
            b.targetName = "App";
            b.productPath = s.folder + "/App.app";
            s->setSettings(b);
        }
        if (c.links) s->records().links.push_back({s.folder + "/App.app/App", s.folder, "/bin/true", {}, 0});
        // The stamp stands for the state of the last build. It must still exist afterwards,
        // because giving up may not make the build look unfinished.
        Files::writeAtomically(s->stateDir() + "/build-stamp", "1");
        std::vector<std::string> files;
        for (const auto& f : c.files) files.push_back(write(s.folder + "/" + f, "x"));
        EXPECT_FALSE(s->fastRebuildLocked(files)) << c.name;
        // The whole list is compared, so a second message would fail the case as much as a wrong
        // one.
        EXPECT_EQ(said, std::vector<std::string>{c.said}) << c.name;
        EXPECT_EQ(s->state(), Session::State::idle) << c.name;
        EXPECT_TRUE(Files::exists(s->stateDir() + "/build-stamp")) << c.name;
    }

    // After a stop nothing is attempted at all.
    TestSession s;
    s->stop(false);
    // A stopped session throws here instead of returning false, so a caller can't mistake it for a
    // skipped direct rebuild and go on to the next way of building.
    EXPECT_EQ(testkit::errorOf([&] { s->fastRebuildLocked({s.folder + "/A.swift"}); }), "the session stopped");
}

TEST(Relaunch, WaysBackAndLaunchNames) {
    // A reply can be used for the way back if it is an object whose steps are a non-empty array of
    // objects. The second case shows that neither the ok field nor any content in the steps is
    // required.
    struct Case {
        std::string reply;
        bool kept;
    } cases[] = {
        {R"({"ok":true,"steps":[{"kind":"tab","index":1}],"lost":false})", true},
        {R"({"steps":[{},{},{}]})", true},
        {R"({"ok":true,"steps":[]})", false},        // on the first screen
        {R"({"ok":true,"steps":[1,2]})", false},     // not steps the runtime wrote
        {R"({"ok":true,"steps":{"a":1}})", false},
        {R"({"ok":true})", false},
        {R"([{"kind":"tab"}])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(RebuildSupport::capturable(*Json::parse(c.reply)), c.kept) << c.reply;

    TestSession s;
    // Both limits fit a base of 10 plus 20 for each step: 10 + 3 * 20 = 70 and 10 + 20 = 30.
    EXPECT_EQ(s->restoreLimit(3), 70);
    EXPECT_EQ(s->restoreLimit(1), 30);
    // Not connected: a wanted return asks nothing and says so; an unwanted one says nothing.
    auto wanted = s->captureScreen(true);
    EXPECT_TRUE(wanted.asked);
    // asked without a path is how a return that was wanted but couldn't be prepared differs from
    // one that wasn't wanted, where asked is false.
    EXPECT_FALSE(wanted.path);
    EXPECT_FALSE(s->captureScreen(false).asked);
    EXPECT_FALSE(s->restoreScreen(*Json::parse(R"({"steps":[]})")));

    std::map<std::string, Session::LaunchImage> images;
    images["/p/One.swift"].names = {"b", "a"};
    images["/p/Two.swift"].names = {"a"};
    // The name "a" comes from two files and is listed once, and the result is sorted whatever
    // order the names were added in.
    EXPECT_EQ(RebuildSupport::launchNames(images), (Args{"a", "b"}));
}

TEST(RebuildRelaunch, AQueuedRebuildAfterStopClosesItsRecordFailed) {
    TestSession s;
    s->stop(false);
    s->rebuildAndRelaunch(std::nullopt);
    // The rebuild is queued work, so its record is complete only after the queue has run dry.
    s->waitForQuiet(60);
    auto history = s->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].outcome, Session::ReloadRecord::Outcome::failed);
    EXPECT_EQ(history[0].detail, "rebuild failed");
    EXPECT_EQ(history[0].reasons, Args{"requested"});
    EXPECT_EQ(history[0].diagnostics, std::optional<std::string>("the session stopped"));
    // The failure closes the record but must not move the session out of its stopped state.
    EXPECT_EQ(s->state(), Session::State::stopped);
}

TEST(DirectRebuild, ImportLines) {
    const char* text = "import UIKit\n"
                       "  @testable import Core.Sub\n"
                       "@_implementationOnly @preconcurrency import\tNet\n"
                       "import struct Models.Item\n"
                       "// import Commented\n"
                       "let important = 1\n"
                       "#if canImport(Extra)\nimport Extra\n#endif\n";
    // Attributes and a kind such as struct are skipped, and a submodule counts as its first part,
    // so Core.Sub gives Core. A comment and a word that merely begins with import give nothing. An
    // import inside #if counts without looking at the condition, which can add a dependency but
    // not miss one.
    EXPECT_EQ(ModuleImports::importedNames(text), (std::set<std::string>{"UIKit", "Core", "Net", "Models", "Extra"}));
}

TEST(Relaunch, TheWayBackGoesToTheRuntimeAsItCameAndIsReportedAsItWent) {
    TestSession s;
    std::mutex eventsLock;
    std::vector<Session::Event> events;
    s->setOnEvent([&](const Session::Event& e) {
        std::lock_guard<std::mutex> hold(eventsLock);
        events.push_back(e);
    });
    s->launcher().startLink();
    auto peer = std::make_unique<testkit::Peer>(s->link->port());
    // The peer has to introduce itself with a token of this link before the session reports it as
    // connected.
    peer->hello(s->link->newToken());
    // The link says connected before the session has told its own "connected": wait for that, so it
    // does not land among a case's events.
    ASSERT_TRUE(testkit::eventually([&] {
        std::lock_guard<std::mutex> hold(eventsLock);
        for (const auto& e : events)
            if (e.text.rfind("app runtime connected", 0) == 0) return true;
        return false;
    }));

    // One step is found by identifier and the others by label. The mix shows that steps are passed
    // on as they came, not rebuilt from known fields.
    const auto steps = *Json::parse(R"([{"label":"Controls"},{"label":"Detail"},{"identifier":"row.3"}])");
    // A lost way adds its remark to the returned text but not to the event. In the third case the
    // path is used although its reply has no ok, while a restore reply with a string for ok and a
    // number for detail counts as no answer.
    struct Case {
        std::string name;
        JSONValue path;     // the "nav_path" reply, without its id
        JSONValue restore;  // the "nav_restore" reply; null: none is expected
        std::optional<std::string> returned;
        std::string event;
    } cases[] = {
        {"back", {{"ok", true}, {"steps", steps}, {"lost", false}}, {{"ok", true}, {"detail", "back on Detail"}},
         "back on Detail", "info back on Detail"},
        {"stopped, and the app had moved on", {{"ok", true}, {"steps", steps}, {"lost", true}},
         {{"ok", false}, {"detail", "stopped at step 2"}},
         "stopped at step 2 (it had moved on by itself after that, so that's as far as the way is known)",
         "warning couldn't return to the screen: stopped at step 2"},
        {"an answer of the wrong shape", {{"steps", steps}}, {{"ok", "yes"}, {"detail", 3}}, "the app didn't answer",
         "warning couldn't return to the screen: the app didn't answer"},
        {"no steps", {{"ok", true}, {"steps", JSONValue::array()}}, nullptr, "it was on its first screen", ""},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> hold(eventsLock);
            events.clear();
        }
        s->stepLog().clear();
        std::vector<JSONValue> asked;
        // Plays the app on a thread of its own, because captureScreen and returnAfterRebuild wait
        // for replies on this one.
        std::thread app([&] {
            for (const JSONValue* reply : {&c.path, &c.restore}) {
                // With no restore expected the thread must not read again: it would wait for a
                // request that doesn't come, and the join below would wait with it.
                if (reply->is_null()) break;
                auto request = peer->readMessage();
                if (!request) return;
                asked.push_back(*request);
                JSONValue answer = *reply;
                // Each answer carries the id of its request, which ties it to the call that is
                // waiting.
                answer["id"] = (*request)["id"];
                peer->write(answer.dump() + "\n");
            }
        });
        auto capture = s->captureScreen(true);
        auto returned = s->returnAfterRebuild(capture);
        // asked is filled by the other thread without a lock, so it may be read only after this
        // join.
        app.join();
        EXPECT_EQ(returned, c.returned) << c.name;
        ASSERT_GE(asked.size(), 1u) << c.name;
        EXPECT_EQ(asked[0]["cmd"], "nav_path") << c.name;
        if (!c.restore.is_null()) {
            ASSERT_EQ(asked.size(), 2u) << c.name;
            EXPECT_EQ(asked[1]["cmd"], "nav_restore") << c.name;
            EXPECT_EQ(asked[1]["steps"], steps) << c.name;
            // The way back is timed as a step of the rebuild. Without a restore request there is
            // no such step, as the other branch checks.
            ASSERT_EQ(s->stepLog().entries().size(), 1u) << c.name;
            EXPECT_EQ(s->stepLog().entries()[0].name, "return to the screen") << c.name;
        } else {
            EXPECT_TRUE(s->stepLog().entries().empty()) << c.name;
        }
        std::vector<std::string> said;
        std::lock_guard<std::mutex> hold(eventsLock);
        for (const auto& e : events)
            if (e.kind == Session::Event::Kind::info) said.push_back("info " + e.text);
            else if (e.kind == Session::Event::Kind::warning) said.push_back("warning " + e.text);
        EXPECT_EQ(said, c.event.empty() ? Args{} : Args{c.event}) << c.name;
    }
    // The handler refers to the list and the lock, which are destroyed before the session because
    // they were declared after it. It is taken away first, so an event during teardown can't reach
    // them.
    s->setOnEvent(nullptr);
}
