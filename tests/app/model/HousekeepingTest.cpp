/*
 * Checks the background chores of the app model: shutting down idle simulator clones, pruning old
 * build data, resting idle agents, catching up when a window is shown again, and publishing the
 * environment. Chores passes Housekeeping a set of callbacks that record toasts and prune calls,
 * report visibility and run worker jobs inline. Time moves only when a test advances the harness
 * clock, so limits can be tested one second to either side. Answers posted to the GUI thread
 * arrive once events are processed, so tests settle or pump before looking at them. The first test
 * boots actual simulators through simctl; the last one replaces that step with a callback.
 */
#include "AppModelKit.h"
#include "model/Housekeeping.h"
#include "SimTestKit.h"
#include "tasks/TaskVM.h"

using namespace pevra;
using namespace pevra::modeltest;

namespace {

/// The chores over a model with a manual clock; toasts and prune calls are kept.
struct Chores {
    // Declared first and so destroyed last: the chores hold on to the projects and defaults that
    // live in here.
    ModelHarness h;
    std::vector<Toast> toasts;
    std::vector<std::vector<std::string>> pruned;
    // Bytes the prune callback reports as freed. It is read at the time of the call, so it may be
    // set before or after make().
    int64_t freed = 0;
    // What the chores are told when they ask for a visible window. Changing it does nothing until
    // visibilityChanged() is called.
    bool visible = true;
    std::unique_ptr<Housekeeping> chores;

    // Builds the model first, because the chores are constructed on its projects. The callbacks
    // capture this, so the fixture has to stay where it is. Tests that need a project write
    // recentProjects to the defaults before calling it.
    Housekeeping& make() {
        h.make();
        Housekeeping::Services s;
        s.toast = [this](Toast t) { toasts.push_back(std::move(t)); };
        s.prune = [this](const std::vector<std::string>& open, double days) {
            // Every prune call is checked here for the 14 days that the toast describes as two
            // weeks.
            EXPECT_EQ(days, 14);
            pruned.push_back(open);
            Storage::PruneResult r;
            r.freed = freed;
            return r;
        };
        s.anyWindowVisible = [this] { return visible; };
        s.worker = [](std::function<void()> fn) { fn(); };  // the GUI thread's answers still come queued
        chores = std::make_unique<Housekeeping>(h.model->projects(), *h.defaults, s);
        return *chores;
    }
    // Delivers what is already queued, then waits until at least toastCount toasts have come.
    // Extra toasts also satisfy it, so a test that forbids them must compare the size itself.
    bool settled(size_t toastCount) {
        QCoreApplication::processEvents();
        return pump([&] { return toasts.size() >= toastCount; });
    }
};

// Splits the subtitle into a set, because the order in which simulators are shut down is not part
// of the check. A missing subtitle gives a set holding one empty string, not an empty set.
std::set<std::string> names(const Toast& t) {
    std::set<std::string> out;
    for (const auto& n : t.subtitle.value_or("").split(", ")) out.insert(n.toStdString());
    return out;
}

}  // namespace

TEST(Housekeeping, SweepShutsDownIdleClonesOnTheSimulatorAndSaysWhich) {
    Chores c;
    auto& chores = c.make();
    testkit::DeviceSet set;
    // Both names contain the owned suffix, the second with a number after it, so the sweep must
    // recognise a clone in either form.
    const std::string a = "iPhone 16" + Simulator::ownedSuffix, b = "iPhone 16" + Simulator::ownedSuffix + " 2";
    auto first = set.add(a, testkit::kIPhone16, testkit::kIOS185);
    auto second = set.add(b, testkit::kIPhone16, testkit::kIOS185);
    for (const auto& u : {first, second}) {
        ASSERT_TRUE(Shell::xcrun({"simctl", "boot", u}).ok());
        // Holding and releasing at once leaves the clone booted with no task on it.
        Simulator::hold(testkit::DeviceSet::find(u));
        Simulator::release(testkit::DeviceSet::find(u));
    }

    // Both idle: one toast naming both, the plural title.
    chores.sweepSimulators(0, true);
    ASSERT_TRUE(c.settled(1));
    EXPECT_EQ(c.toasts[0].title, "Shut down 2 simulators");
    EXPECT_EQ(names(c.toasts[0]), (std::set<std::string>{a, b}));
    EXPECT_EQ(c.toasts[0].icon, "iphone");
    EXPECT_EQ(Simulator::isBooted(first), false);
    EXPECT_EQ(Simulator::isBooted(second), false);

    // One booted again and held by a task: nothing is idle.
    ASSERT_TRUE(Shell::xcrun({"simctl", "boot", first}).ok());
    // The second clone is already shut down, so this held one is the only device of the set still
    // booted, and the sweep must leave it alone.
    Simulator::hold(testkit::DeviceSet::find(first));
    chores.sweepSimulators(0, true);
    ASSERT_TRUE(c.settled(2));
    EXPECT_EQ(c.toasts[1].title, "No idle simulators");
    EXPECT_EQ(c.toasts[1].subtitle, "Every booted simulator has a task running on it");
    EXPECT_EQ(Simulator::isBooted(first), true);

    // The timer's sweep tells nothing.
    chores.sweepSimulators(300, false);
    QCoreApplication::processEvents();
    // The worker runs inline, so a toast from this sweep would already have been queued and
    // delivered by the line above. The count stays at the two from before.
    EXPECT_EQ(c.toasts.size(), 2u);
    // Balances the hold above, which is kept in Simulator and would outlive this test.
    Simulator::release(testkit::DeviceSet::find(first));
}

TEST(Housekeeping, SweepToastTitles) {
    SimDevice one;
    one.name = "A";
    EXPECT_EQ(Housekeeping::sweepToast({one}).title, "Shut down 1 simulator");
    EXPECT_EQ(Housekeeping::sweepToast({one}).subtitle, "A");
}

TEST(Housekeeping, PruningTellsOnlyMoreThanHalfAGigabyteAndKeepsOpenFolders) {
    struct Case {
        int64_t freed;
        // The limit is exclusive: exactly 500,000,000 bytes stays silent and one byte more is
        // told.
        bool told;
    } cases[] = {{0, false}, {500'000'000, false}, {500'000'001, true}};
    for (const auto& k : cases) {
        Chores c;
        c.freed = k.freed;
        std::string a = c.h.project("a");
        // Written before make(), so the project is already listed when the model is built.
        c.h.defaults->set("recentProjects", JSONValue{a});
        auto& chores = c.make();
        ASSERT_TRUE(c.h.loaded());
        chores.pruneStorage();
        ASSERT_EQ(c.pruned.size(), 1u);
        // The open project's folder is handed to the prune call as one to keep.
        EXPECT_EQ(c.pruned[0].front(), a);
        EXPECT_EQ(c.toasts.size(), k.told ? 1u : 0u) << k.freed;
        if (k.told) {
            EXPECT_EQ(c.toasts[0].title, QString::fromStdString("Freed " + Storage::format(k.freed) + " of old build data"));
            EXPECT_EQ(c.toasts[0].subtitle, "From projects not opened in two weeks");
            EXPECT_EQ(c.toasts[0].icon, "externaldrive");
        }
    }
}

TEST(Housekeeping, IdleAgentsRestAfterLongHiddenOrLongIdleButNeverBusy) {
    Chores c;
    auto one = tasktest::record("one");
    std::string a = c.h.project("a", {one});
    c.h.defaults->set("recentProjects", JSONValue{a});
    auto& chores = c.make();
    ASSERT_TRUE(c.h.loaded());
    auto* project = c.h.model->projects().stores().front();
    ASSERT_FALSE(project->tasks().empty());
    auto* task = project->tasks().front();
    auto& chat = static_cast<tasktest::ScriptedConversation&>(task->chat());
    auto& run = static_cast<tasktest::ScriptedRunner&>(task->runner());
    // Puts the scripted chat into a running state and stamps its last activity with the current
    // manual time, so the idle time counts from this call.
    auto start = [&](bool busy, bool queued) {
        chat.running = true;
        chat.busy_ = busy;
        chat.queued = queued;
        chat.last = Clock::current().now();
    };

    // Shown: an agent idle 1799 s stays, at 1800 s it rests.
    start(false, false);
    // 1799 + 1 = 1800 seconds: the limit itself already counts as long idle while a window is
    // visible.
    c.h.clock->advance(1799);
    chores.restIdleAgents();
    EXPECT_EQ(chat.stops, 0);
    c.h.clock->advance(1);
    chores.restIdleAgents();
    EXPECT_EQ(chat.stops, 1);
    EXPECT_EQ(run.notes, std::vector<std::string>{"agent: resting while idle; it starts again with the next message"});

    // Hidden: 299 s leaves a recent agent running, 300 s rests it; busy or queued never rest.
    struct Case {
        bool busy, queued;
        int stops;
    } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}};
    for (const auto& k : cases) {
        // The same chat serves all three cases, so its stop count starts again from zero.
        chat.stops = 0;
        c.visible = true;
        // The case before left the window hidden. Showing it first ends that period; otherwise the
        // old start time would stay and the 300 seconds would be over too early.
        chores.visibilityChanged();
        start(k.busy, k.queued);
        c.visible = false;
        // Hiding happens at the same clock time as the chat's last activity, so 299 and 300
        // seconds hold for both.
        chores.visibilityChanged();
        c.h.clock->advance(299);
        chores.restIdleAgents();
        EXPECT_EQ(chat.stops, 0);
        c.h.clock->advance(1);
        chores.restIdleAgents();
        EXPECT_EQ(chat.stops, k.stops) << k.busy << k.queued;
    }
}

TEST(Housekeeping, ShownAgainRefreshesAndWarmsOncePerHiddenPeriod) {
    Chores c;
    auto one = tasktest::record("one");
    std::string a = c.h.project("a", {one});
    c.h.defaults->set("recentProjects", JSONValue{a});
    auto& chores = c.make();
    ASSERT_TRUE(c.h.loaded());
    // Warming concerns the selected task's chat, so a task has to be selected before the window is
    // hidden.
    c.h.model->projects().selectedProject()->select(one.id);
    auto* task = c.h.model->projects().task();
    ASSERT_TRUE(task);
    auto& chat = static_cast<tasktest::ScriptedConversation&>(task->chat());
    auto* project = c.h.model->projects().selectedProject();

    chores.visibilityChanged();  // seen: nothing
    EXPECT_FALSE(chores.hiddenSince());
    c.visible = false;
    chores.visibilityChanged();
    const auto since = chores.hiddenSince();
    ASSERT_TRUE(since);
    c.h.clock->advance(10);
    chores.visibilityChanged();  // still hidden: the first time stays
    EXPECT_EQ(chores.hiddenSince(), since);

    const auto before = project->refresh().lastRefresh();
    // Moves the clock so that a refresh stamped from it cannot carry the same time as the one
    // before.
    c.h.clock->advance(1);
    c.visible = true;
    chores.visibilityChanged();
    // The second call finds the window already shown, so the warm count below stays at 1.
    chores.visibilityChanged();
    EXPECT_EQ(chat.warms, 1);
    EXPECT_FALSE(chores.hiddenSince());
    // The refresh finishes later than visibilityChanged() returns, so its new time is waited for.
    EXPECT_TRUE(pump([&] { return project->refresh().lastRefresh() != before; }));
}

TEST(Housekeeping, EnvironmentIsPublishedOnTheGuiThread) {
    Chores c;
    c.h.make();
    Housekeeping::Services s;
    // No worker is given here, unlike in Chores, so the reading takes the default route and the
    // test waits for the signal.
    s.environment = [] {
        Housekeeping::Environment e;
        e.xcodes = {"/Applications/Xcode.app"};
        e.activeXcode = "/Applications/Xcode.app";
        return e;
    };
    Housekeeping chores(c.h.model->projects(), *c.h.defaults, s);
    int changes = 0;
    QObject::connect(&chores, &Housekeeping::environmentChanged, [&] { ++changes; });
    chores.refreshEnvironment();
    ASSERT_TRUE(pump([&] { return changes == 1; }));
    EXPECT_EQ(chores.activeXcode(), "/Applications/Xcode.app");
    // The callback leaves this field at its default. Once the environment has been read that shows
    // as false, while auth, also left unset, stays an invalid QVariant.
    EXPECT_EQ(chores.property("claudeConnected"), QVariant(false));  // read: false, not unknown
    EXPECT_FALSE(chores.property("auth").isValid());
}

TEST(Housekeeping, TheSidebarsCommandSweepsWithoutGraceAndReports) {
    Chores c;
    // Only the harness is built, not the fixture's own chores, since this test needs a different
    // set of callbacks.
    c.h.make();
    std::vector<double> graces;
    Housekeeping::Services s;
    s.shutDownIdleClones = [&](double grace) {
        graces.push_back(grace);
        // An empty list means that nothing was shut down, which leads to the "No idle simulators"
        // toast without a simulator being touched.
        return std::vector<SimDevice>{};
    };
    // Goes into the fixture's list because settled() watches that one.
    s.toast = [&](Toast t) { c.toasts.push_back(std::move(t)); };
    s.worker = [](std::function<void()> fn) { fn(); };
    Housekeeping chores(c.h.model->projects(), *c.h.defaults, s);
    chores.shutDownIdleSimulators();
    ASSERT_TRUE(c.settled(1));
    EXPECT_EQ(c.toasts[0].title, "No idle simulators");
    EXPECT_EQ(graces, std::vector<double>{0});
}
