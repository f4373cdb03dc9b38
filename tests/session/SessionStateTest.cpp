/*
 * Checks a session's value types, its state changes with the queue of saves behind them, its
 * folders and logs, the helpers that classify text and processes, and a repeated stop. Tests that
 * need a live session build a TestSession and drive it by direct calls such as setState and
 * handleChanges. StateEvents turns the events of a session into strings, so that order and wording
 * are compared together; attach it before the first change, as it records only what is sent
 * afterwards. Work that the session hands to its own queue has to be waited for before its results
 * are counted.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "TestSession.h"
#include "session/Session.h"
#include "storage/Storage.h"
#include "platform/Processes.h"
#include "support/Files.h"
#include "support/PevraError.h"

using namespace pevra;
using State = Session::State;
using Kind = Session::Event::Kind;

namespace {

/// Records every event a session sends.
struct StateEvents {
    // Guards the list, as events may arrive from the session's work queue while the test thread
    // reads.
    std::mutex m;
    std::vector<Session::Event> list;
    void attach(Session& s) {
        s.setOnEvent([this](const Session::Event& e) {
            std::lock_guard g(m);
            list.push_back(e);
        });
    }
    // Gives one string per event in order of arrival, such as "state ready"; a kind other than
    // state takes the "info" form. The result is a copy made under the lock, so a test can compare
    // or shorten it while more events come in.
    std::vector<std::string> described() {
        std::lock_guard g(m);
        std::vector<std::string> out;
        for (const auto& e : list)
            out.push_back(e.kind == Kind::state ? "state " + std::string(SessionTypes::rawValue(e.state))
                                                : "info " + e.text);
        return out;
    }
};

ModuleCompileInfo moduleInfo(const std::string& name, std::vector<std::string> files) {
    ModuleCompileInfo m;
    m.moduleName = name;
    m.sourceFiles = std::move(files);
    return m;
}

}  // namespace

TEST(SessionValues, ConfigDefaults) {
    Session::Config c("/p", std::nullopt, std::nullopt, "/r.so");
    EXPECT_TRUE(c.autoReload);
    EXPECT_TRUE(c.lightSimulators);
    EXPECT_EQ(c.testSnapshotDelay, 0);
    // Joined with ||, so this passes only when all three flags are off, but a failure does not
    // tell which one was on.
    EXPECT_FALSE(c.autoRebuild || c.returnToScreen || c.tryOtherSchemes);
    EXPECT_FALSE(c.scheme || c.device);
}

TEST(SessionValues, StateNames) {
    // Walks the enum by number, so the round trip covers all states only while their values run
    // without gaps from 0 and stopped stays the last one.
    for (int i = 0; i <= static_cast<int>(State::stopped); ++i) {
        auto s = static_cast<State>(i);
        EXPECT_EQ(SessionTypes::stateFrom(SessionTypes::rawValue(s)), s);
    }
    EXPECT_EQ(SessionTypes::rawValue(State::appExited), "appExited");
    // Parsing is exact: other capitals, an empty string or a trailing space give no state instead
    // of a near match.
    for (const char* raw : {"Ready", "READY", "", "appexited", "ready "}) EXPECT_FALSE(SessionTypes::stateFrom(raw)) << raw;
}

TEST(SessionValues, PendingRebuild) {
    Session::PendingRebuild p;
    // files() sorts the paths, while reasons() goes through the files in that order and keeps the
    // first sight of each reason: /a.swift gives "a only" and "shared", /b.swift adds "b only",
    // /c.swift adds nothing. Sorting the reasons themselves would put "b only" before "shared".
    p.byFile = {{"/b.swift", {"shared", "b only"}}, {"/a.swift", {"a only", "shared"}}, {"/c.swift", {"shared"}}};
    EXPECT_EQ(p.files(), (std::vector<std::string>{"/a.swift", "/b.swift", "/c.swift"}));
    EXPECT_EQ(p.reasons(), (std::vector<std::string>{"a only", "shared", "b only"}));
    // The time has a fraction, so a round trip that kept whole seconds only would not compare
    // equal.
    p.since = SessionTypes::dateFrom2001(700000000.25);
    EXPECT_EQ(Session::PendingRebuild::fromJSON(JSONValue::parse(p.toJSON().dump())), p);
    // Each input breaks one rule: byFile missing, since missing, a reason that is a number, and
    // byFile given as a list. All must throw instead of yielding a partly filled value.
    for (const char* bad : {R"({"since": 1})", R"({"byFile": {}})", R"({"byFile": {"a": [1]}, "since": 1})",
                            R"({"byFile": [], "since": 1})"})
        EXPECT_THROW(Session::PendingRebuild::fromJSON(JSONValue::parse(bad)), PevraError) << bad;
}

TEST(SessionState, ChangesSendEventsAndReplayQueuedSaves) {
    TestSession t;
    // A project file that is not there ends the replayed batch before any rebuild.
    t->setContainer(XcodeContainer{XcodeContainer::Kind::project, t.folder + "/Gone.xcodeproj"});
    StateEvents events;
    events.attach(*t);
    EXPECT_EQ(t->state(), State::idle);
    t->setState(State::idle);  // the same state: nothing
    EXPECT_TRUE(events.described().empty());

    t->setState(State::building);
    // Two plain batches and a forced one come in while building: they wait.
    t->handleChanges({"/p/A.swift"}, false, 1);
    t->handleChanges({"/p/B.swift"}, false, 1);
    t->handleChanges({"/p/A.swift"}, true, 1);
    // Batches count calls while files are kept once each: A, B and A again make 3 batches but 2
    // files. One forced batch marks the whole queue as forced, though the two before it were
    // plain.
    EXPECT_EQ(t->changes().queued().batches, 3);
    EXPECT_TRUE(t->changes().queued().forced);
    t->setState(State::reloading);  // still busy: the queue stays
    EXPECT_EQ(t->changes().queued().files.size(), 2u);
    // Brings the pending count to 3 whatever it is by now, to match the three batches the replay
    // reports as handled. This comes before the change to ready, because that change starts the
    // replay.
    t->changes().addPending(3 - t->pendingChangeCount());
    t->setState(State::ready);
    // The number is that of the files in the call, not in the queue, so all three notes say 1 even
    // when two files are waiting.
    const std::string busy = "info busy (building); 1 change(s) queued until the app is ready";
    auto described = events.described();
    // The replay may already have added its own event, so just the first 7 are compared: three
    // states, three busy notes and the reload note. The min keeps resize from padding a shorter
    // list with empty strings.
    described.resize(std::min<size_t>(described.size(), 7));
    EXPECT_EQ(described, (std::vector<std::string>{"state building", busy, busy, busy, "state reloading", "state ready",
                                                   "info reloading 2 file(s) saved during the build"}));
    EXPECT_TRUE(t->waitForHandled(20));  // the replay counts all three batches
    EXPECT_EQ(t->handledChangeCount(), 3);
    EXPECT_TRUE(t->changes().queued().files.empty());
    EXPECT_FALSE(t->changes().queued().forced);
    // An empty block passed through the queue returns once the work ahead of it is done, so the
    // replay's last event is in the list before it is counted.
    t->workQueue->sync([] {});
    EXPECT_EQ(events.described().size(), 8u);  // the replayed batch found the project missing
    t->setState(State::failed);                // nothing queued: only the state event
    EXPECT_EQ(events.described().size(), 9u);
}

TEST(SessionState, MissingProject) {
    TestSession t;
    EXPECT_EQ(t->missingProject(), std::nullopt);  // a folder without a container yet
    std::string project = t.folder + "/App.xcodeproj";
    // Nothing exists at this path yet, so the project itself is reported. Once its folder is
    // there, the check moves on to the project.pbxproj inside it.
    t->setContainer(XcodeContainer{XcodeContainer::Kind::project, project});
    EXPECT_EQ(t->missingProject(), project);
    Files::createDirectories(project);
    EXPECT_EQ(t->missingProject(), project + "/project.pbxproj");
    testkit::TempDir scratch;
    Files::writeAtomically(project + "/project.pbxproj", "{}");
    EXPECT_EQ(t->missingProject(), std::nullopt);
    std::string workspace = t.folder + "/App.xcworkspace";
    Files::createDirectories(workspace);
    t->setContainer(XcodeContainer{XcodeContainer::Kind::workspace, workspace});
    Files::removeAll(project);
    EXPECT_EQ(t->missingProject(), std::nullopt);  // its projects are not looked at
    // This removes the workspace too, yet the answer is the session folder: its absence is
    // reported ahead of the container's.
    Files::removeAll(t.folder);
    EXPECT_EQ(t->missingProject(), t.folder);
}

TEST(SessionState, CanonRemembersTheFirstAnswer) {
    TestSession t;
    std::string a = t.folder + "/a", b = t.folder + "/b", link = t.folder + "/link";
    Files::createDirectories(a);
    Files::createDirectories(b);
    ASSERT_EQ(::symlink(a.c_str(), link.c_str()), 0);
    // F.swift does not exist, so canon must also answer for a path whose last part is missing. The
    // link then moves from a to b; resolving it again would lead into b, so an equal answer shows
    // that the first one was kept.
    std::string first = t->files().canon(link + "/F.swift");
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(b.c_str(), link.c_str()), 0);
    EXPECT_EQ(t->files().canon(link + "/F.swift"), first);
}

TEST(SessionState, SettingModulesDropsAdoptedFilesTheyNowList) {
    TestSession t;
    std::string a = t.folder + "/A.swift", b = t.folder + "/B.swift";
    t->files().setAdopted({{"App", {a, b}}});
    // App lists neither adopted file here, so both stay adopted.
    t->setModules({moduleInfo("App", {t.folder + "/X.swift"})});
    EXPECT_EQ(t->files().adoptedIn("App"), (std::vector<std::string>{a, b}));
    // Another spelling of the same path.
    t->setModules({moduleInfo("App", {t.folder + "/./A.swift"}), moduleInfo("Kit", {b})});
    EXPECT_EQ(t->files().adoptedIn("App"), std::vector<std::string>{});
    EXPECT_EQ(t->modules().size(), 2u);
}

TEST(SessionState, ValuesReadFromOtherThreads) {
    TestSession t;
    EXPECT_FALSE(t->appBundleIdentifier());
    AppBuildSettings s;
    s.bundleIdentifier = "com.example.app";
    t->setSettings(s);
    EXPECT_EQ(t->appBundleIdentifier(), "com.example.app");
    SimDevice d;
    d.udid = "U";
    t->setDevice(d);
    EXPECT_EQ(t->tools().device.udid, "U");
    EXPECT_EQ(t->tools().bundleID, "com.example.app");
    // auto makes a copy, so the changed flag reaches the session only through setConfig.
    auto c = t->config();
    c.autoRebuild = true;
    t->setConfig(c);
    EXPECT_TRUE(t->config().autoRebuild);
}

TEST(SessionFolder, StateFolderNames) {
    testkit::StandinHome home;
    // Both folders end in "My App" but have different parents. The state folder name starts with
    // that last part, its space turned into an underscore, and what follows the dash must tell the
    // two projects apart.
    std::string a = Files::lastComponent(SessionBasics::stateDirFor(home.home() + "/x/My App"));
    std::string b = Files::lastComponent(SessionBasics::stateDirFor(home.home() + "/y/My App"));
    EXPECT_TRUE(a.rfind("My_App-", 0) == 0) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(Files::deletingLastComponent(SessionBasics::stateDirFor("/p/App")), Storage::root());
    TestSession t;
    EXPECT_TRUE(Files::isDirectory(t->stateDir() + "/thunks"));
}

TEST(SessionFolder, CheckoutFolder) {
    // The part ".pevra/worktrees/<name>" is cut out and the rest joined again:
    // /r/.pevra/worktrees/t1/ios/App becomes /r/ios/App. Doubled and trailing slashes leave no
    // trace, and a path without that part gives nullopt.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/r/.pevra/worktrees/t1", "/r"},
        {"/r/.pevra/worktrees/t1/", "/r"},
        {"/r/.pevra/worktrees/t1/ios/App", "/r/ios/App"},
        {"/r/.pevra/worktrees//t1//ios", "/r/ios"},
        {"/r/App", std::nullopt},
    };
    for (const auto& [folder, expected] : cases) EXPECT_EQ(Session::checkoutFolder(folder), expected) << folder;
    TestSession plain;
    EXPECT_TRUE(plain->checkoutStateDirs().empty());
    TestSession task("repo/.pevra/worktrees/t1");
    // A session inside a worktree also names the state folder of the matching folder in the main
    // checkout; the plain session above has none to name.
    EXPECT_EQ(task->checkoutStateDirs(), std::vector<std::string>{SessionBasics::stateDirFor(task.home.home() + "/repo")});
}

TEST(SessionFolder, ClipDiagnostics) {
    EXPECT_EQ(SessionBasics::clipDiagnostics("short\ntext", 100), "short\ntext");
    std::string plain;
    // The 100 lines each end in a newline, which leaves an empty piece after the last one, hence
    // 101 in the note. The mixed text has 202 newlines and so counts 203. The limit of 200 covers
    // the note as well.
    for (int i = 0; i < 100; ++i) plain += "line " + std::to_string(i) + "\n";
    std::string clipped = SessionBasics::clipDiagnostics(plain, 200);
    EXPECT_LE(clipped.size(), 200u);
    EXPECT_EQ(clipped.rfind("line 0\nline 1\n", 0), 0u);
    EXPECT_TRUE(clipped.ends_with("\u2026 (101 lines in all)")) << clipped;
    std::string mixed = plain + "a.swift:1: error: bad\n" + plain + "b.swift:2: warning: odd\n";
    // When the text holds error or warning lines, those are kept in place of the opening lines.
    EXPECT_EQ(SessionBasics::clipDiagnostics(mixed, 200),
              "a.swift:1: error: bad\nb.swift:2: warning: odd\n\u2026 (203 lines in all)");
}

TEST(SessionFolder, KeepDiagnosticsWritesLogsAndTrimsAtSixty) {
    TestSession t;
    Session::ReloadRecord r;
    r.id = 100;
    t->keepDiagnostics("small", r);
    EXPECT_EQ(r.diagnostics, "small");
    EXPECT_FALSE(r.logPath);
    std::string logs = t->stateDir() + "/logs";
    // With 59 logs here, the next one makes 60 and trims the folder to 50. Numbers 1 to 10 go; an
    // order by plain text would not do, since reload-100 and reload-11 sort ahead of reload-2.
    for (int i = 1; i <= 59; ++i) Files::writeAtomically(logs + "/reload-" + std::to_string(i) + ".txt", "x");
    std::string big(20000, 'x');
    t->keepDiagnostics(big, r);
    ASSERT_TRUE(r.logPath);
    EXPECT_EQ(*r.logPath, logs + "/reload-100.txt");
    EXPECT_EQ(Files::read(*r.logPath), big);
    auto left = Files::list(logs).value();
    EXPECT_EQ(left.size(), 50u);
    for (int i = 1; i <= 10; ++i) EXPECT_FALSE(Files::exists(logs + "/reload-" + std::to_string(i) + ".txt")) << i;
    EXPECT_TRUE(Files::exists(logs + "/reload-11.txt"));
}

TEST(SessionFolder, InvalidateBuildStamp) {
    TestSession t;
    Files::writeAtomically(t->stateDir() + "/build-stamp", "1");
    t->invalidateBuildStamp();
    EXPECT_FALSE(Files::exists(t->stateDir() + "/build-stamp"));
    t->invalidateBuildStamp();  // already gone: fine
}

TEST(SessionClassify, LooksLikeError) {
    // The word "error" counts in any of these spellings, but the objc and UIAccessibilityLoader
    // lines contain it and are still turned down. The two escaped lines differ in their trailing
    // bytes, and just the form with them counts.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Fatal Error: index out of range", true},
        {"domain ERROR 3", true},
        {"objc[123]: Class X is implemented in both; error", false},
        {"loading UIAccessibilityLoaderWebShared failed with error", false},
        {"\xE2\x9A\xA0\xEF\xB8\x8F", true},
        {"\xE2\x9A\xA0 no selector", false},
        {"[FAULT] x", true},
        {"Assertion failed", true},
        {"all good", false},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(SessionBasics::looksLikeError(line), expected) << line;
}

TEST(SessionClassify, IsPevraProcess) {
    EXPECT_TRUE(SessionBasics::isPevraProcess(0x7ffffff0));  // no such process
    EXPECT_FALSE(SessionBasics::isPevraProcess(::getpid()));  // the test program is not named pevra
    std::string self = Processes::executablePath(::getpid());
    // Given a path, the check compares the executable with it instead of judging by name, so the
    // test program matches its own path and no other.
    EXPECT_TRUE(SessionBasics::isPevraProcess(::getpid(), self));
    EXPECT_FALSE(SessionBasics::isPevraProcess(::getpid(), "/Applications/Pevra.app/Contents/MacOS/Pevra"));
}

TEST(SessionClassify, PevraExecutablesByTheirOwnName) {
    // Just the last path component decides, and it must be the whole name: a folder called pevra
    // or a name like pevra-fake-control does not count. Linux adds " (deleted)" to the path of a
    // running program whose file was removed, so that ending is accepted.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/usr/local/bin/pevra", true},
        {"/Applications/Pevra.app/Contents/MacOS/Pevra", true},
        {"/home/me/pevra/build/pevra/pevra (deleted)", true},
        {"/tmp/x/pevra/build/tests/session/test_session", false},
        {"/home/pevra/bin/sleep", false},
        {"/work/build/tests/cli/pevra-fake-control", false},
        {"/opt/pevra", true},
        {"pevra", true},
        {"", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(SessionBasics::isPevraExecutable(path), expected) << path;
}

TEST(SessionStop, StopTwiceReleasesOnce) {
    TestSession t;
    StateEvents events;
    events.attach(*t);
    t->link->start();
    t->takeProjectLock();
    t->startWatching();
    ASSERT_TRUE(t->watcher());
    t->stop(false);
    t->stop(false);
    // No modules were set, hence 0 folders. The second stop adds no event, so "state stopped"
    // appears once.
    EXPECT_EQ(events.described(), (std::vector<std::string>{"info watching 0 folder(s)", "state stopped"}));
    EXPECT_FALSE(Files::exists(t->stateDir() + "/session.lock"));
    EXPECT_FALSE(t->watcher());
    EXPECT_TRUE(t->buildHandle->cancelled());
    EXPECT_THROW(t->link->start(), RuntimeLink::Error);
}
