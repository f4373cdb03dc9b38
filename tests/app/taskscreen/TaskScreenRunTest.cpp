// The pane's watchers and the composer's picks on a task whose run is the real project view model
// over a fake session: a rebuild's end, a hold's end, and picked elements entering the draft.
#include "../project/ProjectFakes.h"
#include "TaskScreenKit.h"
#include "AppTestKit.h"

#include "taskscreen/ComposerVM.h"
#include "taskscreen/Draft.h"
#include "tasks/ProjectVMRunner.h"
#include "taskscreen/TaskPaneVM.h"
#include "shell/RelativeClock.h"
#include "support/LocaleTime.h"

#include <QSignalSpy>

#include <QBuffer>
#include <QImage>

using namespace pevra;
using namespace pevra::screentest;
using projecttest::FakeFactory;

namespace {

// Swaps the scripted run for a ProjectVMRunner over a fake session factory, so tests send session
// events through a port and read what the view models make of them. The inherited runner() must
// not be called here: it casts to ScriptedRunner, which these tasks do not have.
class TaskRun : public TaskScreen {
protected:
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();

    // Repeats the base setup instead of calling it, because makeRunner has to be replaced before
    // the store is given its services. The defaults come before the store, since both factories
    // hand them on as a raw pointer.
    void SetUp() override {
        Clock::setCurrent(clock);
        // The toast hook is static and outlasts a test, so an empty function takes what the runs
        // raise, here and again after teardown.
        ProjectVM::showToast() = [](Toast) {};
        defaults = std::make_unique<AppDefaults>("dev.pevra.TaskRunTest");
        auto s = h.services();
        s.makeRunner = [this](const std::string& folder) -> std::unique_ptr<TaskRunner> {
            return std::make_unique<ProjectVMRunner>(folder, h.registry, factory, defaults.get());
        };
        s.makeConversation = [this](TaskRunner&) -> std::unique_ptr<TaskConversation> {
            return std::make_unique<TaskChat>(std::make_shared<chattest::FakeProject>(), engine, defaults.get());
        };
        Files::createDirectories(h.project());
        store = std::make_unique<ProjectStore>(h.project(), h.registry, s);
        ASSERT_TRUE(tasktest::pump([&] { return store->loaded(); }));
    }
    void TearDown() override {
        TaskScreen::TearDown();
        ProjectVM::showToast() = [](Toast) {};
    }
    ProjectVM& vm(TaskVM& t) { return static_cast<ProjectVMRunner&>(t.runner()).vm(); }
    /// The task's run started on a fake session whose app is ready at once.
    std::shared_ptr<projecttest::FakePort> started(TaskVM& t) {
        // EXPECT and not ASSERT, because a gtest ASSERT cannot stand in a function that returns a
        // value; the callers assert on the returned port instead.
        EXPECT_TRUE(tasktest::pump([&] { return !vm(t).status()->preparing(); }));
        vm(t).start();
        // The factory serves the whole fixture and the count must be exactly 1, so started() works
        // for one task per test: after a second start the count would be 2 and the wait would run
        // out.
        EXPECT_TRUE(tasktest::pump([&] { return factory->made() == 1; }));
        drain();
        return factory->port(0);
    }
    static Session::ReloadRecord record(int64_t id, Session::ReloadRecord::Outcome outcome, int64_t ms) {
        Session::ReloadRecord r;
        r.id = id;
        r.outcome = outcome;
        r.durationMs = ms;
        return r;
    }
};

}  // namespace

// Follows one waiting flag through the three outcomes a reload can report. Each event is drained
// before the tray is read, so that queued deliveries have landed.
TEST_F(TaskRun, ARebuildAwaitedFlashesOnlyWhenItEndsRebuilt) {
    using O = Session::ReloadRecord::Outcome;
    TaskVM& t = task("Run");
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto port = started(t);
    ASSERT_TRUE(port);
    Session::PendingRebuild pending;
    pending.byFile["A.swift"] = {"a new stored property"};
    port->send(Session::Event::rebuildNeeded(pending));
    drain();
    EXPECT_TRUE(pane.tray()->rebuildWaited());
    port->send(Session::Event::reload(record(1, O::hot, 300)));
    drain();
    EXPECT_TRUE(pane.tray()->rebuildWaited());  // a hot reload keeps waiting
    EXPECT_EQ(pane.tray()->trayDone(), "");
    // 2345 ms becomes "2.3 s": seconds with one decimal.
    port->send(Session::Event::reload(record(2, O::rebuilt, 2345)));
    drain();
    EXPECT_FALSE(pane.tray()->rebuildWaited());
    EXPECT_EQ(pane.tray()->trayDone(), "Rebuilt in 2.3 s");
    // Three seconds on the manual clock take the flash away, so no real time has to pass.
    advance(3);
    EXPECT_EQ(pane.tray()->trayDone(), "");

    // A failed rebuild ends the wait without a flash.
    port->send(Session::Event::rebuildNeeded(std::nullopt));
    drain();
    // Sent after a nullopt, so the need goes from none to some again although its value is the one
    // used above.
    port->send(Session::Event::rebuildNeeded(pending));
    drain();
    port->send(Session::Event::reload(record(3, O::failed, 100)));
    drain();
    EXPECT_FALSE(pane.tray()->rebuildWaited());
    EXPECT_EQ(pane.tray()->trayDone(), "");
}

TEST_F(TaskRun, TheStateChipIsNotSaidAgainBesideIt) {
    TaskVM& t = task("Read");
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto port = started(t);
    ASSERT_TRUE(port);
    struct Case {
        Session::State state;
        const char* progress;
        const char* chip;
        const char* beside;
    };
    // The words beside the chip stay empty when they would only repeat it. "building" equals the
    // chip "Building" apart from case, and "Reading the project" matches with either the ellipsis
    // character or three dots after it; "Compiling ContentView.swift" says something new and is
    // kept.
    const Case cases[] = {
        {Session::State::preparing, "Reading the project\u2026", "Reading the project", ""},
        {Session::State::preparing, "Reading the project...", "Reading the project", ""},
        {Session::State::building, "Compiling ContentView.swift", "Building", "Compiling ContentView.swift"},
        {Session::State::building, "building", "Building", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        // All cases go through one run, so each also starts from the state and progress the case
        // before it left.
        port->send(Session::Event::stateChanged(c.state));
        port->send(Session::Event::progress(c.progress));
        drain();
        EXPECT_EQ(pane.header()->stateChip().toStdString(), c.chip);
        EXPECT_EQ(pane.header()->progress().toStdString(), c.beside);
    }
}

TEST_F(TaskRun, TheHeadersTimeMovesOnWithTheAppsOneClock) {
    TaskRecord r = tasktest::record("Clocked");
    // The record is 5 seconds old at first and 17 after advance(12), so the last check below can
    // tell a text that moved on from one still in its 5-second form.
    r.created = clock->date() - std::chrono::seconds(5);
    TaskVM& t = store->append(r);
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    EXPECT_EQ(pane.header()->created().toStdString(), LocaleTime::relative(r.created, clock->date()));
    QSignalSpy header(pane.header(), &TaskHeaderVM::headerChanged);
    advance(12);
    // Ticked by hand, so the header's update comes at a known point and not whenever the shared
    // clock would next fire.
    RelativeClock::shared().tick();
    EXPECT_GE(header.count(), 1);
    EXPECT_EQ(pane.header()->created().toStdString(), LocaleTime::relative(r.created, clock->date()));
    EXPECT_NE(pane.header()->created().toStdString(), LocaleTime::relative(r.created, r.created + std::chrono::seconds(5)));
}

// The words come from the files of the hold that has just ended, so each round sends a hold and
// then its end: one file gives the singular, three the plural, and an empty set a sentence of its
// own.
TEST_F(TaskRun, AHoldEndingFlashesHowManyFilesItApplied) {
    TaskVM& t = task("Hold");
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto port = started(t);
    ASSERT_TRUE(port);
    const struct {
        std::set<std::string> files;
        const char* words;
    } cases[] = {{{"A.swift"}, "Applied 1 held file in one reload"},
                 {{"A.swift", "B.swift", "C.swift"}, "Applied 3 held files in one reload"},
                 {{}, "Nothing was held"}};
    for (const auto& c : cases) {
        Session::Held held;
        held.files = c.files;
        port->send(Session::Event::holding(held));
        drain();
        EXPECT_EQ(pane.tray()->trayDone(), "") << c.words;  // a hold beginning says nothing
        port->send(Session::Event::holding(std::nullopt));
        drain();
        EXPECT_EQ(pane.tray()->trayDone(), c.words);
        // Lets this flash run out; otherwise the next round's check for an empty text would meet
        // the old words.
        advance(3);
    }
}

TEST_F(TaskRun, PicksEnterTheDraftAndTheMarkersFollowIt) {
    TaskVM& t = task("Pick");
    ComposerVM c(t);
    PickedElement first;
    first.role = "button";
    first.label = "Save";
    PickedElement second = first;
    // The copy carries the id of first, so it gets its own to count as another element.
    second.id = QUuid::createUuid();
    second.label = "Cancel";
    vm(t).picks()->setPicked(first);
    drain();
    EXPECT_FALSE(vm(t).picks()->picked());  // taken off the run
    vm(t).picks()->setPicked(second);
    drain();
    ASSERT_EQ(c.draft().attachments().count(), 2);
    ASSERT_EQ(vm(t).picks()->pickMarkers().size(), 2u);
    EXPECT_EQ(vm(t).picks()->pickMarkers()[1].label, "Cancel");
    // With the draft's first chip gone, the marker for Save must go too. Cancel moves from index 1
    // to 0, and in the message built below it has number 1 where it would have had 2.
    c.draft().attachments().remove(0);
    ASSERT_EQ(vm(t).picks()->pickMarkers().size(), 1u);
    EXPECT_EQ(vm(t).picks()->pickMarkers()[0].label, "Cancel");
    const auto out = ComposerVM::buildMessage(c.draft());
    ASSERT_EQ(out.attached.size(), 1u);
    EXPECT_EQ(out.attached[0].number, 1);  // numbered by what the draft holds now
}

TEST_F(TaskRun, DropsOnTheComposerAttachFilesAndSavePictureData) {
    TaskVM& t = task("Drop");
    ComposerVM c(t);
    testkit::TempDir pictures;
    c.setAttachmentFolder(QString::fromStdString(pictures.path()));
    // The path is attached as given; the test makes no such file.
    EXPECT_TRUE(c.drop({QUrl::fromLocalFile("/p/App/A.swift")}, "", {}));
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    EXPECT_TRUE(c.drop({}, "image/png", png));
    // The picture arrives later than drop() returns, so the count is waited for. It reaches 2: the
    // file's path first, the saved picture second.
    ASSERT_TRUE(tasktest::pump([&] { return c.draft().attachments().count() == 2; }));
    EXPECT_EQ(c.draft().attachments().items()[0].path, "/p/App/A.swift");
    const QString saved = c.draft().attachments().items()[1].path;
    EXPECT_TRUE(saved.startsWith(QString::fromStdString(pictures.path()) + "/Image ")) << saved.toStdString();
    EXPECT_FALSE(QImage(saved).isNull());
    EXPECT_FALSE(c.drop({}, "", {}));  // nothing offered
    // The temporary folder is removed when this body ends, before TearDown waits for the pool, so
    // work that may still write there has to finish here.
    GlobalPool::waitIdle(testkit::waitSeconds(30));
}

TEST_F(TaskRun, ARefinedPickIsUsedOnceByTheFlightOrTheDraftThenCleared) {
    TaskVM& t = task("Refine");
    ComposerVM c(t);
    PickedElement e;
    e.role = "button";
    e.label = "Save";
    vm(t).picks()->setPicked(e);
    drain();
    ASSERT_EQ(c.draft().attachments().count(), 1);

    // Landed: the chip's element is replaced in place and the field goes back to none.
    PickedElement refined = e;
    // Both refined and again are copies of e and keep its id, while stranger further down is built
    // afresh and belongs to no chip.
    refined.label = "Save all";
    vm(t).picks()->setPickUpdate(refined);
    drain();
    EXPECT_FALSE(vm(t).picks()->pickUpdate());
    ASSERT_EQ(c.draft().items().size(), 1u);
    EXPECT_EQ(c.draft().items()[0].element->label, "Save all");

    // Still in the air: the flight takes it, the draft is left alone.
    std::vector<QString> flown;
    // The result says whether the update was used: after true the field is cleared, after false,
    // with no matching chip in the draft, the update stays in it.
    c.onPickUpdate = [&](const PickedElement& p) {
        flown.push_back(p.label);
        return true;
    };
    PickedElement again = e;
    again.label = "Save everything";
    vm(t).picks()->setPickUpdate(again);
    drain();
    EXPECT_FALSE(vm(t).picks()->pickUpdate());
    EXPECT_EQ(flown, std::vector<QString>{"Save everything"});
    EXPECT_EQ(c.draft().items()[0].element->label, "Save all");

    // Neither flying nor in the draft: nothing changes and the field stays.
    c.onPickUpdate = [](const PickedElement&) { return false; };
    PickedElement stranger;
    stranger.label = "Elsewhere";
    vm(t).picks()->setPickUpdate(stranger);
    drain();
    ASSERT_TRUE(vm(t).picks()->pickUpdate());
    EXPECT_EQ(vm(t).picks()->pickUpdate()->label, "Elsewhere");
    EXPECT_EQ(c.draft().items()[0].element->label, "Save all");
}

TEST_F(TaskRun, TheWorkingRowSaysWhenTheAgentDrivesTheApp) {
    TaskVM& t = task("Drive");
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto port = started(t);
    ASSERT_TRUE(port);
    // The row under test belongs to a running reply, so a message is sent and the chat must be
    // busy before the tap is reported.
    chat(t).send(std::string("Try it on the phone"));
    drain();
    ASSERT_TRUE(chat(t).busy());
    port->send(Session::Event::agentActivity("tap"));
    drain();
    ASSERT_TRUE(vm(t).screen()->agentDriving());
    // The view reaches the pane through a raw pointer in a root property. The scene is declared
    // after the pane and so is destroyed before it.
    apptest::Scene scene(R"(
import QtQuick
import Pevra.TaskScreen
TaskView { property var paneObject; pane: paneObject }
)", {1000, 720}, false, {{"paneObject", QVariant::fromValue<QObject*>(&pane)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(50);
    auto* driving = scene.find("drivingText");
    ASSERT_TRUE(driving);
    EXPECT_TRUE(driving->isVisible());
    EXPECT_EQ(driving->property("text").toString(), "Testing on the simulator…");
    EXPECT_TRUE(scene.find("stopDriving")->isVisible());
    EXPECT_FALSE(scene.find("workingText")->isVisible());
    // The thinking mascot leads the row, inked in the review colour while the agent drives.
    auto* mascot = scene.find("workingMascot");
    ASSERT_TRUE(mascot);
    EXPECT_TRUE(mascot->isVisible());
    EXPECT_EQ(mascot->property("mood").toInt(), 1);
    // Compared with the colour the stop button really has, so the check holds in whatever shade
    // the theme gives it.
    EXPECT_EQ(mascot->property("ink").value<QColor>(), scene.find("stopDriving")->property("textColor").value<QColor>());
    apptest::keep(scene.grab(), "taskscreen-agent-driving");
}
