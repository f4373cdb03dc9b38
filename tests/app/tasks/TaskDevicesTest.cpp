/*
 * Checks how a project's tasks share simulators and how a task's record follows its run and its
 * conversation, with fake runners, chats and device listings. Each test writes task records to the
 * tasks file, opens a store on it and then works through the store's tasks. Assigning state_ puts
 * a run in a state quietly, while setState also makes the task react, so the choice between them
 * decides what is exercised. The outcome is read back from the runner's calls, the toasts, the
 * chat's sent texts, the device counts and the recorded file writes. Tests that depend on delays
 * hold the clock with ManualTime.
 */
#include "StoreTestKit.h"

#include "support/Clock.h"

#include <atomic>
#include <mutex>

using namespace pevra;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;
using State = Session::State;

namespace {

// Tells a clone from a plain phone in the listings: "iPhone 16e" with this suffix is C2 below,
// without it P1. As a std::string it can be joined to a literal on its left.
const std::string ownedMark = Simulator::ownedSuffix;

}  // namespace

// Two running tasks on the only two booted clones: a third gets an unused iPhone with "Pro" in it.
TEST(TaskDevices, AllocationLeavesRunningClonesAlone) {
    Harness h;
    h.listing = [] {
        return Simulator::parseListing(JSONValue{{"devices",
            {{"com.apple.CoreSimulator.SimRuntime.iOS-26-0",
              {{{"udid", "C1"}, {"name", "iPhone 17 Pro" + ownedMark}, {"state", "Booted"}},
               {{"udid", "C2"}, {"name", "iPhone 16e" + ownedMark}, {"state", "Booted"}},
               {{"udid", "P1"}, {"name", "iPhone 16e"}, {"state", "Shutdown"}},
               {{"udid", "P2"}, {"name", "iPhone 17"}, {"state", "Shutdown"}},
               {{"udid", "P3"}, {"name", "iPhone 17 Pro"}, {"state", "Shutdown"}},
               {{"udid", "P4"}, {"name", "iPhone 17 Pro Max"}, {"state", "Shutdown"}}}}}}}.dump());
    };
    h.makeRepository(h.project());
    auto a = record("A"), b = record("B"), stopped = record("Stopped");
    b.device = "iPhone 16e";
    stopped.device = "iPhone 17 Pro Max";
    // The records must be on disk before the store opens, since the tasks are then looked up by
    // the ids made here.
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({a, b, stopped}));
    auto store = h.open();
    EXPECT_EQ(store->allocateDevice(), "iPhone 16e");  // a booted clone nobody runs on
    runnerOf(store->task(a.id)).state_ = State::ready;
    runnerOf(store->task(b.id)).state_ = State::building;
    runnerOf(store->task(stopped.id)).state_ = State::stopped;  // holds nothing for allocation
    // The runs of a and b hold iPhone 17 Pro and iPhone 16e. That leaves iPhone 17 and iPhone 17
    // Pro Max, and the second wins although P2 is listed before P4 and a stopped task names it.
    EXPECT_EQ(store->allocateDevice(), "iPhone 17 Pro Max");
    EXPECT_EQ(store->allocateDevice(std::string("iPhone 16e")), "iPhone 17 Pro Max");  // preferred but in use
    // A preferred device that no running task holds comes back as given, even though the listing
    // has no iPad Air.
    EXPECT_EQ(store->allocateDevice(std::string("iPad Air")), "iPad Air");
}

TEST(TaskDevices, ReleaseShutsACloneDownOnlyWhenNoUnfinishedTaskWantsIt) {
    Harness h;
    // Shutdowns may be reported from another thread while the test is polling, so shut is read and
    // written under this lock.
    std::mutex lock;
    std::vector<std::string> shut;
    SimulatorList::Backend b;
    b.list = phones;
    // Answers any name with a booted clone whose udid is built from that name, so a recorded
    // shutdown shows which release caused it: "iPhone 17 Pro" gives "U-iPhone 17 Pro".
    b.ownedIfExists = [](const std::string& name) -> std::optional<SimDevice> {
        SimDevice d;
        d.udid = "U-" + name;
        d.name = name + Simulator::ownedSuffix;
        d.state = "Booted";
        return d;
    };
    b.shutdown = [&](const SimDevice& d) {
        std::lock_guard g(lock);
        shut.push_back(d.udid);
    };
    h.makeRepository(h.project());
    auto finished = record("Finished", Status::done), other = record("Other"), oldDone = record("Old", Status::done);
    other.device = "iPhone 16e";
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({finished, other, oldDone}));
    auto store = h.open();
    SimulatorList::setBackend(b);
    runnerOf(store->task(other.id)).state_ = State::stopped;  // not running, still wanting its device
    // The unfinished task "Other" names this device, so its clone has to stay up even though that
    // task's run is stopped.
    store->releaseDevice("iPhone 16e", finished.id);
    store->releaseDevice("iPhone 17 Pro", finished.id);  // only done tasks use it
    ASSERT_TRUE(testkit::eventually([&] {
        std::lock_guard g(lock);
        return !shut.empty();
    }));
    std::lock_guard g(lock);
    // Comparing the whole list also catches a shutdown of the iPhone 16e clone that was recorded
    // by now.
    EXPECT_EQ(shut, std::vector<std::string>{"U-iPhone 17 Pro"});
}

TEST(TaskDevices, SwitchingMovesTheTaskAndStartsItThereLater) {
    // Declared before the harness and the store, so their timers use this clock from the start and
    // are gone before it is.
    ManualTime time;
    Harness h;
    h.makeRepository(h.project());
    auto t = record("Mine");
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({t}));
    auto store = h.open();
    TaskVM* task = store->task(t.id);
    auto& runner = runnerOf(task);
    // Baseline for the switch to the same device, which must not write the tasks file again.
    size_t saves = h.writes.size();

    task->switchDevice("iPhone 17 Pro");  // the same device: the notice and nothing else
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_EQ(h.toasts[0].title, "Moving to iPhone 17 Pro");
    EXPECT_EQ(h.toasts[0].icon, "iphone");
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(h.writes.size(), saves);

    task->switchDevice("iPad Pro 13-inch");
    EXPECT_EQ(h.toasts[1].icon, "ipad");
    EXPECT_EQ(h.toasts[1].subtitle, "Rebuilding there");
    EXPECT_EQ(runner.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(task->record().device, "iPad Pro 13-inch");
    EXPECT_EQ(runner.device, "iPad Pro 13-inch");
    // The new device is already saved while the start is still pending, so the file does not lag
    // behind the task.
    EXPECT_EQ(TasksFile::decode(h.writes.back().bytes)[0].device, "iPad Pro 13-inch");
    // The start comes after a pause: 0.2 s is too early, 0.3 s in all is enough. The stop was
    // called at once.
    time.advance(0.2);
    EXPECT_EQ(runner.calls.size(), 1u);
    time.advance(0.1);
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"stop", "start"}));
}

// Starting a task stops the other run on its simulator; a prompt waits for the app to be ready.
TEST(TaskRun, StartSharesNoSimulatorAndSendsThePromptWhenReady) {
    ManualTime time;
    Harness h;
    h.makeRepository(h.project());
    // a and b keep the device that record() gives them and so share one simulator; c gets another,
    // which is why its run is left alone.
    auto a = record("A"), b = record("B"), c = record("C");
    c.device = "iPhone 16e";
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({a, b, c}));
    auto store = h.open();
    ProjectSettings s = store->settings();
    s.scheme = "SampleTodos";
    store->setSettings(s);
    runnerOf(store->task(b.id)).state_ = State::ready;
    runnerOf(store->task(c.id)).state_ = State::ready;
    TaskVM* task = store->task(a.id);
    auto& runner = runnerOf(task);
    // The run is already building, so start has to hold the prompt back. Setting state_ to ready
    // later sends no report, which means the prompt goes out through a timed look at the state.
    runner.state_ = State::building;

    task->start(std::string("Add a login screen"));
    EXPECT_EQ(runnerOf(store->task(b.id)).calls, std::vector<std::string>{"stop"});
    EXPECT_TRUE(runnerOf(store->task(c.id)).calls.empty());  // another simulator keeps running
    EXPECT_EQ(runner.scheme, "SampleTodos");
    EXPECT_EQ(h.app.defaults["schemeUser:" + task->folder()], "true");
    EXPECT_EQ(task->record().status, Status::working);
    EXPECT_EQ(TasksFile::decode(h.writesTo(TasksFile::path(h.project())).back().bytes)[0].status, Status::working);
    // Conversations stand in the order of the records: a has chat 0 and c has chat 2.
    auto* chat = h.chats[0];
    time.advance(1);
    time.advance(1);
    EXPECT_TRUE(chat->sent.empty());
    runner.state_ = State::ready;
    time.advance(1);
    EXPECT_EQ(chat->sent, std::vector<std::string>{"Add a login screen"});
    // Further looks at a ready run must not send the same prompt twice.
    time.advance(5);
    EXPECT_EQ(chat->sent.size(), 1u);

    // A failed build drops the prompt and keeps the run's error.
    TaskVM* other = store->task(c.id);
    auto& otherRunner = runnerOf(other);
    otherRunner.state_ = State::building;
    other->start(std::string("Never sent"));
    // The error is set before the state because setState makes the task react, and the toast is
    // built from this text. It is shortened on the way: the folder, the column 5 and the word
    // "error:" go, leaving "main.swift:3: cannot find 'x' in scope".
    otherRunner.error = "/src/main.swift:3:5: error: cannot find 'x' in scope";
    otherRunner.setState(State::failed);
    time.advance(1);
    EXPECT_EQ(other->lastError(), otherRunner.error);
    EXPECT_TRUE(h.chats[2]->sent.empty());
    ASSERT_FALSE(h.toasts.empty());
    EXPECT_EQ(h.toasts.back().title, "Build failed");
    EXPECT_EQ(h.toasts.back().subtitle, QString("main.swift:3: cannot find 'x' in scope"));
    EXPECT_EQ(h.toasts.back().icon, "hammer");
    // The compiler's line stays in error, so the next toast shows that words take precedence over
    // it.
    otherRunner.words = StartFailure::Words{"No iOS simulator", "Install one in Xcode."};
    otherRunner.setState(State::failed);  // recognised failures speak their own words
    EXPECT_EQ(h.toasts.back().title, "No iOS simulator");
    EXPECT_EQ(h.toasts.back().subtitle, QString("Install one in Xcode."));
}

TEST(TaskRun, StatusAndTurns) {
    Harness h;
    h.makeRepository(h.project());
    auto done = record("Done", Status::done), work = record("Work");
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({done, work}));
    auto store = h.open();
    TaskVM* d = store->task(done.id);
    runnerOf(d).setState(State::building);
    EXPECT_EQ(d->record().status, Status::done);  // never leaves done

    TaskVM* w = store->task(work.id);
    // The change to working raises the version by exactly one, and within the setState call, since
    // nothing is waited for.
    int version = store->version();
    runnerOf(w).setState(State::building);
    EXPECT_EQ(w->record().status, Status::working);
    EXPECT_EQ(store->version(), version + 1);
    runnerOf(w).setState(State::ready);
    EXPECT_EQ(w->record().status, Status::idle);

    auto* chat = h.chats[1];
    // The newest message is a tool's, so the summary has to come from the assistant's text before
    // it, cut from 500 characters to 140.
    chat->messages_ = {{TaskConversation::Message::Kind::assistant, std::string(500, 'x')},
                       {TaskConversation::Message::Kind::tool, "ran"}};
    // The arguments are the cost, whether the turn was interrupted and whether another message is
    // queued.
    chat->onTurnDone(0.42, false, false);
    EXPECT_EQ(w->record().cost, 0.42);
    EXPECT_EQ(w->record().lastSummary, std::string(140, 'x'));
    auto& runs = runnerOf(w).calls;
    EXPECT_EQ(runs.back(), "settle rebuild");
    chat->onTurnDone(0.45, true, false);  // interrupted: held saves, no waiting rebuild
    EXPECT_EQ(runs.back(), "settle");
    size_t settles = runs.size();
    chat->onTurnDone(0.46, false, true);  // another message queued: saves stay held
    EXPECT_EQ(runs.size(), settles);
    // With no assistant text left, the turn's end clears the old summary instead of keeping it.
    chat->messages_.clear();
    chat->onTurnDone(0.5, false, false);
    EXPECT_EQ(w->record().lastSummary, "");
    chat->onSessionID("abc");
    EXPECT_EQ(w->record().sessionID, "abc");
    // An empty id removes the stored session; it is not saved as an empty string.
    chat->onSessionID("");
    EXPECT_FALSE(w->record().sessionID);
    // Each turn's cost replaces the one before: after 0.42, 0.45, 0.46 and 0.5 the record holds
    // 0.5, not the sum 1.83.
    EXPECT_EQ(TasksFile::decode(h.writes.back().bytes)[1].cost, 0.5);

    TaskVM& base = store->base();
    base.refreshStatus();
    EXPECT_EQ(base.record().status, Status::idle);
    EXPECT_FALSE(base.shippable());
}

// A run that reaches its app has booted its simulator: the footer's count follows at once, not at
// the next periodic look (time stands still here, so no timer looks again).
TEST(TaskDevices, ARunThatReachesItsAppCountsItsSimulatorAtOnce) {
    ManualTime time;
    Harness h;
    std::atomic<bool> up{false};
    h.listing = [&up] {
        JSONValue phone{{"udid", "C1"}, {"name", "iPhone 17 Pro" + ownedMark}, {"state", up ? "Booted" : "Shutdown"}};
        return Simulator::parseListing(
            JSONValue{{"devices", {{"com.apple.CoreSimulator.SimRuntime.iOS-26-0", JSONValue::array({phone})}}}}.dump());
    };
    h.makeRepository(h.project());
    auto a = record("A");
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({a}));
    auto store = h.open();
    // The listing from the opening has to end while up is still false. One still under way could
    // read the new value and pass for the look that the run must cause.
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->devices().booted(), 0);
    up = true;
    runnerOf(store->task(a.id)).setState(State::ready);
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->devices().booted(), 1);
}

// The end of a hot reload is no launch: the simulators are not listed again for it (the listing
// ran beside the frame the save was for).
TEST(TaskDevices, TheEndOfAHotReloadDoesNotListTheSimulatorsAgain) {
    ManualTime time;
    Harness h;
    std::atomic<int> listings{0};
    h.listing = [&listings] {
        ++listings;
        return phones();
    };
    h.makeRepository(h.project());
    auto a = record("A");
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({a}));
    auto store = h.open();
    ASSERT_TRUE(settle());
    auto& run = runnerOf(store->task(a.id));
    run.setState(State::launching);
    run.setState(State::ready);
    ASSERT_TRUE(settle());
    // The launch's own listings are counted first, so that whatever is added during the three
    // reloads stands out.
    const int launched = listings;
    EXPECT_GT(launched, 0);
    for (int save = 0; save < 3; ++save) {
        run.setState(State::reloading);
        run.setState(State::ready);
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(listings, launched);
    // A relaunch reaches its app again and is counted again.
    run.setState(State::launching);
    run.setState(State::ready);
    ASSERT_TRUE(settle());
    EXPECT_GT(listings, launched);
}
