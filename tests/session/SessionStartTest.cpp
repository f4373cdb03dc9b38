// A whole session start, the way a person's first `pevra` run makes one: the UIKit fixture in a git
// repository under a private home, built by the stand-in xcodebuild, launched on a stand-in
// simulator with the real runtime library, whose hello ends the launch. Then a stop, and a second
// start that finds the build current.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "CatalogProject.h"
#include "../simulator/SimTestKit.h"
#include "TestSession.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

// Works on the copy that snapshot() returns, so events arriving meanwhile don't disturb the
// masking. The order of lines is kept, since a whole start is compared with a fixed list.
struct Log : EventLines {
    // Dates, pids, timings, paths and build chatter masked, so the list reads the same on every run.
    std::vector<std::string> masked(const std::string& folder, const std::string& home) {
        std::vector<std::string> out;
        for (auto line : snapshot()) {
            // Boot lines and the snapshot count come from other threads at any point; so does the
            // wait for the boot.
            if ((Text::startsWith(line, "progress ") && !Text::startsWith(line, "progress Reading")) ||
                Text::startsWith(line, "info simulator: ") || Text::startsWith(line, "info snapshotted "))
                continue;
            if (Text::startsWith(line, "info build ok in")) line = "info build ok in <s>";
            line = std::regex_replace(line, std::regex("pid [0-9]+"), "pid <pid>");
            line = std::regex_replace(line, std::regex("the build from .* is current"), "the build from <date> is current");
            // The project folder goes before the home because it can lie inside it. Replacing the
            // home first would turn its path into "<home>/…", and "<project>" would never match.
            line = Text::replacingAll(line, folder, "<project>");
            line = Text::replacingAll(line, home, "<home>");
            out.push_back(line);
        }
        return out;
    }
};

}  // namespace

TEST(SessionStart, CatalogStartsStopsAndStartsAgainFromItsBuild) {
    // Fixes language and time zone, so messages that contain dates or numbers don't depend on the
    // machine's settings.
    LocaleTime::setDefaults("en_US", "UTC");
    CatalogProject p;
    std::string lockFile;
    // Declared outside the blocks because the device is still checked after the session has
    // stopped.
    std::optional<SimDevice> device;
    {
        auto s = p.session();
        Log log;
        log.attach(*s);
        s->start();
        EXPECT_EQ(s->state(), Session::State::ready);
        device = s->device();
        ASSERT_TRUE(device);
        // The session runs inside the test process, so the device's holder is this very pid.
        EXPECT_EQ(Simulator::holder(*device), std::optional<pid_t>(::getpid()));
        lockFile = s->stateDir() + "/session.lock";
        // The full list in order: an added, missing or moved event fails the test. The build comes
        // before the launch, and "ready" comes only after the runtime has connected and the
        // watcher is running.
        std::vector<std::string> golden = {
            "state preparing",
            "progress Reading the project…",
            "info project <project>/UIKitCatalog.xcodeproj  scheme UIKitCatalog",
            "info simulator iPhone 16 · Pevra (iOS-18-5)",
            "progress Reading build settings for UIKitCatalog…",
            "info building: no build of this project recorded yet",
            "state building",
            "info building UIKitCatalog → com.example.UIKitCatalog",
            "info build ok in <s>",
            "info modules: UIKitCatalog (6 files)",
            "state launching",
            "info launching com.example.UIKitCatalog",
            "relaunchApplies",
            "info app runtime connected (pid <pid>)",
            "info watching 1 folder(s)",
            "state ready",
        };
        auto got = log.masked(p.folder, p.home.home());
        EXPECT_EQ(got, golden) << Text::joined(got, "\n");
        // The log is declared after the session and so is destroyed before it. Taking the handler
        // off keeps later events from reaching a log that is gone.
        s->setOnEvent(nullptr);
        s->stop(false);
        EXPECT_EQ(s->state(), Session::State::stopped);
        // Stopping must give up both the device and the lock file, or the second start below would
        // find them still taken.
        EXPECT_FALSE(Simulator::holder(*device));
        EXPECT_FALSE(Files::exists(lockFile));
    }
    {
        auto s = p.session();
        std::string logPath = s->buildLogPath();
        // The build log's text and time are taken before the second start. Both must be unchanged
        // afterwards, which shows that no build ran, beyond what the message about the current
        // build claims.
        auto before = Files::read(logPath);
        auto beforeTime = Files::modificationTime(logPath);
        Log log;
        log.attach(*s);
        s->start();
        EXPECT_EQ(s->state(), Session::State::ready);
        auto got = log.masked(p.folder, p.home.home());
        // Looks for single lines instead of comparing the whole list, as this start only has to
        // show that it used the recorded build and that the app connected.
        EXPECT_NE(std::find(got.begin(), got.end(), "info the build from <date> is current; launching it"), got.end())
            << Text::joined(got, "\n");
        EXPECT_NE(std::find(got.begin(), got.end(), "info app runtime connected (pid <pid>)"), got.end());
        EXPECT_EQ(Files::read(logPath), before);
        EXPECT_EQ(Files::modificationTime(logPath), beforeTime);
        s->setOnEvent(nullptr);
        s->stop(false);
    }
}

// Calls only prepare(), so the cases need no build, launch or running device. Each gives the exact
// error text and the state the session is left in.
TEST(SessionStart, PrepareTable) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& home)> folder;  // makes the folder, gives its path
        std::string error;                                            // empty: prepared
        Session::State state;
    };
    // Copies the fixture into the case's own home, so a case may delete parts of it without
    // harming the fixture or the other cases.
    auto catalog = [](const std::string& home) {
        std::string folder = home + "/UIKitCatalog";
        std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/UIKitCatalog", folder,
                              std::filesystem::copy_options::recursive);
        return folder;
    };
    std::vector<Case> cases = {
        {"a project", catalog, "", Session::State::idle},
        {"a project without its project file",
         [&](const std::string& home) {
             auto folder = catalog(home);
             std::filesystem::remove(folder + "/UIKitCatalog.xcodeproj/project.pbxproj");
             return folder;
         },
         "UIKitCatalog.xcodeproj is missing its project.pbxproj file, so there's nothing to build. Restore it from "
         "version control, or open the project from where it is now.",
         Session::State::failed},
        {"a folder without a project",
         [](const std::string& home) {
             Files::createDirectories(home + "/Empty");
             return home + "/Empty";
         },
         "no .xcodeproj or .xcworkspace in <folder>", Session::State::failed},
        {"a folder that is gone", [](const std::string& home) { return home + "/Gone"; },
         "The project folder isn't at <folder> any more. Open it from where it is now.", Session::State::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Home and devices are made anew for each case, so exactly one device is expected below
        // and no state is left from the case before.
        StandinHome home;
        DeviceSet devices;
        devices.add("iPhone 16");
        std::string folder = c.folder(home.home());
        // The last argument is only a made-up library path: the first case has to prepare
        // successfully with it, so prepare() must not depend on the library being there.
        auto s = Session::create(Session::Config(folder, std::nullopt, std::nullopt, "/r.so"));
        std::string error;
        try {
            auto prepared = s->prepare();
            // Reached only when prepare() returns. If a case that expects an error doesn't throw,
            // `error` stays empty and the comparison below fails.
            EXPECT_EQ(prepared.schemes, std::vector<std::string>{"UIKitCatalog"});
            EXPECT_EQ(prepared.devices.size(), 1u);
        } catch (const std::exception& e) {
            error = Text::replacingAll(e.what(), folder, "<folder>");
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s->state(), c.state);
        s->stop(false);
    }
}

TEST(SessionStart, AStopDuringTheBuildLeavesStoppedAndReleasesEverything) {
    CatalogProject p;
    auto s = p.session();
    std::exception_ptr error;
    // start() blocks, so it needs a thread of its own for stop() to come in the middle. An
    // exception leaving the thread function would end the process, so it is caught and kept; the
    // test reads it only after join(), which makes a lock unnecessary.
    std::thread starter([&] {
        try {
            s->start();
        } catch (...) {
            error = std::current_exception();
        }
    });
    // The result is stored and asserted only after join(). A failing ASSERT here would return with
    // the thread still joinable, and destroying such a thread ends the whole test program.
    bool building = eventually([&] { return s->state() == Session::State::building; }, 120);
    s->stop(false);
    starter.join();
    ASSERT_TRUE(building);
    // A start that was stopped must throw, so that its caller can't take it for a finished one.
    // The state must still be stopped and not failed, although the build was cut short.
    EXPECT_TRUE(error);
    EXPECT_EQ(s->state(), Session::State::stopped);
    EXPECT_FALSE(Files::exists(s->stateDir() + "/session.lock"));
    auto device = s->device();
    ASSERT_TRUE(device);
    EXPECT_FALSE(Simulator::holder(*device));
}

// A first build that fails leaves a session that still listens: the fix saved from outside the app
// is seen, rebuilt, and the app it launches connects; so does a relaunch asked for afterwards.
TEST(SessionStart, AFailedFirstBuildRunsOnceTheFixIsSaved) {
    CatalogProject p;
    const std::string model = p.folder + "/UIKitCatalog/Model.swift";
    const std::string good = *Files::read(model);
    // The added line is valid syntax with a wrong type, so the failure comes from the compiler
    // while the project itself stays readable.
    Files::writeAtomically(model, good + "\nlet broken: Int = \"not an int\"\n");
    auto s = p.session();
    Log log;
    log.attach(*s);
    EXPECT_ANY_THROW(s->start());
    // An ASSERT, because the rest of the test is about recovering from a failed start and would
    // mean nothing from another state.
    ASSERT_EQ(s->state(), Session::State::failed);

    // Saving the good text is the only trigger: the test calls neither start() nor a rebuild, so
    // the watcher has to have survived the failure.
    Files::writeAtomically(model, good);
    // Counts the connection lines since the log was attached and wants exactly `times` of them,
    // together with the ready state. A surplus launch therefore fails it just as a missing one
    // does.
    const auto connected = [&](int times) {
        auto got = log.snapshot();
        return s->state() == Session::State::ready &&
               std::count_if(got.begin(), got.end(), [](const auto& l) { return Text::startsWith(l, "info app runtime connected"); }) == times;
    };
    EXPECT_TRUE(eventually([&] { return connected(1); }, waitSeconds(600))) << Text::joined(log.snapshot(), "\n");
    EXPECT_TRUE(s->link->isConnected());
    auto [relaunched, detail] = s->relaunchNow(false);
    EXPECT_TRUE(relaunched) << detail;
    // Asked once and without waiting, so relaunchNow() may return only when the relaunched app has
    // connected and the session is ready again.
    EXPECT_TRUE(connected(2)) << Text::joined(log.snapshot(), "\n");
    s->setOnEvent(nullptr);
    s->stop(false);
}

namespace {

// A scheme whose one buildable names no target of the project, so it builds no app.
void addToolScheme(const std::string& project, const std::string& name) {
    // The name is also the end of the BlueprintIdentifier, so several tool schemes get different
    // identifiers, none of them meant to match a target.
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<Scheme LastUpgradeVersion = "1500" version = "1.7">
   <BuildAction parallelizeBuildables = "YES" buildImplicitDependencies = "YES">
      <BuildActionEntries>
         <BuildActionEntry buildForTesting = "YES" buildForRunning = "YES">
            <BuildableReference BuildableIdentifier = "primary" BlueprintIdentifier = "NOTATARGET0000000000000)" + name +
                      R"(" BuildableName = ")" + name + R"(.framework" BlueprintName = ")" + name +
                      R"(" ReferencedContainer = "container:Greeter.xcodeproj">
            </BuildableReference>
         </BuildActionEntry>
      </BuildActionEntries>
   </BuildAction>
</Scheme>
)";
    Files::writeAtomically(project + "/Greeter.xcodeproj/xcshareddata/xcschemes/" + name + ".xcscheme", xml);
}

}  // namespace

// How a start ends when the device's boot fails, and which scheme it settles on.
TEST(SessionStart, BootFailuresAndSchemesTable) {
    struct Case {
        const char* name;
        std::optional<std::string> scheme;  // configured
        bool tryOthers;
        int toolSchemes;                    // Tool1..ToolN beside Greeter's own scheme
        bool appScheme;                     // Greeter's own scheme kept
        bool booted;                        // the session's clone is booted already
        std::string fail;                   // PEVRA_SIMCTL_FAIL
        std::string error;                  // a part of the start's error
        // Whole lines that have to appear in this order, with others allowed between them. The
        // entries of `unseen` are prefixes that no event may start with.
        std::vector<std::string> seen;      // events in this order (among others)
        std::vector<std::string> unseen;
        std::string finalScheme;
    };
    // Also decides on extra checks: a case that lists this line in `seen` got as far as reading
    // Greeter's settings, so the thunks and the marker file are checked for it at the end of the
    // loop.
    const std::string settingsRead = "progress Reading build settings for Greeter…";
    // Every case ends in an error, so none needs a running app. In the case with six tool schemes,
    // Greeter's own is removed and Tool1 is configured, which leaves Tool2 to Tool6: five
    // candidates, of which four may be tried. In the last case the fallback to Greeter works, and
    // only the boot failure then ends the start.
    std::vector<Case> cases = {
        {"a booted device's boot fails inline", std::nullopt, false, 0, true, true, "bootstatus", "did not finish booting",
         {"info project <project>/Greeter.xcodeproj  scheme Greeter"}, {settingsRead, "state building"}, "Greeter"},
        {"a background boot fails after the build", std::nullopt, false, 0, true, false, "bootstatus",
         "did not finish booting",
         {settingsRead, "info the last session compiled ahead for a rebuild it didn't finish; building", "state building",
          "info build ok in <s>"},
         {"state launching"}, "Greeter"},
        {"a configured scheme not in the list is used", std::string("Elsewhere"), false, 0, true, false, "",
         "does not contain a scheme named \"Elsewhere\"",
         {"info project <project>/Greeter.xcodeproj  scheme Elsewhere", "progress Reading build settings for Elsewhere…"},
         {"state building"}, "Elsewhere"},
        {"a scheme that builds no app, others off", std::string("Tool1"), false, 2, true, false, "",
         "no iOS application target in scheme Tool1", {}, {"info Tool1 doesn't build an app; trying Greeter"}, "Tool1"},
        {"only four of five other schemes are tried", std::string("Tool1"), true, 6, false, false, "",
         "no iOS application target in scheme Tool1", {}, {"schemeChanged"}, "Tool1"},
        {"a scheme that builds no app falls back", std::string("Tool1"), true, 2, true, false, "bootstatus",
         "did not finish booting",
         {"info Tool1 doesn't build an app; trying Greeter", "progress Reading build settings for Greeter…",
          "schemeChanged Greeter", "info build ok in <s>"},
         {}, "Greeter"},
    };
    auto& limits = Simulator::bootLimits();
    // The limits are reached through a reference and shared with other tests in this process, so a
    // copy is kept to put back after the loop.
    const auto saved = limits;
    limits.firstStall = limits.secondStall = 10;  // a failed watch ends at once; these only bound a stuck one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandinHome home;
        DeviceSet devices;
        devices.add("iPhone 16");
        // The name with the owned suffix makes this device count as the session's clone, and the
        // last argument has it booted already. The start then meets the boot failure before it
        // reads settings, not in the background after the build.
        if (c.booted) devices.add("iPhone 16" + Simulator::ownedSuffix, kIPhone16, kIOS185, true);
        std::string folder = home.home() + "/Greeter";
        std::filesystem::copy(pevra::testkit::fixturesDir() + "/projects/Greeter", folder,
                              std::filesystem::copy_options::recursive);
        for (int i = 1; i <= c.toolSchemes; ++i) addToolScheme(folder, "Tool" + std::to_string(i));
        if (!c.appScheme) std::filesystem::remove(folder + "/Greeter.xcodeproj/xcshareddata/xcschemes/Greeter.xcscheme");
        ScopedEnv env;
        if (!c.fail.empty()) env.set("PEVRA_SIMCTL_FAIL", c.fail);
        Session::Config config(folder, c.scheme, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY));
        config.tryOtherSchemes = c.tryOthers;
        auto s = Session::create(config);
        // Old thunks go and the warm-up's stay; a marker of an unfinished compile-ahead is taken.
        Files::createDirectories(s->stateDir() + "/thunks/warmup");
        Files::createDirectories(s->stateDir() + "/thunks/3");
        // The file is empty: its presence alone says that a compile-ahead wasn't finished. It
        // makes the start report this and build, and it has to be gone afterwards.
        Files::writeAtomically(s->stateDir() + "/ahead-dirty", "");
        std::vector<std::string> events;
        std::mutex lock;
        // Keeps four kinds of event and ignores the rest. Boot and build report from different
        // threads, so adding to the list takes the lock.
        s->setOnEvent([&](const Session::Event& e) {
            using K = Session::Event::Kind;
            std::string line;
            if (e.kind == K::info) line = "info " + e.text;
            else if (e.kind == K::progress) line = "progress " + e.text;
            else if (e.kind == K::state) line = "state " + std::string(SessionTypes::rawValue(e.state));
            else if (e.kind == K::schemeChanged) line = "schemeChanged " + e.text;
            else return;
            if (Text::startsWith(line, "info build ok in")) line = "info build ok in <s>";
            std::lock_guard g(lock);
            events.push_back(Text::replacingAll(line, folder, "<project>"));
        });
        std::string error;
        try {
            s->start();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Taken off before the list is read, because from here on `events` is used without the
        // lock.
        s->setOnEvent(nullptr);
        std::string all = Text::joined(events, "\n");
        // Looks for a part of the message, so a case has to name one: an empty text would be found
        // in any error, and even where there was none.
        EXPECT_NE(error.find(c.error), std::string::npos) << error << "\n" << all;
        EXPECT_EQ(s->state(), Session::State::failed);
        EXPECT_EQ(s->scheme(), c.finalScheme);
        EXPECT_EQ(s->config().scheme, c.scheme);  // a fallback is never written back
        // The search for each wanted line begins where the previous one was found, which enforces
        // the order. Once a line is missing, `at` stays at the end and the wanted lines after it
        // are reported as well. The same line listed twice in a row would match a single event.
        auto at = events.begin();
        for (const auto& want : c.seen) {
            at = std::find(at, events.end(), want);
            EXPECT_NE(at, events.end()) << "missing or out of order: " << want << "\n" << all;
        }
        for (const auto& never : c.unseen)
            EXPECT_TRUE(std::none_of(events.begin(), events.end(), [&](const auto& e) { return Text::startsWith(e, never); }))
                << never << "\n" << all;
        // Counts the attempts to fall back to another scheme. With five candidates the expected
        // number is 4, so the limit itself is tested and not just the final failure.
        size_t tried = std::count_if(events.begin(), events.end(),
                                     [](const auto& e) { return e.find(" doesn't build an app; trying ") != std::string::npos; });
        if (std::string(c.name) == "only four of five other schemes are tried") {
            EXPECT_EQ(tried, 4u) << all;
        }
        if (std::find(c.seen.begin(), c.seen.end(), settingsRead) != c.seen.end()) {
            EXPECT_EQ(Files::list(s->stateDir() + "/thunks").value_or(std::vector<std::string>{}),
                      std::vector<std::string>{"warmup"});
            EXPECT_FALSE(Files::exists(s->stateDir() + "/ahead-dirty"));
        }
        s->stop(false);
    }
    // The checks in the loop are EXPECTs, so a failing one doesn't return from the test and skip
    // this line. An ASSERT in the loop would leave the short limits in place for later tests.
    limits = saved;
}

// A task's worktree of the catalog starts on the checkout's build instead of building, moves to the
// checkout's next build, and waits only once for a checkout build that fails.
TEST(SessionStart, AWorktreeBorrowsTheCheckoutsBuildAndFollowsItsRebuilds) {
    LocaleTime::setDefaults("en_US", "UTC");
    CatalogProject p;
    Session::Config own(p.folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY));
    own.autoReload = false;  // the checkout's edits below are for its builds only
    auto checkout = Session::create(own);
    // The checkout has to be built and ready before the worktree starts, because the task can
    // borrow only a build that exists.
    checkout->start();
    ASSERT_EQ(checkout->state(), Session::State::ready);

    // The place below the checkout's ".pevra/worktrees/" is what lets the task's session find the
    // checkout it belongs to.
    std::string worktree = p.folder + "/.pevra/worktrees/t1";
    Shell::Options o;
    o.cwd = p.folder;
    o.timeout = 60;
    // Detached, because git refuses to check out a branch in a second worktree while the checkout
    // has it.
    ASSERT_TRUE(Shell::run("/usr/bin/git", {"worktree", "add", "-q", "--detach", worktree}, o).ok());
    // A short limit on the wait for the checkout's next build, with frequent polling. The failed
    // build further down uses up this wait in full, so a larger value would make the test slower
    // by as much.
    Session::Limits limits;
    limits.reborrow = 3;
    limits.reborrowPoll = 0.05;
    auto task = Session::create(Session::Config(worktree, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY)), limits);
    Log log;
    log.attach(*task);
    task->start();
    ASSERT_EQ(task->state(), Session::State::ready);
    auto got = log.masked(worktree, p.home.home());
    // Counts the lines in `got` that start with the prefix. It refers to the variable and not to a
    // copy, so `got` has to be taken from the log again before each new group of checks.
    auto has = [&](const std::string& prefix) {
        return std::count_if(got.begin(), got.end(), [&](const auto& l) { return Text::startsWith(l, prefix); });
    };
    EXPECT_EQ(has("info this task starts from its checkout's build (from "), 1) << Text::joined(got, "\n");
    EXPECT_EQ(has("state building"), 0) << Text::joined(got, "\n");
    EXPECT_EQ(has("info app runtime connected (pid <pid>)"), 1) << Text::joined(got, "\n");
    // The product path lies in the checkout's state folder, which proves that the task runs the
    // checkout's product and not a copy of its own.
    EXPECT_TRUE(Text::startsWith(task->settings()->productPath, checkout->stateDir() + "/DerivedData/"));
    // A clone of Pevra's own; holds are per process, so this process's two sessions share it.
    ASSERT_TRUE(task->device());
    EXPECT_TRUE(task->device()->isPevraOwned());

    // The checkout builds again: the task relaunches on the new build.
    checkout->workQueue->sync([&] { checkout->builder().buildLocked(false, false); });
    // Has to be true before the task moves, as it is the sign that the checkout's build is no
    // longer the one the task launched from.
    EXPECT_TRUE(task->workQueue->sync([&] { return task->builder().borrowedBuildChanged(); }));
    Session::ReloadRecord record;
    ASSERT_TRUE(task->workQueue->sync([&] { return task->launcher().reborrowLocked(record); }));
    EXPECT_EQ(record.outcome, Session::ReloadRecord::Outcome::relaunched);
    EXPECT_TRUE(std::regex_match(record.detail,
                                 std::regex("the checkout rebuilt, so this task runs on its new build \\(relaunched in "
                                            "[0-9]+\\.[0-9]s\\); what this task changed reloads into it")))
        << record.detail;
    got = log.masked(worktree, p.home.home());
    EXPECT_EQ(has("info the checkout rebuilt; this task moves to its new build (from "), 1) << Text::joined(got, "\n");
    // The log is never emptied, so the count includes the connection from the start: one then and
    // one for this relaunch.
    EXPECT_EQ(has("info app runtime connected (pid <pid>)"), 2) << Text::joined(got, "\n");

    // A checkout build that fails leaves no stamp: one wait, one warning, and the task stays put.
    std::string product = task->settings()->productPath;
    std::string source = p.folder + "/UIKitCatalog/AppDelegate.swift";
    ASSERT_TRUE(Files::exists(source));
    Files::writeAtomically(source, *Files::read(source) + "\nthis does not compile\n");
    // The compile error is thrown inside the queued job and has to come back through sync() to
    // this thread. The broken file is the checkout's, so the worktree's own copy stays intact.
    EXPECT_ANY_THROW(checkout->workQueue->sync([&] { checkout->builder().buildLocked(false, false); }));
    EXPECT_TRUE(task->workQueue->sync([&] { return task->builder().borrowedBuildChanged(); }));
    Session::ReloadRecord again;
    // The checkout's build has changed but no finished one follows, so the wait runs out and the
    // task doesn't move. The next check must be false: the failed build has been dealt with, and
    // without that the task would wait again each time it asked.
    EXPECT_FALSE(task->workQueue->sync([&] { return task->launcher().reborrowLocked(again); }));
    EXPECT_FALSE(task->workQueue->sync([&] { return task->builder().borrowedBuildChanged(); }));
    got = log.masked(worktree, p.home.home());
    EXPECT_EQ(has("warning the checkout's build didn't finish; this task stays on its earlier build"), 1)
        << Text::joined(got, "\n");
    EXPECT_EQ(task->settings()->productPath, product);
    EXPECT_TRUE(task->builder().borrowed());

    // A rebuild on a borrowed build never tries the direct road: the task builds its own copy.
    auto quiet = task->config();
    quiet.autoReload = false;  // the save below is for the rebuild only
    task->setConfig(quiet);
    const std::string edited = worktree + "/UIKitCatalog/ControlsViewController.swift";
    Files::writeAtomically(edited, Text::replacingAll(*Files::read(edited), "title = \"Controls\"", "title = \"Own\""));
    Session::PendingRebuild pending;
    // The pending rebuild is set by hand because automatic reloading is off and the save won't
    // produce one. Its reason text has to turn up again in the "own copy" message checked below.
    pending.byFile[edited] = {"ControlsViewController.swift: a change that needs a rebuild"};
    task->setPendingRebuild(pending);
    // Taken before the rebuild, so exactly one new record can be demanded. That check is an ASSERT
    // because back() below needs the record to exist.
    const size_t records = task->history().size();
    task->rebuildAndRelaunch(false);
    // The history and the log are read only once the session is quiet; read earlier, they could
    // lack the rebuild's record or its last steps.
    task->waitForQuiet(600);
    auto history = task->history();
    ASSERT_EQ(history.size(), records + 1);
    const auto& rebuilt = history.back();
    got = log.masked(worktree, p.home.home());
    EXPECT_EQ(rebuilt.outcome, Session::ReloadRecord::Outcome::rebuilt) << rebuilt.detail << "\n" << Text::joined(got, "\n");
    EXPECT_EQ(has("info building this task's own copy: ControlsViewController.swift: a change that needs a rebuild"), 1)
        << Text::joined(got, "\n");
    EXPECT_EQ(has("info rebuilding directly"), 0) << Text::joined(got, "\n");
    std::vector<std::string> steps;
    for (const auto& step : rebuilt.steps) steps.push_back(step.name);
    // The exact list shows the full road: xcodebuild, then install, then launch, with no step of a
    // direct rebuild among them.
    EXPECT_EQ(steps, (std::vector<std::string>{"xcodebuild", "install", "launch"}));
    EXPECT_FALSE(task->builder().borrowed());
    // The counterpart of the check after the start: the product now lies in the task's own state
    // folder, so later builds of the checkout no longer concern it.
    EXPECT_TRUE(Text::startsWith(task->settings()->productPath, task->stateDir() + "/")) << task->settings()->productPath;

    // The log goes out of scope before the session, so the handler comes off first. The task stops
    // before the checkout whose device it shares.
    task->setOnEvent(nullptr);
    task->stop(false);
    checkout->stop(false);
}
