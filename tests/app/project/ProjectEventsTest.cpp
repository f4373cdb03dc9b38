// Session events turned into the window's state: console batches, log texts, reload history,
// states and their follow-ups, with events sent from the session's side of the fence.
#include "ProjectFakes.h"
#include "support/LocaleTime.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace pevra;
using namespace pevra::projecttest;
using State = Session::State;
using Outcome = Session::ReloadRecord::Outcome;
using Kind = LogEntry::Kind;

namespace {

// Drives a real view model through a fake session port. `running()` hands back a prepared, started
// model and keeps the port of its first session. `sendAll()` pushes events through that port from
// another thread, then pumps the GUI thread so that the model takes them in. The tests then
// compare the model's parts (console, activity, status, screen, setup) with what the events should
// have left there. Time is the fixture's manual clock, so timed work such as the console flush
// comes due when a test calls `advance()`.
class ProjectEvents : public ProjectFixture {
protected:
    /// A prepared model with a started session whose events the test sends.
    ProjectVM& running() {
        // `model()` has already pumped until preparation ended, so `start()` runs on a settled
        // model. The port must exist as soon as `start()` returns, because nothing is pumped
        // before it is fetched.
        ProjectVM& vm = model();
        vm.start();
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a reference can't do.
        EXPECT_EQ(factory->made(), 1u);
        port = factory->port(0);
        return vm;
    }
    /// Sends the events from a thread of their own, as the session's queues do, then lets the
    /// GUI thread take them in.
    void sendAll(ProjectVM& vm, const std::vector<Session::Event>& events) {
        // Log and history are summed because a reload record adds to both, while a warning or a
        // state change adds to the log alone.
        const size_t before = vm.activity()->log().size() + vm.activity()->history().size();
        // Joining before any pumping means the whole batch is sent, in order, while the GUI thread
        // is blocked here. Sending must therefore never wait for the GUI thread, or this would
        // hang. The join also keeps the captured references valid for as long as the thread uses
        // them.
        std::thread([&] {
            for (const auto& e : events) port->send(e);
        }).join();
        // The result is ignored on purpose: events such as `ready` or `rotated` add no row, so for
        // them the wait simply runs to its short limit. For the others the first new row ends it.
        pumpUntil([&] { return vm.activity()->log().size() + vm.activity()->history().size() > before; }, 1);
        // The first new row may be followed by more events of the same batch; this takes in what
        // is still queued.
        pump();
    }
    // The first session's port, null until `running()` is called. A later `start()` doesn't change
    // it, so a test that replaces the session fetches the new port from the factory by index.
    std::shared_ptr<FakePort> port;
};

// Fills the fields that the tests here share. The id, replaced and added names, reasons, steps,
// diagnostics and log path keep their defaults until a test sets them.
Session::ReloadRecord record(Outcome outcome, std::vector<std::string> files, int64_t ms, std::string detail) {
    Session::ReloadRecord r;
    r.outcome = outcome;
    r.files = std::move(files);
    r.durationMs = ms;
    r.detail = std::move(detail);
    return r;
}

}  // namespace

TEST_F(ProjectEvents, TenThousandConsoleLinesFromAThreadArriveInOneBoundedFlush) {
    ProjectVM& vm = running();
    std::thread([&] {
        for (int i = 0; i < 10000; ++i)
            port->send(Session::Event::appConsole(i % 10 == 0 ? "error: line " + std::to_string(i) : "line " + std::to_string(i)));
    }).join();
    // Runs the queued work without moving the manual clock, so the lines can reach the console's
    // buffer but the flush can't come due.
    pump();
    EXPECT_EQ(vm.console()->lines().size(), 0u);  // nothing before the window's 0.08 s
    // Five steps of 0.02 s, enough to pass the flush delay once. All 10000 lines must then show up
    // as a single batch.
    advance(0.1);
    EXPECT_EQ(vm.console()->lines().batches(), 1);
    ASSERT_EQ(vm.console()->lines().size(), 4000u);
    EXPECT_EQ(vm.console()->lines().rows().front(), "error: line 6000");
    EXPECT_EQ(vm.console()->lines().rows().back(), "line 9999");
    EXPECT_EQ(vm.console()->unreadErrors(), 1000);  // counted over all 10000

    // The next batch that crosses 5000 trims to 4000 in one block; a line over 16 KB is cut.
    std::thread([&] {
        // These 1000 lines and the long one below make 1001, so the 4000 rows already there grow
        // to 5001, just one over the threshold. With one line fewer, nothing would be trimmed.
        for (int i = 0; i < 1000; ++i) port->send(Session::Event::appConsole("more " + std::to_string(i)));
        port->send(Session::Event::appConsole(std::string(20000, 'x')));
    }).join();
    advance(0.1);
    EXPECT_EQ(vm.console()->lines().batches(), 2);
    EXPECT_EQ(vm.console()->lines().size(), 4000u);
    const QString last = vm.console()->lines().rows().back();
    // The cut keeps `lineLimit` characters and adds one ellipsis, hence the extra 1. The text is
    // plain ASCII, so its bytes and characters count the same.
    EXPECT_EQ(last.size(), int(RunConsole::lineLimit) + 1);
    EXPECT_TRUE(last.endsWith(QChar(0x2026)));
}

TEST_F(ProjectEvents, LinesOfAReplacedOrStoppedSessionNeverReachTheWindow) {
    ProjectVM& vm = running();
    port->send(Session::Event::stateChanged(State::failed));
    // The model must have taken in the failure before the second `start()`, so that it replaces a
    // session known to have ended.
    ASSERT_TRUE(pumpUntil([&] { return vm.status()->state() == State::failed; }));
    // The clock stands still from here to the `advance()` below, so this line is still unflushed
    // when the session is replaced.
    port->send(Session::Event::appConsole("from the old run"));
    vm.start();  // replaces the session while the line waits for its flush
    auto fresh = factory->port(1);
    fresh->send(Session::Event::appConsole("from the new run"));
    // Both runs' lines would be due by now; a single row proves that the old one was dropped, not
    // just delayed.
    advance(0.1);
    ASSERT_EQ(vm.console()->lines().size(), 1u);
    EXPECT_EQ(vm.console()->lines().rows().front(), "from the new run");

    vm.stop(false);
    fresh->send(Session::Event::appConsole("after the stop"));
    fresh->send(Session::Event::info("after the stop"));
    advance(0.1);
    // Stopping keeps what the run had already shown: the row from before the stop stays, and the
    // late line adds none.
    EXPECT_EQ(vm.console()->lines().size(), 1u);
    // An empty log also means that the first run's `failed` line, which that state normally
    // leaves, did not survive the restart.
    EXPECT_TRUE(logTexts(vm).empty());
}

TEST_F(ProjectEvents, ListsShedTheirOldestRowsInBlocks) {
    ProjectVM& vm = running();
    // Appends directly on the GUI thread, without a session, so the size can be checked right at
    // the limit. The row after 2000 drops the oldest 500: 2001 - 500 = 1501, and the front becomes
    // "500".
    for (int i = 0; i < 2000; ++i) vm.activity()->append(Kind::info, QString::number(i));
    EXPECT_EQ(vm.activity()->log().size(), 2000u);
    vm.activity()->append(Kind::info, "2000");
    EXPECT_EQ(vm.activity()->log().size(), 1501u);
    EXPECT_EQ(vm.activity()->log().rows().front().text, "500");

    std::vector<Session::Event> records;
    for (int i = 0; i < 601; ++i) {
        auto r = record(Outcome::nothing, {"/p/A.swift"}, 1, "no change");
        // Numbered ids show which records were shed: 601 records less a block of 100 leave 501,
        // with id 100 in front.
        r.id = i;
        records.push_back(Session::Event::reload(r));
    }
    sendAll(vm, records);
    ASSERT_TRUE(pumpUntil([&] { return vm.activity()->history().size() == 501; }));
    EXPECT_EQ(vm.activity()->history().rows().front().id, 100);
}

// The table pairs a record with the log entry it must produce. Paths are cut to file names, and
// the outcome picks the kind and the wording.
TEST_F(ProjectEvents, ReloadRecordsGiveTheirLogLines) {
    auto hot = record(Outcome::hot, {"/p/Views/ContentView.swift"}, 412, "plan 3ms");
    hot.replaced = {"ContentView.body"};
    auto both = record(Outcome::hot, {"/p/A.swift", "/p/B.swift"}, 90, "d");
    both.replaced = {"a", "b"};
    both.added = {"c"};
    // With no replaced or added names the first part of the detail is empty, yet its line break
    // stays, so the detail is "\nd".
    auto bare = record(Outcome::hot, {"/p/A.swift"}, 5, "d");
    auto rebuilt = record(Outcome::rebuilt, {"/p/A.swift"}, 3800, "");
    rebuilt.reasons = {"a stored property was added"};
    rebuilt.steps = {{"xcodebuild", 3800}};
    // `link` and `install` tie at 2500 ms, and the first of them is named as slowest. The steps
    // add up to 6200 ms, but the headline still says 3.8 s because it uses the record's own
    // duration. The single-step record above gets no "slowest" part.
    auto slowest = rebuilt;
    slowest.steps = {{"compile App", 1200}, {"link", 2500}, {"install", 2500}};
    auto relaunched = record(Outcome::relaunched, {}, 640, "relaunched (the app had quit)");
    relaunched.reasons = {"the app had quit"};
    // Without a file the headline falls back to "Reload failed". Without diagnostics the entry has
    // no detail at all, as the record's own detail is already in the headline.
    auto failed = record(Outcome::failed, {}, 30, "the compiler failed");
    auto failedFile = record(Outcome::failed, {"/p/A.swift"}, 30, "type error");
    failedFile.diagnostics = "/p/A.swift:3:9: error: cannot convert";
    auto nothing = record(Outcome::nothing, {"/p/A.swift"}, 2, "no change that matters");
    // Two reasons, to fix the "; " that joins them in the headline. The record's detail goes into
    // the entry's detail instead.
    auto needs = record(Outcome::needsRebuild, {"/p/A.swift"}, 2, "waiting for a rebuild");
    needs.reasons = {"a stored property was added", "an enum case was added"};

    // `detail` is optional because a missing detail and an empty one are different results: a
    // failure without diagnostics gives none, while a rebuild with nothing recorded gives an empty
    // text.
    const struct {
        const char* name;
        Session::ReloadRecord r;
        Kind kind;
        std::string text;
        std::optional<std::string> detail;
    } cases[] = {
        {"hot", hot, Kind::hot, "Hot reloaded ContentView.swift in 412 ms", "replaced: ContentView.body\nplan 3ms"},
        {"hot, replaced and added", both, Kind::hot, "Hot reloaded A.swift, B.swift in 90 ms", "replaced: a, b\nadded: c\nd"},
        {"hot, nothing named", bare, Kind::hot, "Hot reloaded A.swift in 5 ms", "\nd"},
        {"rebuilt, one step", rebuilt, Kind::rebuilt, "Rebuilt and relaunched in 3.8 s", "a stored property was added\n\nxcodebuild 3.8 s"},
        {"rebuilt, the slowest of several", slowest, Kind::rebuilt,
         "Rebuilt and relaunched in 3.8 s \u00B7 slowest: link 2.5 s",
         "a stored property was added\n\ncompile App 1.2 s\nlink 2.5 s\ninstall 2.5 s"},
        {"relaunched", relaunched, Kind::rebuilt, "Relaunched the app in 640 ms", "the app had quit\nrelaunched (the app had quit)"},
        {"failed without files", failed, Kind::failed, "Reload failed: the compiler failed", std::nullopt},
        {"failed", failedFile, Kind::failed, "A.swift failed: type error", "/p/A.swift:3:9: error: cannot convert"},
        {"nothing", nothing, Kind::nothing, "A.swift: no change that matters", std::nullopt},
        {"needs a rebuild", needs, Kind::warning, "Changes need a rebuild: a stored property was added; an enum case was added",
         "waiting for a rebuild"},
        {"rebuilt with nothing recorded", record(Outcome::rebuilt, {}, 0, ""), Kind::rebuilt, "Rebuilt and relaunched in 0.0 s", ""},
        {"nothing without files", record(Outcome::nothing, {}, 0, ""), Kind::nothing, ": ", std::nullopt},
        {"needs a rebuild without reasons", record(Outcome::needsRebuild, {}, 0, ""), Kind::warning, "Changes need a rebuild: ", ""},
    };
    ProjectVM& vm = running();
    std::vector<Session::ReloadRecord> heard;
    vm.onReload = [&](const Session::ReloadRecord& r) { heard.push_back(r); };
    // The cases share one model, so log and history keep growing and the checks look at the newest
    // row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sendAll(vm, {Session::Event::reload(c.r)});
        ASSERT_FALSE(vm.activity()->log().rows().empty());
        const LogEntry& e = vm.activity()->log().rows().back();
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.text.toStdString(), c.text);
        // Converts inside the optional, so that a missing detail isn't mistaken for an empty one.
        EXPECT_EQ(e.detail ? std::optional(e.detail->toStdString()) : std::nullopt, c.detail);
        ASSERT_FALSE(heard.empty());
        // The whole record is compared, so both the callback and the history must carry it
        // unchanged, including fields the log line leaves out.
        EXPECT_EQ(heard.back(), c.r);
        EXPECT_EQ(vm.activity()->history().rows().back(), c.r);
    }
}

TEST_F(ProjectEvents, AFailedReloadIsKeptUntilTheNextGoodOne) {
    ProjectVM& vm = running();
    auto failed = record(Outcome::failed, {"/p/ContentView.swift"}, 30, "type error");
    failed.diagnostics = "/p/ContentView.swift:12:5: error: cannot convert value of type 'Int' to 'String'";
    failed.logPath = "/state/logs/reload-7.log";
    sendAll(vm, {Session::Event::reload(failed)});
    ASSERT_TRUE(vm.activity()->reloadFailure());
    // A reference into the model's stored failure, so it is read before the next record is sent
    // and replaces it.
    const auto& f = *vm.activity()->reloadFailure();
    EXPECT_EQ(f.issue.file, "/p/ContentView.swift");
    EXPECT_EQ(f.issue.line, 12);
    EXPECT_EQ(f.issue.column, 5);
    EXPECT_EQ(f.issue.message, "cannot convert value of type 'Int' to 'String'");
    // The failure's text is the compiler output followed by the record's detail on a line of its
    // own.
    EXPECT_EQ(f.diagnostics, *failed.diagnostics + "\ntype error");
    EXPECT_EQ(f.logPath, "/state/logs/reload-7.log");

    // No compiler error in the text: the issue is the record's detail alone.
    sendAll(vm, {Session::Event::reload(record(Outcome::failed, {}, 1, "the app's runtime didn't answer"))});
    ASSERT_TRUE(vm.activity()->reloadFailure());
    EXPECT_EQ(vm.activity()->reloadFailure()->issue, (BuildIssue{std::nullopt, std::nullopt, std::nullopt, "the app's runtime didn't answer"}));
    // Nothing and needs-rebuild leave it; a hot reload clears it.
    sendAll(vm, {Session::Event::reload(record(Outcome::nothing, {"/p/A.swift"}, 1, "x")),
                 Session::Event::reload(record(Outcome::needsRebuild, {"/p/A.swift"}, 1, "x"))});
    EXPECT_TRUE(vm.activity()->reloadFailure());
    sendAll(vm, {Session::Event::reload(record(Outcome::hot, {"/p/A.swift"}, 1, "x"))});
    EXPECT_FALSE(vm.activity()->reloadFailure());
}

TEST_F(ProjectEvents, StatesGiveTheirLinesAndReadyItsFollowUpsEveryTime) {
    // Must come before `running()`: the factory copies the device into a port when it makes it.
    factory->portDevice = FakeFactory::device("iPhone 16");
    std::vector<std::tuple<std::string, size_t>> hooked;
    // The hook is static and outlives the model, and the fixture doesn't reset it. It captures a
    // local by reference, so the test clears it at its end.
    ProjectVM::languageServerHook() = [&](const std::string& root, const std::vector<ModuleCompileInfo>& modules,
                                          const std::optional<std::string>&) { hooked.emplace_back(root, modules.size()); };
    ProjectVM& vm = running();
    std::vector<State> told;
    vm.onStateChange = [&](State s) { told.push_back(s); };
    sendAll(vm, {Session::Event::stateChanged(State::building), Session::Event::stateChanged(State::launching),
                 Session::Event::stateChanged(State::ready)});
    // The fake counts a screenshot and then throws, as no `onScreenshot` is set, so this counts
    // attempts. The follow-ups may finish after the state itself is heard, hence the wait.
    ASSERT_TRUE(pumpUntil([&] { return port->screenAsks == 1 && port->screenshots == 1 && hooked.size() == 1; }));
    // `ready` is told to the owner but leaves no line in the log.
    EXPECT_EQ(stateLines(vm), (std::vector<std::string>{"building", "launching"}));
    EXPECT_EQ(told, (std::vector<State>{State::building, State::launching, State::ready}));
    EXPECT_TRUE(vm.screen()->screenshotTimerRunning());
    // 393 by 852 is the fake port's default answer to a runtime command.
    EXPECT_TRUE(pumpUntil([&] { return vm.screen()->screenSize() == QSizeF(393, 852); }));
    EXPECT_EQ(std::get<0>(hooked[0]), home.home() + "/App");

    // A second ready does it all again and still adds no line.
    sendAll(vm, {Session::Event::stateChanged(State::ready)});
    EXPECT_TRUE(pumpUntil([&] { return port->screenAsks == 2 && port->screenshots == 2 && hooked.size() == 2; }));
    EXPECT_EQ(stateLines(vm).size(), 2u);

    // The periodic picture only while on screen and not streaming; failed ends the timer.
    vm.screen()->onScreen = true;
    const int shots = port->screenshots;
    // 105 steps of 0.02 s, in which exactly one periodic picture is expected.
    advance(2.1);
    EXPECT_TRUE(pumpUntil([&] { return port->screenshots == shots + 1; }));
    vm.screen()->liveStreaming = true;
    advance(2.1);
    EXPECT_EQ(port->screenshots, shots + 1);
    // Of these six states the first three add a line; `reloading`, `preparing` and `idle` add
    // none.
    sendAll(vm, {Session::Event::stateChanged(State::failed), Session::Event::stateChanged(State::appExited),
                 Session::Event::stateChanged(State::rebuilding), Session::Event::stateChanged(State::reloading),
                 Session::Event::stateChanged(State::preparing), Session::Event::stateChanged(State::idle)});
    EXPECT_EQ(stateLines(vm), (std::vector<std::string>{"building", "launching", "failed", "appExited", "rebuilding"}));
    ProjectVM::languageServerHook() = nullptr;
}

TEST_F(ProjectEvents, TheEndOfAHotReloadIsNoLaunchAndRepeatsNoneOfItsFollowUps) {
    factory->portDevice = FakeFactory::device("iPhone 16");
    int hooked = 0;
    ProjectVM::languageServerHook() = [&](const std::string&, const std::vector<ModuleCompileInfo>&,
                                          const std::optional<std::string>&) { ++hooked; };
    ProjectVM& vm = running();
    std::atomic<int> appearanceReads{0};
    // Set on the port itself, since the factory doesn't pass this handler on, and before `ready`
    // is sent. Without it the fake throws instead of answering.
    port->onAppearance = [&] {
        ++appearanceReads;
        return std::string("light");
    };
    std::vector<State> told;
    vm.onStateChange = [&](State s) { told.push_back(s); };
    // True once all four follow-ups have run exactly `n` times and no screenshot is pending. An
    // extra run would make the equality fail, and a pending picture would blur the check made
    // after a reload.
    auto settled = [&](int n) {
        return pumpUntil([&] {
            return port->screenAsks == n && port->screenshots == n && appearanceReads == n && hooked == n &&
                   !vm.screen()->screenshotInFlight();
        });
    };
    sendAll(vm, {Session::Event::stateChanged(State::launching), Session::Event::stateChanged(State::ready)});
    ASSERT_TRUE(settled(1));

    // Saves reloaded into the running app: its owners still hear both states, nothing is read again.
    for (int save = 0; save < 3; ++save) {
        const size_t before = told.size();
        // Sent without `sendAll()`: neither state adds a row, so it would wait out its limit. The
        // `told` count shows instead when both have arrived.
        std::thread([&] {
            port->send(Session::Event::stateChanged(State::reloading));
            port->send(Session::Event::stateChanged(State::ready));
        }).join();
        ASSERT_TRUE(pumpUntil([&] { return told.size() == before + 2; }));
        EXPECT_FALSE(vm.screen()->screenshotInFlight()) << "no still is taken at the end of a reload";
    }
    // A relaunch is a launch again: everything once more, and only once.
    sendAll(vm, {Session::Event::stateChanged(State::launching), Session::Event::stateChanged(State::ready)});
    ASSERT_TRUE(settled(2));
    // Gives a surplus follow-up one more chance to run before the exact counts are checked. The 2
    // stands for the first launch and the relaunch; the three saves added nothing.
    pump();
    EXPECT_EQ(port->screenshots, 2);
    EXPECT_EQ(port->screenAsks, 2);
    EXPECT_EQ(appearanceReads, 2);
    EXPECT_EQ(hooked, 2);
    EXPECT_EQ(vm.status()->state(), State::ready);
}

TEST_F(ProjectEvents, OtherEventsSetTheirFieldsAndLines) {
    // Fixes language and time zone so that the date text doesn't depend on the machine. The
    // setting isn't tied to this fixture, so the test sets it again at its end.
    LocaleTime::setDefaults("en_US", "UTC");
    ProjectVM& vm = running();
    const auto built = std::chrono::system_clock::from_time_t(1772632800);  // 2026-03-04 14:00 UTC
    sendAll(vm, {Session::Event::xcodeBuildShown(built, "Xcode's build")});
    ASSERT_TRUE(vm.activity()->xcodeBuildShown());
    EXPECT_EQ(vm.activity()->xcodeBuildSource(), "Xcode's build");
    // The source is stored as sent, but inside the sentence its first letter is lowered: "Xcode's
    // build" becomes "xcode's build".
    EXPECT_EQ(logTexts(vm).back(), "Showing xcode's build from " + LocaleTime::mediumDateShortTime(built) +
                                       " until Pevra's own build is ready");
    // A prefix check against a literal date. The comparison above uses the formatter itself, so it
    // alone wouldn't notice a wrong date.
    EXPECT_EQ(logTexts(vm).back().rfind("Showing xcode's build from Mar 4, 2026", 0), 0u) << logTexts(vm).back();
    sendAll(vm, {Session::Event::stateChanged(State::building)});
    EXPECT_TRUE(vm.activity()->xcodeBuildShown());  // still building: the earlier build stays on show
    sendAll(vm, {Session::Event::stateChanged(State::launching)});
    EXPECT_FALSE(vm.activity()->xcodeBuildShown());

    sendAll(vm, {Session::Event::projectMissing("/Users/me/Demo")});
    EXPECT_EQ(vm.activity()->missingProject(), "/Users/me/Demo");
    EXPECT_EQ(vm.activity()->log().rows().back().kind, Kind::warning);
    EXPECT_EQ(logTexts(vm).back(), "Demo is gone; nothing builds until it's back");
    // An empty optional means that the project was found again; it clears the field and logs at
    // info level.
    sendAll(vm, {Session::Event::projectMissing(std::nullopt)});
    EXPECT_FALSE(vm.activity()->missingProject());
    EXPECT_EQ(vm.activity()->log().rows().back().kind, Kind::info);
    EXPECT_EQ(logTexts(vm).back(), "The project is back");

    Session::PendingRebuild pending;
    pending.byFile["/p/A.swift"] = {"a stored property was added"};
    Session::Held held;
    held.files = {"/p/A.swift"};
    // Taken before seven events of which only the warning and the error may add rows, so those two
    // sit at `lines` and `lines + 1`.
    const size_t lines = vm.activity()->log().size();
    sendAll(vm, {Session::Event::progress("Compiling A.swift"), Session::Event::rotated("landscapeLeft"),
                 Session::Event::rebuildNeeded(pending), Session::Event::relaunchApplies(std::vector<std::string>{"/p/A.swift"}),
                 Session::Event::holding(held), Session::Event::warning("careful"), Session::Event::error("broken")});
    EXPECT_EQ(vm.status()->progress(), "Compiling A.swift");
    EXPECT_EQ(vm.screen()->deviceOrientation(), "landscapeLeft");
    EXPECT_EQ(vm.activity()->pendingRebuild(), pending);
    EXPECT_EQ(vm.activity()->relaunchApplies(), std::vector<std::string>{"/p/A.swift"});
    EXPECT_EQ(vm.activity()->held(), held);
    ASSERT_EQ(vm.activity()->log().size(), lines + 2);
    EXPECT_EQ(vm.activity()->log().rows()[lines].kind, Kind::warning);
    EXPECT_EQ(vm.activity()->log().rows()[lines + 1].kind, Kind::error);

    sendAll(vm, {Session::Event::schemeChanged("Shop")});
    EXPECT_EQ(vm.setup()->scheme(), "Shop");
    // The new scheme is also stored under a key made of "scheme:" and the project's folder, so it
    // isn't just held in memory.
    EXPECT_EQ(storedText("scheme:" + home.home() + "/App"), "Shop");
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Building with the Shop scheme instead");
    EXPECT_EQ(toasts[0].subtitle, "The first guess didn't build an app. Change it in project settings.");
    EXPECT_EQ(toasts[0].duration, 7);
    LocaleTime::setDefaults("", "");
}

// Every part of the window hears only the events it shows, and an event that changes nothing
// notifies no one: a repeated event leaves every part silent.
TEST_F(ProjectEvents, EachEventNotifiesOnlyThePartThatShowsItAndOnlyOnChange) {
    ProjectVM& vm = running();
    // The keys serve twice: as labels in failure messages and as the property names looked up on
    // the model below.
    const std::map<std::string, QObject*> parts{
        {"setup", vm.setup()},     {"status", vm.status()}, {"activity", vm.activity()},
        {"console", vm.console()}, {"screen", vm.screen()}, {"picks", vm.picks()},
        {"accessibility", vm.accessibility()}, {"previews", vm.previews()}, {"commands", vm.commands()}};
    for (const auto& [name, part] : parts) {
        EXPECT_EQ(part->parent(), &vm) << name;
        EXPECT_EQ(vm.property(name.c_str()).value<QObject*>(), part) << name << " is the window's way to it";
    }
    // The parts whose own signals fire while `events` are taken in (a log line marks their end).
    auto notified = [&](const Session::Event& event) {
        // Held by pointer because a `QSignalSpy` can't be copied or moved. `owners` runs parallel
        // to it, so index i gives the part that spy i listens to.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        std::vector<std::string> owners;
        for (const auto& [name, part] : parts) {
            const QMetaObject* meta = part->metaObject();
            // Starting at `methodOffset()` skips inherited methods, so signals of `QObject` itself
            // aren't counted.
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
                if (meta->method(i).methodType() == QMetaMethod::Signal) {
                    spies.push_back(std::make_unique<QSignalSpy>(part, meta->method(i)));
                    owners.push_back(name);
                }
        }
        // The info line adds a log row, which ends the wait in `sendAll()` even for events that
        // add none. It follows the event, so the event has been taken in by then. It must not fire
        // a signal of the activity part itself, or the status and screen cases would fail.
        sendAll(vm, {event, Session::Event::info("mark")});
        std::set<std::string> fired;
        // A part with several fired signals is entered once, since the result is a set of names.
        for (size_t i = 0; i < spies.size(); ++i)
            if (spies[i]->count() > 0) fired.insert(owners[i]);
        return fired;
    };
    Session::PendingRebuild pending;
    pending.byFile["/p/A.swift"] = {"a stored property was added"};
    Session::Held held;
    held.files = {"/p/A.swift"};
    const std::vector<std::pair<Session::Event, std::string>> cases{
        {Session::Event::progress("Compiling A.swift"), "status"},
        {Session::Event::rotated("landscapeLeft"), "screen"},
        {Session::Event::rebuildNeeded(pending), "activity"},
        {Session::Event::relaunchApplies(std::vector<std::string>{"/p/A.swift"}), "activity"},
        {Session::Event::holding(held), "activity"},
        {Session::Event::projectMissing("/p/Demo"), "activity"},
    };
    for (const auto& [event, part] : cases) {
        EXPECT_EQ(notified(event), std::set<std::string>{part}) << part;
        // The same event again, with fresh spies counting from zero while the model keeps the
        // value from the first time. A setter that signals without comparing would show up here.
        EXPECT_EQ(notified(event), std::set<std::string>{}) << part << ", again";
    }
}
