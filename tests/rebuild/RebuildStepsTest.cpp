// Rerunning recorded build steps: the step runner, the import graph, driver lines, link choice and
// regenerated symbols, on small hand-written steps and scripts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <sys/stat.h>

#include "../session/TestSession.h"
#include "platform/Defaults.h"
#include "platform/RunHandle.h"
#include "rebuild/RebuildSteps.h"
#include "rebuild/StepRunner.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Clock.h"
#include "support/Text.h"

using namespace pevra;

namespace {

// Creates the parent folder before writing, since test paths often lie in folders that do not
// exist yet. Returning the path lets a call sit inside the expression that needs it, such as an
// argument list.
std::string writeFile(const std::string& path, const std::string& text, unsigned mode = 0644) {
    Files::createDirectories(Files::deletingLastComponent(path));
    Files::writeAtomically(path, text, mode);
    return path;
}

// Mode 0755 and the shebang let a step execute the file directly as its tool. The body sees the
// step's arguments as $1, $2 and so on.
std::string script(const std::string& path, const std::string& body) {
    return writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
}

}  // namespace

// Three outcomes are kept apart here: a tool that exits with a failure still returns a result,
// while running past the limit and running on a cancelled handle both throw.
TEST(RebuildSteps, RunStepCombinesOutputsRepairsBytesAndHonoursItsLimits) {
    Session::Limits limits;
    limits.stepLimit = 1;
    TestSession s("Steps", limits);
    // The doubled backslash leaves \377 for the shell's printf, which emits the single byte 0xFF.
    // That byte is not valid UTF-8, so the runner has to replace it with U+FFFD, the bytes EF BF
    // BD.
    auto tool = script(s.folder + "/tool", "pwd; printf 'a.swift:1:1: error: bad \\377\\n' >&2; exit 3");
    auto r = s->stepRunner().run(tool, {}, s.folder);
    EXPECT_EQ(r.status, 3);
    // The folder comes from pwd on standard output and the message below from standard error.
    // Finding both in one string shows that the streams are merged and that the third argument is
    // the working directory.
    EXPECT_NE(r.output.find(s.folder), std::string::npos);
    EXPECT_NE(r.output.find("error: bad \xEF\xBF\xBD"), std::string::npos);  // repaired, not emptied

    // A tool that hangs, holding the pipe through a child, is ended at the limit.
    auto hang = script(s.folder + "/hang", "sleep 60 & sleep 60");
    // The background sleep inherits the script's output pipe, so waiting for end of file alone
    // would take the full 60 seconds. The message names the tool by its last path component and
    // states the limit.
    EXPECT_EQ(testkit::errorOf([&] { s->stepRunner().run(hang, {}, ""); }), "hang did not finish within 1 s");
    // A step that ended in an error must be detached from the handle just like one that finished.
    EXPECT_EQ(s->buildHandle->attachedCount(), 0u);

    // This comes last because a cancelled handle refuses further steps: the tool that ran at the
    // top of the test now throws.
    s->buildHandle->cancel();
    EXPECT_EQ(testkit::errorOf([&] { s->stepRunner().run(tool, {}, ""); }), "the session stopped");
}

// The runner takes its handle and limit at construction: no session behind it.
TEST(RebuildSteps, AStepRunnerOfItsOwnRunsOnTheHandleItWasGiven) {
    testkit::TempDir folder;
    auto handle = RunHandle::make();
    StepRunner runner(handle, 1);
    auto tool = script(folder.path() + "/tool", "echo ran \"$1\"; exit 2");
    // The argument list starts after the tool itself, so "x" arrives as $1. The tool writes
    // nothing to standard error, which allows an exact comparison of the output.
    auto r = runner.run(tool, {"x"}, folder.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "ran x\n");
    EXPECT_EQ(handle->attachedCount(), 0u);

    // With exec the sleep replaces the shell, so the process that has to be ended is the tool
    // itself and no child is left holding the pipe.
    auto hang = script(folder.path() + "/hang", "exec sleep 60");
    EXPECT_EQ(testkit::errorOf([&] { runner.run(hang, {}, ""); }), "hang did not finish within 1 s");
    handle->cancel();
    EXPECT_EQ(testkit::errorOf([&] { runner.run(tool, {}, ""); }), "the session stopped");
}

// The presence of the variable decides, not its text: set to an empty string it already makes the
// drivers wait. The setting has the same effect on its own.
TEST(RebuildSteps, DriversWaitForAnEmptyVariableOrTheSetting) {
    testkit::StandinHome home;
    ::unsetenv("PEVRA_DRIVERS_WAIT");
    EXPECT_TRUE(RebuildSupport::driversGoOnEarly());
    ::setenv("PEVRA_DRIVERS_WAIT", "", 1);
    EXPECT_FALSE(RebuildSupport::driversGoOnEarly());
    ::unsetenv("PEVRA_DRIVERS_WAIT");
    // The variable is unset again by now, so the false result below can only come from the
    // setting.
    Defaults::standard().set("build.driversWait", true);
    EXPECT_FALSE(RebuildSupport::driversGoOnEarly());
    // Removed so that the setting does not outlast this test.
    Defaults::standard().remove("build.driversWait");
}

// Cancelling during a run differs from cancelling before it: the running step is ended and run
// returns a result with a nonzero status. A throw here would escape the thread and terminate the
// test program.
TEST(RebuildSteps, CancellingTheSessionEndsARunningStep) {
    TestSession s("Cancel");
    auto hang = script(s.folder + "/hang", "exec sleep 60");
    // Starts at status 0, so the check for a nonzero status passes only if the thread really
    // stored a result.
    RebuildSupport::StepResult result{0, ""};
    std::thread runner([&] { result = s->stepRunner().run(hang, {}, ""); });
    // Bounded: the step is attached as soon as it has started.
    for (int i = 0; i < 3000 && s->buildHandle->attachedCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above gives up after 3000 rounds of 10 ms, about 30 seconds. Cancelling once the
    // step is attached exercises the ending of a live process instead of the refusal to start one.
    s->buildHandle->cancel();
    // The join has to precede any read of result, which the other thread writes without a lock.
    runner.join();
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(s->buildHandle->attachedCount(), 0u);
}

TEST(RebuildSteps, ReachableAndErrorsMention) {
    // A and B import each other, so the walk must remember what it has visited or it would never
    // end. C has no entry of its own and acts as a leaf.
    std::map<std::string, std::set<std::string>> graph{{"A", {"B"}}, {"B", {"A", "C"}}};
    // The count check keeps operator[] from inserting an empty entry for an unknown name.
    auto imports = [&](const std::string& n) { return graph.count(n) ? graph[n] : std::set<std::string>{}; };
    // The starting module is left out of the answer even though B leads back to it.
    EXPECT_EQ(RebuildSupport::reachable("A", imports), (std::set<std::string>{"B", "C"}));
    EXPECT_EQ(RebuildSupport::reachable("Z", imports), std::set<std::string>{});

    // One matching name is enough, and it has to stand on an error line. In the fourth case an
    // error and the quoted name are both present but on different lines, so the answer is false.
    // In the first, greet is found behind the $ of '$greet'.
    struct Case {
        std::string output;
        std::vector<std::string> names;
        bool yes;
    } cases[] = {
        {"x.swift:1:2: error: cannot find '$greet' in scope", {"greet"}, true},
        {"x.swift:1:2: error: 'title' is inaccessible", {"other", "title"}, true},
        {"x.swift:1:2: warning: 'title' is unused", {"title"}, false},
        {"error: something\nx.swift: warning: 'title'", {"title"}, false},
        {"", {"title"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(RebuildSupport::errorsMention(c.output, c.names), c.yes) << c.output;
}

// Two texts count as the same interface when they differ only inside lower-case digit runs of
// exactly 32 characters. Runs of 31 or 33, upper-case runs and texts of different length must
// still compare as different.
TEST(RebuildSteps, SameInterfaceOnlyForwardsThirtyTwoDigitRuns) {
    // The spaces on both sides delimit the run, so its length is exactly that of the string passed
    // in.
    auto with = [](const std::string& run) { return "prefix " + run + " suffix"; };
    // Both are 32 characters long and differ only in the last one. In the final case they directly
    // follow 5000 x's, which shows that x does not count towards the run's length.
    std::string h32a(32, 'a'), h32b = std::string(31, 'a') + "b";
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {with(h32a), with(h32b), true},
        {with(std::string(31, 'a')), with(std::string(30, 'a') + "b"), false},
        {with(std::string(33, 'a')), with(std::string(32, 'a') + "b"), false},
        {with(std::string(32, 'A')), with(std::string(31, 'A') + "B"), false},
        {"abc", "abcd", false},
        {std::string(5000, 'x') + h32a, std::string(5000, 'x') + h32b, true},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionBasics::sameInterface(c.a, c.b), c.same) << c.a;
}

// Members initialise in declaration order: home has to come first because root asks it for a path,
// and dir and mapPath are built from root.
struct DriverLineTest : ::testing::Test {
    testkit::StandinHome home;
    std::string root = home.home() + "/p";
    // Deliberately not created here, so a test can tell whether driverLine wrote anything.
    std::string dir = root + "/state/rebuild";
    ModuleCompileInfo m;
    std::string mapPath = root + "/build/A-OutputFileMap.json";

    // Has to be repeatable: the Errors test calls it between cases to put back the map and
    // arguments that the previous case replaced.
    void SetUp() override {
        Files::createDirectories(root + "/src");
        m.moduleName = "A";
        // The map mixes an ordinary source, a derived source and the module-wide entry under the
        // empty key. Entries for added files are modelled on an ordinary source, not on a derived
        // one.
        writeFile(mapPath, R"({"/p/src/One.swift": {"object": "/o/One.o", "swiftmodule": "/o/A.swiftmodule"},
                           "/p/DerivedSources/G.swift": {"object": "/o/G.o"}, "": {"swift-dependencies": "/o/A.d"}})");
        m.driverArgs = {"-module-name", "A", "-output-file-map", mapPath};
    }
    // Looks up the map through the flag in the given arguments, so it reads the file the rebuilt
    // line points to rather than the recorded one.
    JSONValue mapAt(const std::vector<std::string>& args) {
        auto it = std::find(args.begin(), args.end(), "-output-file-map");
        return JSONValue::parse(*Files::read(*(it + 1)));
    }
};

TEST_F(DriverLineTest, NothingChangedLeavesTheLineAndTheFolderAlone) {
    auto line = RebuildSupport::driverLine(m, {}, {}, dir);
    EXPECT_EQ(line.args, m.driverArgs);
    EXPECT_TRUE(line.objects.empty());
    EXPECT_FALSE(Files::exists(dir));
}

TEST_F(DriverLineTest, MovedAndAddedFilesThroughAFileList) {
    // The space matters: the path is escaped in the file list but appears as it is in the output
    // file map.
    std::string moved = root + "/src/Old Name.swift";
    writeFile(moved, "");
    std::string list = writeFile(root + "/build/A.SwiftFileList",
                             BuildLog::escapePath(moved) + "\n/p/src/Keep\\ Me.swift");
    std::vector<std::string> args = m.driverArgs;
    // Two response files are passed, but only the one with the SwiftFileList ending is rewritten.
    // The other must come through untouched and in the same position.
    args.insert(args.begin(), {"@" + list, "@/other/list"});
    m.driverArgs = args;
    // Only One's entry has a swiftmodule, so finding that key in the entry for Two.swift shows
    // which entry served as its model.
    writeFile(mapPath, JSONValue{{moved, {{"object", "/o/Old Name.o"}}},
                             {"/p/src/One.swift", {{"object", "/o/One.o"}, {"swiftmodule", "/o/A.swiftmodule"}}}}
                       .dump());
    std::string to = root + "/src/New Name.swift";
    auto line = RebuildSupport::driverLine(m, {"/p/src/Two.swift"}, {{moved, to}}, dir);
    EXPECT_EQ(line.args[0], "@" + dir + "/A.SwiftFileList");
    EXPECT_EQ(line.args[1], "@/other/list");
    // The moved file keeps its place in the list and the added one goes last. Lines that did not
    // change keep their original escaping.
    EXPECT_EQ(*Files::read(dir + "/A.SwiftFileList"),
              BuildLog::escapePath(to) + "\n/p/src/Keep\\ Me.swift\n/p/src/Two.swift\n");
    auto map = mapAt(line.args);
    EXPECT_FALSE(map.contains(moved));
    // A renamed file keeps its old object path; only the key changes. This is why the objects
    // returned for linking name Two.o alone.
    EXPECT_EQ(map[to]["object"], "/o/Old Name.o");
    // The object path is the model's with the file stem exchanged: /o/One.o becomes /o/Two.o.
    EXPECT_EQ(map["/p/src/Two.swift"]["object"], "/o/Two.o");
    EXPECT_EQ(map["/p/src/Two.swift"]["swiftmodule"], "/o/A.swiftmodule");  // module-wide output unchanged
    EXPECT_EQ(line.objects, std::vector<std::string>{"/o/Two.o"});
}

TEST_F(DriverLineTest, AListThatIsGoneOrNotTextHoldsOnlyTheAddedFiles) {
    // The empty string stands for a list that is not written at all; the other text contains bytes
    // that are not UTF-8. Both must lead to the same new list.
    for (const std::string& listText : {std::string(), std::string("/p/src/\xff\xfe.swift\n")}) {
        std::string list = root + "/build/Old.SwiftFileList";
        Files::removeAll(list);
        if (!listText.empty()) writeFile(list, listText);
        // Kept and put back at the end of each pass, so the second pass does not carry two list
        // arguments.
        const Words recorded = m.driverArgs;
        std::vector<std::string> args = recorded;
        args.push_back("@" + list);
        m.driverArgs = args;
        auto line = RebuildSupport::driverLine(m, {"/p/src/New.swift"}, {}, dir);
        // The new list is named after the module, A, and not after the recorded Old.SwiftFileList.
        EXPECT_EQ(*Files::read(dir + "/A.SwiftFileList"), "/p/src/New.swift\n");
        m.driverArgs = recorded;
    }
}

// Without a recorded list the added paths become plain arguments. They need no escaping there,
// since each argument is passed whole, spaces included.
TEST_F(DriverLineTest, AddedFilesWithoutAListGoLastUnescaped) {
    writeFile(mapPath, R"({"/p/src/One.swift": {"object": "/o/One.o"}, "/p/src/Zed.swift": {"object": "/old/Zed.o"}})");
    auto line = RebuildSupport::driverLine(m, {"/p/src/B c.swift", "/p/src/Zed.swift"}, {}, dir);
    // Has to stop the test on failure, because the next line indexes from the end of the
    // arguments.
    ASSERT_EQ(line.args.size(), m.driverArgs.size() + 2);
    EXPECT_EQ(line.args[line.args.size() - 2], "/p/src/B c.swift");
    EXPECT_EQ(line.objects, (std::vector<std::string>{"/o/B c.o", "/o/Zed.o"}));  // an existing entry is replaced
    EXPECT_FALSE(Files::exists(dir + "/A.SwiftFileList"));
}

TEST_F(DriverLineTest, Errors) {
    std::string missingList = "@" + root + "/gone.SwiftFileList";
    // The cases follow the order in which the map is needed: it must be named by the flag, be a
    // JSON object, hold an ordinary source to model on, and give that source an object. The array
    // [1] parses as JSON but counts as no map.
    struct Case {
        std::string name;
        std::function<void()> setup;
        std::vector<std::string> adding;
        std::string error;
    } cases[] = {
        {"no map flag", [&] { m.driverArgs = {"-module-name", "A"}; }, {}, "no output file map recorded for A"},
        {"flag last", [&] { m.driverArgs = {"-output-file-map"}; }, {}, "no output file map recorded for A"},
        {"map of another shape", [&] { writeFile(mapPath, "[1]"); }, {}, "no output file map recorded for A"},
        {"only derived sources",
         [&] { writeFile(mapPath, R"({"/d/DerivedSources/G.swift": {"object": "/o/G.o"}})"); },
         {"/p/x.swift"},
         "no output file map entry to model A's new files on"},
        {"no object", [&] { writeFile(mapPath, R"({"/p/One.swift": {"swiftmodule": "/o/A"}})"); }, {"/p/x.swift"},
         "the output file map names no object for One"},
    };
    for (auto& c : cases) {
        SetUp();
        c.setup();
        auto adding = c.adding;
        std::map<std::string, std::string> renaming;
        // With nothing added and nothing renamed the line is returned as recorded, so these cases
        // supply a rename to make the map matter.
        if (adding.empty()) renaming[root + "/a.swift"] = root + "/b.swift";
        EXPECT_EQ(testkit::errorOf([&] { RebuildSupport::driverLine(m, adding, renaming, dir); }), c.error) << c.name;
    }
    // Not JSON at all: the reader's own error.
    SetUp();
    writeFile(mapPath, "{nope");
    // Only the presence of an error is checked, because its wording belongs to the JSON reader.
    EXPECT_NE(testkit::errorOf([&] { RebuildSupport::driverLine(m, {"/p/x.swift"}, {}, dir); }), "");
    (void)missingList;
}

TEST(LinkChoice, WhatAStepTakes) {
    testkit::StandinHome home;
    std::string root = home.home();
    // Holds a relative entry, an absolute one and a blank line.
    writeFile(root + "/lists/App.LinkFileList", "One.o\n/abs/Two.o\n\n");
    writeFile(root + "/lists/bad.LinkFileList", "\xff\xfe");
    auto step = [&](std::vector<std::string> args) {
        BuildLog::LinkStep s;
        s.output = root + "/App.app/App";
        s.workingDirectory = root;
        s.executable = "/bin/true";
        s.args = std::move(args);
        return s;
    };
    // Relative list entries resolve against the folder after the comma: One.o becomes objs/One.o
    // under root, so root's own One.o is no match. A list that is missing, unnamed or not text
    // counts as taking the change, which costs a link rather than skipping one that is needed.
    // Inline paths are resolved against the working directory and normalised, so lib/./B.o matches
    // lib/B.o.
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> paths;
        bool takes;
    } cases[] = {
        {{"-filelist", "lists/App.LinkFileList," + root + "/objs"}, {root + "/objs/One.o"}, true},
        {{"-filelist", "lists/App.LinkFileList," + root + "/objs"}, {root + "/One.o"}, false},
        {{"-Xlinker", "-filelist", "-Xlinker", root + "/lists/App.LinkFileList"}, {"/abs/Two.o"}, true},
        {{"-filelist", ","}, {"/x.o"}, true},
        {{"-filelist", root + "/lists/missing"}, {"/x.o"}, true},
        {{"-filelist", root + "/lists/bad.LinkFileList"}, {"/x.o"}, true},
        {{"-o", root + "/App.app/App", "lib/./B.o"}, {root + "/lib/B.o"}, true},
        {{"-lfoo", "B.swiftmodule"}, {root + "/B.swiftmodule"}, false},
        {{}, {"/x.o"}, false},
    };
    // The guard on empty arguments is needed because back() on an empty vector is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(RebuildSupport::linkTakes(step(c.args), c.paths), c.takes) << (c.args.empty() ? "" : c.args.back());
}

TEST(LinkChoice, RewrittenStepsKeepTheirArgumentsAndListsOfOneNameDiffer) {
    testkit::StandinHome home;
    std::string root = home.home(), dir = root + "/state/rebuild";
    writeFile(root + "/App.LinkFileList", "/o/One.o");
    BuildLog::LinkStep a{root + "/A/App.app/App", root, "/bin/ld", {"-filelist", "App.LinkFileList", "-o", "x"}, 1};
    // Both steps read the same recorded list and differ only in output. Their rewritten lists need
    // separate paths, or the second would overwrite the first.
    BuildLog::LinkStep b = a;
    b.output = root + "/B/App.app/App";
    // Both steps are rewritten before either list is read, so an overwrite would show in the
    // checks below.
    auto ra = RebuildSupport::linkStep(a, {"/o/New.o", "/o/N2.o"}, dir), rb = RebuildSupport::linkStep(b, {"/o/Other.o"}, dir);
    EXPECT_NE(ra.args[1], rb.args[1]);
    // The recorded list has no final newline, so one has to be inserted before the first new
    // object or the two paths would run together.
    EXPECT_EQ(*Files::read(std::string(ra.args[1])), "/o/One.o\n/o/New.o\n/o/N2.o\n");
    EXPECT_EQ(*Files::read(std::string(rb.args[1])), "/o/One.o\n/o/Other.o\n");
    EXPECT_EQ(*Files::read(root + "/App.LinkFileList"), "/o/One.o");  // the recorded list stays
    EXPECT_EQ(ra.args[2], "-o");
    // Without new objects the step comes back equal to the recorded one, still pointing to the
    // original list.
    EXPECT_EQ(RebuildSupport::linkStep(a, {}, dir), a);

    // The trailing -filelist has no path after it, so there is no list to extend. The new object
    // is placed right after the last inline object instead, ahead of -o.
    BuildLog::LinkStep inlineStep{root + "/x", root, "/bin/ld", {"a.o", "-o", "x", "-filelist"}, 2};
    EXPECT_EQ(RebuildSupport::linkStep(inlineStep, {"/n.o"}, dir).args,
              (std::vector<std::string>{"a.o", "/n.o", "-o", "x", "-filelist"}));
}

TEST(LinkChoice, TheLinkPhaseRunsWhatTheChangesReach) {
    TestSession s("Linking");
    std::string root = s.folder, app = root + "/Products/App.app";
    AppBuildSettings settings;
    settings.productPath = app;
    settings.targetName = "App";
    s->setSettings(settings);
    // Succeeds without writing anything unless its first argument is "fail". Tests can therefore
    // turn one step into a failing one by changing a single argument.
    auto tool = script(root + "/ld", "[ \"$1\" != fail ] || { echo 'ld: boom'; exit 1; }");
    // The leading "ok" fills the slot the tool inspects, so real inputs start at index 1.
    auto step = [&](std::string output, std::vector<std::string> inputs, long long order) {
        std::vector<std::string> args{"ok"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return BuildLog::LinkStep{output, root, tool, args, order};
    };
    // The last number of each step is its order, and the entries are deliberately not stored in
    // that order. Later lines address entries 0, 1 and 2 by index, so new steps belong at the end.
    s->records().links = {
        step(app + "/App", {root + "/B.o", root + "/app.o"}, 30),
        step(root + "/B.o", {root + "/b1.o"}, 10),
        step(app + "/Frameworks/F.framework/F", {root + "/f.o"}, 20),
        step(root + "/Other.app/Other", {root + "/B.o"}, 40),
        step(app + "/App.debug.dylib", {root + "/app.o"}, 25),
        step(app + "/Runner", {app + "/App.debug.dylib"}, 35),
    };
    auto run = [&](std::set<std::string> changed, std::vector<BuildLog::LinkStep> moduleSteps = {}) {
        RebuildSupport::LinkInputs in;
        in.changed = std::move(changed);
        in.moduleSteps = std::move(moduleSteps);
        in.placed = {app + "/Assets.car"};
        auto steps = s->linkReplay().relink(in);
        std::vector<std::string> outputs;
        for (const auto& st : steps) outputs.push_back(Files::lastComponent(st.output));
        return outputs;
    };
    // B's prelink runs first, the app that links B.o follows; Other.app is not this app.
    EXPECT_EQ(run({root + "/B.o"}, {s->records().links[1]}), (std::vector<std::string>{"B.o", "App"}));
    // Only outputs inside the app are reported, together with what was placed there. B.o was
    // linked too but lies outside the bundle.
    EXPECT_EQ(s->linkReplay().lastRelinked, (std::vector<std::string>{app + "/App", app + "/Assets.car"}));
    // Only its own debug library changed: the app binary is not linked again; the runner that takes it is.
    EXPECT_EQ(run({app + "/App.debug.dylib"}), (std::vector<std::string>{"Runner"}));
    // app.o reaches the debug library, which pulls the runner in after it.
    EXPECT_EQ(run({root + "/app.o"}), (std::vector<std::string>{"App.debug.dylib", "App", "Runner"}));
    EXPECT_EQ(run({}), std::vector<std::string>{});
    // Placed files are reported even when no link ran.
    EXPECT_EQ(s->linkReplay().lastRelinked, std::vector<std::string>{app + "/Assets.car"});

    // Files new to the app module go into the app's link through a list of its own.
    writeFile(root + "/App-map.json", JSONValue{{"/s/main.swift", {{"object", root + "/app.o"}}}}.dump());
    ModuleCompileInfo appModule;
    appModule.moduleName = "App";
    appModule.driverArgs = {"-output-file-map", root + "/App-map.json"};
    // The list path sits at index 2, which is where the rewritten step is read below.
    s->records().links[0].args = {"ok", "-filelist", writeFile(root + "/App.LinkFileList", root + "/app.o\n"), "-o", app + "/App"};
    RebuildSupport::LinkInputs in;
    // app.o makes the debug library, the app and the runner link again, with orders 25, 30 and 35.
    // The app is therefore the second step that ran.
    in.changed = {root + "/app.o", root + "/new.o"};
    in.appObjects = {root + "/new.o"};
    in.order = {appModule};
    auto ran = s->linkReplay().relink(in);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(Files::lastComponent(ran[1].output), "App");
    EXPECT_EQ(*Files::read(std::string(ran[1].args[2])), root + "/app.o\n" + root + "/new.o\n");

    // The changed copy is assigned back as a whole, which turns the framework's step into one that
    // exits with 1.
    std::vector<std::string> failing = s->records().links[2].args;
    failing[0] = "fail";
    s->records().links[2].args = failing;
    auto error = testkit::errorOf([&] { run({root + "/f.o"}); });
    // The message names the output by its last component and carries the tool's own text, final
    // newline included.
    EXPECT_EQ(error, "link of F failed: ld: boom\n");
}

TEST(LinkChoice, OnlyForOtherApps) {
    TestSession s("OtherApps");
    std::string root = s.folder, app = root + "/P/App.app";
    AppBuildSettings settings;
    settings.productPath = app;
    s->setSettings(settings);
    // The map ties a1.o to module A, and the search for what the module ends up in starts from
    // that object.
    writeFile(root + "/A-map.json", JSONValue{{"/s/a.swift", {{"object", root + "/a1.o"}}}}.dump());
    ModuleCompileInfo m;
    m.moduleName = "A";
    m.driverArgs = {"-output-file-map", root + "/A-map.json"};
    auto step = [&](std::string output, std::string input) {
        return BuildLog::LinkStep{output, root, "/bin/true", {input}, 0};
    };
    // Links are followed from output to input until an app is reached. In the deep chain the steps
    // are listed backwards, so each pass adds just one: l1.a, l2.a, l3.a, then l4.a. Two.app would
    // need a fifth pass, so the answer stays false.
    struct Case {
        std::string name;
        std::vector<BuildLog::LinkStep> links;
        bool only;
    } cases[] = {
        {"second app", {step(root + "/P/A.o", root + "/a1.o"), step(root + "/P/Two.app/Two", root + "/P/A.o")}, true},
        {"this app", {step(root + "/P/A.o", root + "/a1.o"), step(app + "/App", root + "/P/A.o")}, false},
        {"framework", {step(root + "/P/F.framework/F", root + "/a1.o")}, false},
        {"app clip", {step(root + "/P/Clip.app/Clip", root + "/a1.o")}, false},
        {"deep chain stops after four passes",
         {step(root + "/P/Two.app/Two", root + "/l4.a"), step(root + "/l4.a", root + "/l3.a"),
          step(root + "/l3.a", root + "/l2.a"), step(root + "/l2.a", root + "/l1.a"), step(root + "/l1.a", root + "/a1.o")},
         false},
    };
    // The clip's presence inside the app makes Clip.app part of this app, although its link output
    // lies beside it just as Two.app's does.
    writeFile(app + "/AppClips/Clip.app/Clip", "");
    for (const auto& c : cases) {
        s->records().links = c.links;
        EXPECT_EQ(s->linkReplay().onlyForOtherApps(m), c.only) << c.name;
    }
}

TEST(NewSymbols, RegeneratesIntoAPrivateFolderAndCopiesChangedSwiftOnly) {
    TestSession s("Symbols");
    std::string root = s.folder, symbols = root + "/Derived";
    writeFile(symbols + "/Same.swift", "same");
    writeFile(symbols + "/Old.swift", "old");
    ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    // TMPDIR points here, so the check at the end can see any folder the runner failed to remove.
    Files::createDirectories(root + "/tmp");
    auto generator = [&](const std::string& body) {
        // The command passes the flag as $1 and the folder as $2. The runner puts its own
        // temporary folder in place of the recorded "X", and that folder already exists when the
        // tool starts.
        return script(root + "/gen", "out=$2; " + body);
    };
    BuildLog::ResourceStep step;
    step.symbolsDirectory = symbols;
    auto with = [&](const std::string& body) {
        step.symbolsCommand = std::vector<std::string>{generator(body), "--output-directory", "X"};
        return s->stepRunner().newSymbols(step);
    };
    // An empty list means the tool worked and nothing differs. It must not be confused with
    // nullopt, which means the result cannot be used.
    EXPECT_EQ(with("printf same > $out/Same.swift"), std::vector<std::string>{});
    auto changed = with("printf same > $out/Same.swift; printf new > $out/Old.swift; printf n > $out/New.swift");
    ASSERT_TRUE(changed);
    // Sorted because the order of the changed files is not part of what is checked.
    std::sort(changed->begin(), changed->end());
    EXPECT_EQ(*changed, (std::vector<std::string>{symbols + "/New.swift", symbols + "/Old.swift"}));
    EXPECT_EQ(*Files::read(symbols + "/Old.swift"), "new");
    // Nullopt also covers output other than Swift files, a run that produces nothing, a failing
    // tool and, further down, a flag with no folder after it.
    EXPECT_EQ(with("printf x > $out/Info.plist"), std::nullopt);
    EXPECT_EQ(with("true"), std::nullopt);
    EXPECT_EQ(with("exit 2"), std::nullopt);
    step.symbolsCommand = std::vector<std::string>{"/bin/true", "--output-directory"};
    EXPECT_EQ(s->stepRunner().newSymbols(step), std::nullopt);
    EXPECT_EQ(Files::list(root + "/tmp")->size(), 0u);  // no folder left behind
    ::unsetenv("TMPDIR");
}

TEST(ResourceReplay, StepsConversionsBundlesAndWhatStopsIt) {
    TestSession s("Resources");
    std::string root = s.folder, app = root + "/P/App.app", src = root + "/src";
    AppBuildSettings settings;
    settings.productPath = app;
    s->setSettings(settings);
    using Kind = BuildLog::ResourceStep::Kind;
    auto step = [&](Kind kind, std::string source, std::string dest, std::vector<std::string> command = {}) {
        BuildLog::ResourceStep r;
        r.kind = kind;
        r.source = std::move(source);
        r.dest = std::move(dest);
        r.workingDirectory = root;
        r.command = std::move(command);
        return r;
    };
    const std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><integer>1</integer></dict></plist>";
    writeFile(src + "/en.lproj/L.strings", "\"a\" = \"b\";\n");
    writeFile(src + "/S.plist", plist);
    writeFile(src + "/O.plist", plist);
    writeFile(src + "/one.txt", "1");
    writeFile(src + "/two.txt", "2");
    writeFile(src + "/outside.txt", "x");
    writeFile(src + "/Loc.xcstrings", "{}");
    // Always generates English strings, and French ones too once a file named fr exists. The
    // closing exit 0 keeps the absent marker from turning into a failed step.
    auto catalogTool = script(root + "/xcstringstool",
                              "mkdir -p " + root + "/gen/en.lproj; printf '\"k\" = \"v\";' > " + root +
                                  "/gen/en.lproj/Loc.strings; [ -f " + root + "/fr ] && mkdir -p " + root +
                                  "/gen/fr.lproj && printf '' > " + root + "/gen/fr.lproj/Loc.strings; exit 0");
    // Some steps feed others: the two text files go into Res.bundle, which a later step copies
    // into the app, and the catalog's generated strings are picked up by the last step.
    s->records().resourceSteps = {
        step(Kind::copyStrings, src + "/en.lproj/L.strings", app + "/en.lproj/L.strings",
             {"builtin-copyStrings", "--outputencoding", "Utf-16"}),
        step(Kind::copyPlist, src + "/S.plist", app + "/S.plist", {"builtin-copyPlist", "--convert", "xml1"}),
        step(Kind::copyPlist, src + "/O.plist", app + "/O.plist", {"builtin-copyPlist", "--convert", "openstep"}),
        step(Kind::copy, src + "/one.txt", root + "/Res.bundle/one.txt"),
        step(Kind::copy, src + "/two.txt", root + "/Res.bundle/two.txt"),
        step(Kind::copyBundle, root + "/Res.bundle", app + "/Res.bundle"),
        step(Kind::copy, src + "/outside.txt", root + "/elsewhere/outside.txt"),
        step(Kind::xcstrings, src + "/Loc.xcstrings", root + "/gen", {catalogTool}),
        step(Kind::copyStrings, root + "/gen/en.lproj/Loc.strings", app + "/en.lproj/Loc.strings",
             {"builtin-copyStrings", "--outputencoding", "binary"}),
    };
    std::vector<std::string> infos;
    s->setOnEvent([&](const Session::Event& e) {
        if (e.kind == Session::Event::Kind::info) infos.push_back(e.text);
    });

    auto formats = s->stepReplays().replayResourceSteps({src + "/en.lproj/L.strings", src + "/S.plist", src + "/O.plist"});
    ASSERT_TRUE(formats);
    EXPECT_EQ(formats->placed, (std::vector<std::string>{app + "/en.lproj/L.strings", app + "/S.plist", app + "/O.plist"}));
    EXPECT_EQ(*Files::read(app + "/en.lproj/L.strings"), "\"a\" = \"b\";\n");  // a Unicode encoding: copied
    EXPECT_TRUE(Text::startsWith(*Files::read(app + "/S.plist"), "<?xml"));
    // A plist recorded with the openstep format is written in the binary format instead.
    EXPECT_TRUE(Text::startsWith(*Files::read(app + "/O.plist"), "bplist00"));

    infos.clear();
    auto bundled = s->stepReplays().replayResourceSteps({src + "/one.txt", src + "/two.txt"});
    ASSERT_TRUE(bundled);
    // Two changed files share one bundle, so the bundle is copied and reported once, after both
    // are in place.
    EXPECT_EQ(bundled->placed, std::vector<std::string>{app + "/Res.bundle"});
    EXPECT_EQ(*Files::read(app + "/Res.bundle/two.txt"), "2");
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "  Res.bundle: copied into the app"), 1);

    // The file lands outside the app and no bundle step carries it in, so the replay declines.
    EXPECT_FALSE(s->stepReplays().replayResourceSteps({src + "/outside.txt"}));

    auto catalog = s->stepReplays().replayResourceSteps({src + "/Loc.xcstrings"});
    ASSERT_TRUE(catalog);
    // The generated file under gen is only an intermediate; what counts as placed is its copy in
    // the app.
    EXPECT_EQ(catalog->placed, std::vector<std::string>{app + "/en.lproj/Loc.strings"});
    writeFile(root + "/fr", "");
    EXPECT_FALSE(s->stepReplays().replayResourceSteps({src + "/Loc.xcstrings"}));  // a new language has no step

    // A source that no step mentions is not a failure: the result is present but empty.
    auto none = s->stepReplays().replayResourceSteps({src + "/unknown.txt"});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->placed.empty() && none->generated.empty());
    // infos is declared after the session and so is destroyed before it. Clearing the handler
    // keeps a late event from writing to a dead vector.
    s->setOnEvent(nullptr);
}

TEST(InstalledApp, ListingComparisonBytesAndLaps) {
    testkit::StandinHome home;
    std::string built = home.home() + "/built/App.app", installed = home.home() + "/installed/App.app";
    // lastByte has equal sizes and differs only at the end, so sizes alone cannot decide and the
    // contents have to be read through.
    struct File {
        std::string path, builtBytes;
        std::optional<std::string> installedBytes;
        bool copy;
    } files[] = {
        {"same", "abc", "abc", false},
        {"lastByte", "abcd", "abce", true},
        {"size", "abc", "ab", true},
        {"missing", "abc", std::nullopt, true},
        {"empty", "", "", false},
        {".hidden", "h", "h", false},
        {"Sub.bundle/deep", "d", "e", true},
    };
    for (const auto& f : files) {
        writeFile(built + "/" + f.path, f.builtBytes);
        if (f.installedBytes) writeFile(installed + "/" + f.path, *f.installedBytes);
    }
    // The extra "/./" must not leak into the keys, which are paths relative to the bundle.
    auto builtList = RebuildSupport::bundleListing(built + "/./");
    auto installedList = RebuildSupport::bundleListing(installed);
    // Equal counts mean that hidden files are listed and that the folder Sub.bundle is not an
    // entry itself.
    EXPECT_EQ(builtList.size(), std::size(files));
    EXPECT_EQ(builtList["Sub.bundle/deep"], 1);
    EXPECT_EQ(builtList["lastByte"], 4);
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    // Listed with the right size but gone from the disk: cannot be opened, so it differs.
    paths.push_back("gone");
    builtList["gone"] = 1;
    installedList["gone"] = 1;
    auto flags = RebuildSupport::compareBundles(paths, builtList, installedList, built, installed);
    // Runs over files rather than flags, because flags has one more element for "gone".
    for (size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(bool(flags[i]), files[i].copy) << files[i].path;
    EXPECT_TRUE(flags.back());
    EXPECT_TRUE(RebuildSupport::bundleListing(home.home() + "/nothing").empty());

    EXPECT_FALSE(RebuildSupport::fileFacts(home.home() + "/nothing"));
    EXPECT_EQ(RebuildSupport::fileFacts(built + "/lastByte")->size, 4);

    ManualClock clock;
    RebuildSupport::Laps laps(clock);
    // Laps are cut to whole milliseconds and measured from the previous lap: 1.9 ms shows as 1 and
    // the next 20.1 ms as 20, where a running total would show 22.
    clock.advance(0.0019);
    laps.lap("find");
    clock.advance(0.0201);
    laps.lap("list");
    EXPECT_EQ(laps.text(), "find 1ms, list 20ms");
}

TEST(AssetReplay, EmptyCommandsAndToolErrors) {
    TestSession s("Assets");
    std::string root = s.folder, catalog = root + "/A.xcassets";
    // The changed path is a folder inside the catalog, so the step must be found through the
    // catalog that contains it.
    Files::createDirectories(catalog + "/C.colorset");
    BuildLog::AssetStep step;
    step.catalogs = {catalog};
    step.workingDirectory = root;
    step.outputDir = root + "/out";
    step.emplaced = {root + "/App.app/Assets.car"};
    s->records().assetSteps = {step};
    EXPECT_FALSE(s->stepReplays().replayAssetSteps({catalog + "/C.colorset"}));  // nothing recorded to rerun

    // The second tool exits with 0 but prints an error section, which must count as a compile
    // error as well. The third leaves its result in the recorded output folder, from where it has
    // to be copied into the app.
    struct Case {
        std::string body;
        bool compileError;
    } cases[] = {
        {"exit 1", true},
        {"echo '/* com.apple.actool.errors */'; echo 'bad colour'", true},
        {"mkdir -p " + root + "/out; echo car > " + root + "/out/Assets.car", false},
    };
    for (const auto& c : cases) {
        s->records().assetSteps[0].command = {script(root + "/actool", c.body)};
        try {
            auto done = s->stepReplays().replayAssetSteps({catalog + "/C.colorset"});
            // Reaching this line means nothing was thrown, so a case that expects a compile error
            // fails here.
            EXPECT_FALSE(c.compileError) << c.body;
            ASSERT_TRUE(done);
            EXPECT_EQ(done->placed, step.emplaced);
            EXPECT_EQ(*Files::read(step.emplaced[0]), "car\n");
        } catch (const FastRebuildError& e) {
            EXPECT_TRUE(c.compileError) << e.what();
            EXPECT_EQ(e.kind, FastRebuildError::Kind::compile);
        }
    }
}
