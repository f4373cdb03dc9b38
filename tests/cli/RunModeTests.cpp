// Run mode: arguments, where the runtime library is looked for, every event line, a start that
// fails cleanly, and whole runs on the UIKit fixture app ended by the stop signals.
#include "CliTestKit.h"
#include "LiveRun.h"
#include "Entry.h"
#include "RunMode.h"
#include "control/ControlServer.h"
#include "control/Instances.h"
#include "control/SessionRegistry.h"
#include "session/Session.h"
#include "support/LocaleTime.h"
#include "support/Text.h"
#include "TestKit.h"

#include <filesystem>
#include <regex>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pevra;
using namespace pevra::testkit;

TEST(RunMode, Arguments) {
    using O = cli::RunOptions;
    struct Case {
        std::vector<std::string> args;
        std::optional<O> expected;
    };
    // No value means the arguments are refused. A folder is required, and an unknown option
    // refuses the whole line instead of being taken for the folder. An option at the end without
    // its value is ignored. When a folder or an option is given twice, the last one counts, so "a
    // b" runs b.
    std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"--scheme", "Shop"}, std::nullopt},
        {{"--auto-rebuild"}, std::nullopt},
        {{"app", "--schem", "Shop"}, std::nullopt},  // a typo is no folder
        {{"app"}, O{"app", std::nullopt, std::nullopt}},
        {{"app", "--scheme"}, O{"app", std::nullopt, std::nullopt}},
        {{"a", "b"}, O{"b", std::nullopt, std::nullopt}},
        {{"--device", "iPhone 16", "app", "--scheme", "Shop", "--full-simulator", "--auto-rebuild"},
         O{"app", "Shop", "iPhone 16", true, true}},
        {{"--scheme", "A", "--scheme", "B", "app"}, O{"app", "B", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::parseRunArguments(c.args), c.expected) << Text::joined(c.args, " ");

    // The folder is cleaned up before use: "x/.." cancels out and the final "." goes, which leaves
    // /p/Shop. Other spellings of one project thus end up as the same path.
    auto config = cli::sessionConfig(O{"/p/x/../Shop/.", "S", std::nullopt, false, true}, "/lib.so");
    EXPECT_EQ(config.folder, "/p/Shop");
    EXPECT_EQ(config.scheme, "S");
    EXPECT_EQ(config.runtimeDylib, "/lib.so");
    EXPECT_TRUE(config.autoReload);
    EXPECT_FALSE(config.lightSimulators);
    EXPECT_FALSE(config.tryOtherSchemes);
    EXPECT_FALSE(config.returnToScreen);
    // Messages tell a terminal user what to type, not a key of the desktop app.
    EXPECT_EQ(config.rebuildAction, "pevra ctl rebuild");
    // A config built directly keeps the desktop wording, so the terminal wording above comes from
    // sessionConfig.
    EXPECT_EQ(Session::Config("/p", std::nullopt, std::nullopt, "/lib.so").rebuildAction, "Rebuild (\u2318B)");
}

TEST(RunMode, RuntimeLibraryBesideTheToolFirst) {
    // The search starts in the tool's own folder and climbs five parents, from /a/b/c/d/e/f/g to
    // /a/b, looking for dist in each. The working folder comes last, so a library near the tool
    // wins over one where the user happens to stand.
    EXPECT_EQ(cli::runtimeCandidates("/a/b/c/d/e/f/g/pevra", "/w"),
              (std::vector<std::string>{"/a/b/c/d/e/f/g/dist/libPevraRuntime.so", "/a/b/c/d/e/f/dist/libPevraRuntime.so",
                                        "/a/b/c/d/e/dist/libPevraRuntime.so", "/a/b/c/d/dist/libPevraRuntime.so",
                                        "/a/b/c/dist/libPevraRuntime.so", "/a/b/dist/libPevraRuntime.so",
                                        "/w/dist/libPevraRuntime.so"}));
    // Checks on disk that the build really puts the library in a dist folder beside the binaries,
    // where the search begins.
    EXPECT_TRUE(std::filesystem::exists(pevra::testkit::binaryDir() + "/dist/libPevraRuntime.so"));
    EXPECT_EQ(cli::shellQuoted("/usr/bin/pevra"), "/usr/bin/pevra");
    // A path with a space or a quote is put in single quotes. The shell allows no single quote
    // inside them, so each one is written as close, escaped quote, open again.
    EXPECT_EQ(cli::shellQuoted("/My Apps/it's/pevra"), "'/My Apps/it'\\''s/pevra'");
}

TEST(RunMode, EventLines) {
    using E = Session::Event;
    using R = Session::ReloadRecord;
    // Files, time and detail stay the same in all reload events. Differences between the expected
    // lines thus come from the outcome, the replaced names and the diagnostics alone.
    auto record = [](R::Outcome outcome, std::vector<std::string> replaced = {}, std::optional<std::string> diags = {}) {
        R r;
        r.files = {"/p/A.swift", "/p/B.swift"};
        r.outcome = outcome;
        r.durationMs = 42;
        r.detail = "1 body";
        r.replaced = std::move(replaced);
        r.diagnostics = std::move(diags);
        return E::reload(r);
    };
    Session::PendingRebuild pending;
    // Both files give "new stored property" as a reason, but the expected line names it once, next
    // to "new type".
    pending.byFile = {{"/p/A.swift", {"new stored property"}}, {"/p/B.swift", {"new type", "new stored property"}}};
    Session::Held held;
    // Only the number of files reaches the line, as "holding 3 saved file(s)".
    held.files = {"/p/A.swift", "/p/B.swift", "/p/C.swift"};
    struct Case {
        E event;
        // Empty for an event that prints nothing, which is different from printing an empty line.
        std::optional<std::string> line;
    };
    // Files appear by name without their folder. Hot, rebuilt and relaunched lines give the time,
    // and of these only hot adds the detail, plus the replaced names in brackets if there are
    // some. The other outcomes give the detail and no time. A failure puts its diagnostics on the
    // lines below, so without them the text still ends in a newline. Clearing a pending rebuild, a
    // hold or a missing project has a line of its own, but an empty progress text prints nothing.
    std::vector<Case> cases = {
        {E::info("building Shop"), "  building Shop"},
        {E::warning("slow"), "  \u26A0\uFE0E slow"},
        {E::error("bad"), "  \u2716 bad"},
        {E::appConsole("hello"), "  app \u2502 hello"},
        {E::stateChanged(Session::State::launching), "  \u25B8 launching"},
        {E::progress("Compiling"), "    \u2026 Compiling"},
        {E::progress(""), std::nullopt},
        {E::agentActivity("x"), std::nullopt},
        {E::rotated("x"), std::nullopt},
        {E::schemeChanged("Shop Dev"), "  scheme \u2192 Shop Dev"},
        {E::rebuildNeeded(std::nullopt), "  \u23F8 no rebuild needed any more"},
        {E::rebuildNeeded(pending), "  \u23F8 changes waiting for a rebuild: new stored property; new type"},
        {E::relaunchApplies(std::nullopt), std::nullopt},
        {E::relaunchApplies(std::vector<std::string>{"A", "B"}), "  \u21BB a relaunch starts the app with the new A, B"},
        {E::holding(std::nullopt), "  \u23F8 hold released"},
        {E::holding(held), "  \u23F8 holding 3 saved file(s) until the change is complete"},
        {E::projectMissing(std::string("/p/Shop")), "  \u26A0\uFE0E Shop is gone; waiting for it to come back"},
        {E::projectMissing(std::nullopt), "  the project is back"},
        {record(R::Outcome::hot), "  \u26A1\uFE0E hot reloaded A.swift, B.swift in 42ms \u2014 1 body"},
        {record(R::Outcome::hot, {"V.body", "W"}), "  \u26A1\uFE0E hot reloaded A.swift, B.swift in 42ms \u2014 1 body  [V.body, W]"},
        {record(R::Outcome::rebuilt), "  \u267B\uFE0E A.swift, B.swift in 42ms"},
        {record(R::Outcome::relaunched), "  \u21BB A.swift, B.swift in 42ms"},
        {record(R::Outcome::failed, {}, "A.swift:3:1: error: x\nA.swift:4:1: error: y"),
         "  \u2716 A.swift, B.swift: 1 body\nA.swift:3:1: error: x\nA.swift:4:1: error: y"},
        {record(R::Outcome::failed), "  \u2716 A.swift, B.swift: 1 body\n"},
        {record(R::Outcome::nothing), "  \u00B7 A.swift, B.swift: 1 body"},
        {record(R::Outcome::needsRebuild), "  \u23F8 A.swift, B.swift: 1 body"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::eventLine(c.event), c.line) << c.line.value_or("(none)");

    // Fixes language and time zone first, so the date does not depend on the machine's settings.
    LocaleTime::setDefaults("en_US", "UTC");
    auto shown = E::xcodeBuildShown(std::chrono::system_clock::from_time_t(1772633100), "Xcode");
    // The date is formatted by the same helper on both sides, so this checks the words around it
    // and not the date format.
    EXPECT_EQ(cli::eventLine(shown), "  showing xcode from " + LocaleTime::mediumDateShortTime(shown.date) + " while Pevra builds");
}

TEST(RunMode, UsageAndAMissingLibrary) {
    StandinHome home;
    // Two calls lack a folder and the third has an unknown option. The first entry spells out its
    // type because the compiler takes the element type of the list from it.
    for (std::vector<std::string> args : {std::vector<std::string>{"run"}, {"run", "--scheme", "S"}, {"run", "app", "--bogus"}}) {
        auto run = runPevra(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, cli::usageText()) << Text::joined(args, " ");
    }
    // A copy of the tool with no library beside it, run from a folder without one.
    TempDir dir;
    std::string tool = dir / "bin/pevra";
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::copy_file(pevra::testkit::built(PEVRA_CLI), tool);
    // The search also looks in the working folder, so the test has to leave its own one for the
    // run. The working folder belongs to the whole process and is put back right afterwards for
    // the tests that follow.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto run = runPevra({"run", dir.path()}, {}, 60, tool);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "runtime dylib not found; run Scripts/build-runtime.sh\n");
}

TEST(RunMode, FailedStartStopsTheControlServer) {
    StandinHome home;
    TempDir project;  // no Xcode project: the session cannot start
    auto run = runPevra({"run", project.path()}, {}, 120);
    EXPECT_EQ(run.status, 1);
    auto lines = Text::split(run.out, '\n');
    ASSERT_GE(lines.size(), 2u) << run.out;
    // The control server is up before the session starts, so its line comes first even when the
    // start then fails.
    EXPECT_TRUE(Text::contains(lines[0], "  control port ")) << lines[0];
    EXPECT_TRUE(Text::contains(lines[0], "; MCP: claude mcp add pevra -- ")) << lines[0];
    EXPECT_TRUE(Text::contains(run.out, "  \u2716 ")) << run.out;
    // Because the server was already running, the failure has to take back what it published: the
    // instance and the control file.
    EXPECT_TRUE(Instances::live().empty());
    EXPECT_FALSE(Files::exists(Instances::supportDir() + "/control.json"));
}

// A second run of a project that a live Pevra process holds says only why it cannot, and leaves
// the running one's control file, instance file and lock as they were.
TEST(RunMode, ARefusedRunTouchesNothingOfTheRunningOne) {
    StandinHome home;
    TempDir project;
    // This session is never started; it only takes the project lock, so no real runtime library is
    // needed at the given path. It lives in the test process, which is why the refusal below must
    // name the test's own process id.
    auto holder = Session::create(Session::Config(project.path(), std::nullopt, std::nullopt, "/r.so"));
    holder->takeProjectLock();
    auto registry = std::make_shared<SessionRegistry>();
    registry->add(holder);
    auto control = ControlServer::create(registry);
    control->start();
    const std::string controlFile = ControlServer::controlFile(), lockFile = holder->stateDir() + "/session.lock";
    // Waits for the instance file, so that the running side is complete before its files are read
    // for comparison.
    ASSERT_TRUE(eventually([] { return Instances::live().size() == 1; }, 30));
    const auto controlBefore = Files::read(controlFile), lockBefore = Files::read(lockFile);
    // Without this check two missing files would compare equal at the end, and the test would pass
    // without proving a thing.
    ASSERT_TRUE(controlBefore && lockBefore);

    auto run = runPevra({"run", project.path()}, {}, 120);
    EXPECT_EQ(run.status, 1);
    auto lines = Text::split(run.out, '\n');
    ASSERT_EQ(lines.size(), 2u) << run.out;  // one line, and the end of it
    // Compares only the end of the line, since a time stamp comes before the message.
    EXPECT_TRUE(Text::endsWith(lines[0], "  \u2716 Pevra.app already has this project open (process " +
                                             std::to_string(::getpid()) +
                                             "). One Pevra session per project: stop it there first."))
        << run.out;
    // The contents must be the same as before: a file that was removed or written anew with other
    // values by the refused run would show here.
    EXPECT_EQ(Files::read(controlFile), controlBefore);
    EXPECT_EQ(Files::read(lockFile), lockBefore);
    EXPECT_EQ(Instances::live().size(), 1u);
    control->stop();
    holder->stop(false);
}

namespace {

/// The UIKit fixture app as a person's project under the test's home.
struct CatalogRun : LiveProject {
    // The base class is built first, so the project folder is already known when the fixture is
    // copied into it.
    CatalogRun() : LiveProject("UIKitCatalog") { copyFixtureRepository("UIKitCatalog", folder); }
};

}  // namespace

// A stop signal during the start, and Ctrl-C on a session that reached "ready" and answered `ctl`:
// both end with status 0 and leave no app, hold, lock, instance or control file behind.
TEST(RunMode, StopSignalsEndTheRunCleanly) {
    struct Case {
        int signal;
        const char* after;  // the line the signal waits for
    };
    // SIGTERM is sent as soon as the first line is out, while the start is still under way. SIGINT
    // waits for the ready line, so that case covers the teardown of a session with its app
    // running.
    for (auto c : {Case{SIGTERM, "  control port "}, Case{SIGINT, "  ready. edit Swift files to hot reload; ctrl-c to stop."}}) {
        SCOPED_TRACE(c.after);
        // A new project and home for each signal, so nothing left by the first case can hide in
        // the second.
        CatalogRun p;
        std::optional<JSONValue> status;
        std::string lockFile;
        {
            auto live = p.run();
            LiveRun& run = *live;
            ASSERT_TRUE(run.waitFor(c.after, 600)) << run.output();
            auto lines = Text::split(run.output(), '\n');
            // A time with milliseconds and then two spaces. Lines that are empty or begin with a
            // space carry no stamp and are skipped by the loop.
            static const std::regex stamped(R"(^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3}  .*)");
            for (const auto& line : lines)
                if (!line.empty() && !Text::startsWith(line, " ")) {
                    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
                }
            EXPECT_TRUE(Text::contains(lines[0], "  control port ")) << lines[0];
            // The instance file is written in the background once the server listens.
            EXPECT_TRUE(eventually([] { return Instances::live().size() == 1; }, 30));
            if (c.signal == SIGINT) {
                // The states in order, then the app on the device answering through the control server.
                EXPECT_EQ(printedStates(run.output()), (std::vector<std::string>{"preparing", "building", "launching", "ready"}))
                    << run.output();
                status = p.ctl({"status"});
                // The fields are read by key next, which needs an object.
                ASSERT_TRUE(status->is_object());
                EXPECT_EQ((*status)["ok"], true);
                EXPECT_EQ((*status)["state"], "ready");
                EXPECT_EQ((*status)["project"], "UIKitCatalog");
                auto shot = p.ctl({"screenshot", "path=" + p.home.home() + "/shot.png"});
                EXPECT_EQ(shot["ok"], true) << shot.dump();
                auto png = Files::read(p.home.home() + "/shot.png");
                ASSERT_TRUE(png);
                // A PNG file begins with the byte 0x89 and the letters PNG. The hex escape ends
                // before the P because P is no hex digit.
                EXPECT_TRUE(Text::startsWith(*png, "\x89PNG"));
                // Both must find something while the app runs. If they were empty even now,
                // finding nothing after the stop would prove nothing.
                EXPECT_FALSE(p.holds().empty());
                EXPECT_FALSE(p.leftovers().empty());
            }
            p.stop(run, c.signal);
            // Being interrupted is a normal end, so even the run stopped in the middle of its
            // start must print no error mark.
            EXPECT_FALSE(Text::contains(run.output(), "\u2716")) << run.output();
        }
        // The control client finds nobody now, at once.
        LiveRun after(pevra::testkit::built(PEVRA_CLI), {"ctl", "status"}, p.folder);
        // A control file left behind by the ended run could send the client to a port where nobody
        // answers; it has to fail with status 1 and an error line.
        EXPECT_EQ(after.finish(60), 1);
        EXPECT_TRUE(Text::startsWith(after.output(), "error: ")) << after.output();
    }
}
