// The parts of the phone column over a fake engine: the run-state card's faces, picking a scheme,
// the tool row's files and toasts, the simulator list, the console window of lines, the #Preview
// list, the audit's words and colours, and the speed-up task.
#include "simscreen/phone/AuditList.h"
#include "simscreen/phone/ConsoleModel.h"
#include "simscreen/phone/DeviceListModel.h"
#include "simscreen/phone/PhoneCardModel.h"
#include "PhoneFixture.h"
#include "StoreTestKit.h"
#include "simscreen/phone/PreviewsFilterModel.h"
#include "simscreen/phone/SchemePick.h"
#include "shell/PevraCommand.h"
#include "simscreen/phone/SimulatorBarModel.h"
#include "simscreen/phone/SpeedUp.h"

#include <QFile>
#include <QGuiApplication>
#include <QClipboard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::phonetest;

namespace {
// Drives the phone column's models over a faked engine, so a test can script what the session and
// the app answer. Most tests hand a model its runner, swap its outward callbacks for lambdas that
// record, then send a session event or call the model and check words, requests and toasts. Events
// and replies arrive through the event loop, so it has to be pumped before such results are read.
// Toasts, requests and recorded calls pile up within a test, which makes the order of its steps
// part of what later counts mean.
class PhoneParts : public PhoneFixture {
protected:
    void waitFor(const std::function<bool()>& done) { pumpUntil(done); }
};
}  // namespace

// One card is taken through its faces in turn: not running, unreadable, failed. The recorders
// sent, opened and errorsShown are never cleared, so each later check also proves that nothing
// extra was recorded since the one before.
TEST_F(PhoneParts, TheCardChoosesItsFaceAndWords) {
    ProjectVM& vm = model();
    PhoneCardModel card;
    card.setDefaults(&defaults);
    card.setRunner(&vm);
    std::vector<std::pair<std::string, std::string>> sent;
    int starts = 0, errorsShown = 0;
    std::vector<std::string> opened;
    PhoneCardModel::TaskSide side;
    side.send = [&](const std::string& t, const std::string& shown) { sent.emplace_back(t, shown); };
    side.start = [&] { ++starts; };
    side.chatBusy = [] { return false; };
    side.mayReplaceViewer = [](const std::string&) { return true; };
    side.open = [&](const std::string& f, std::optional<long long>) { opened.push_back(f); };
    card.setTaskSide(side);
    card.showErrors = [&] { ++errorsShown; };

    // Not running, one scheme: titled, the device named, no hint.
    EXPECT_EQ(card.face(), "notRunning");
    EXPECT_EQ(card.title(), "Not running");
    EXPECT_EQ(card.deviceLine(), "on iPhone 16");
    EXPECT_FALSE(card.schemeHint());
    // An empty name gets general words, so the line never ends in a bare "on".
    vm.setup()->setDeviceName("");
    EXPECT_EQ(card.deviceLine(), "on a simulator");

    // Reading wins over a standing prepare error; then the error's words.
    ProjectVMAccess::setPrepareError(vm, "no Xcode installed");
    // This error's text is a recognised one: it gets a title of its own and detailRaw stays false.
    // The next error is not recognised, so it keeps the general title, its text is shown word for
    // word and detailRaw turns true.
    EXPECT_EQ(card.face(), "unreadable");
    EXPECT_EQ(card.title(), "Xcode isn't installed");
    EXPECT_FALSE(card.detailRaw());
    ProjectVMAccess::setPrepareError(vm, "the disk said no");
    EXPECT_EQ(card.title(), "Couldn't read the project");
    EXPECT_EQ(card.detail(), "the disk said no");
    EXPECT_TRUE(card.detailRaw());
    // Cleared so that the faces below come from the run and no longer from the prepare error.
    ProjectVMAccess::setPrepareError(vm, std::nullopt);

    // A failed build with a compiler error and no recognised words: the issue, its place, the fix.
    const std::string file = home.home() + "/App/Sources/Feed.swift";
    ProjectVMAccess::setLastError(vm, file + ":12:5: error: cannot find 'x' in scope\n** BUILD FAILED **");
    factory->portDevice = FakeFactory::device("iPhone 16", "Booted");
    vm.start();
    auto p = factory->port(0);
    p->send(Session::Event::stateChanged(State::failed));
    pumpUntil([&] { return vm.status()->state() == State::failed; });
    // Set a second time because the start and the failed event lie in between; whatever they did
    // to the error, the card now reads this text. The refresh makes it do so at once.
    ProjectVMAccess::setLastError(vm, file + ":12:5: error: cannot find 'x' in scope\n** BUILD FAILED **");
    card.refresh();
    EXPECT_EQ(card.face(), "failed");
    // Without recognised failure words the card falls back on the compiler's own line. From
    // ".../Feed.swift:12:5: error: cannot find 'x' in scope" it takes the message as the detail
    // and "Feed.swift:12" as the place, leaving out the folder, the column and the "BUILD FAILED"
    // line.
    ASSERT_FALSE(vm.status()->failureWords());
    {
        EXPECT_EQ(card.title(), "Build failed");
        EXPECT_EQ(card.detail(), "cannot find 'x' in scope");
        EXPECT_EQ(card.issueLocation(), "Feed.swift:12");
        ASSERT_TRUE(vm.status()->fixPrompt());
        {
            EXPECT_TRUE(card.showFix());
            EXPECT_FALSE(card.buildAgainPrimary());
            card.fix();
            ASSERT_EQ(sent.size(), 1u);
            // The second text of the pair is the short one meant for display. It names the same
            // place as the card.
            EXPECT_EQ(sent[0].second, "Fix the build: Feed.swift:12");
            side.chatBusy = [] { return true; };
            card.setTaskSide(side);
            EXPECT_FALSE(card.fixEnabled());
        }
    }
    // The card shows only "Feed.swift:12" but opens the full path. The optional number passed
    // along with the path is not recorded here.
    card.openLocation();
    EXPECT_EQ(opened, std::vector<std::string>{file});
    // A settings file's error names its place the same way.
    ProjectVMAccess::setLastError(vm, home.home() + "/App/Info.plist:7: error: unexpected character in the property list");
    card.refresh();
    EXPECT_EQ(card.issueLocation(), "Info.plist:7");
    ProjectVMAccess::setLastError(vm, file + ":12:5: error: cannot find 'x' in scope\n** BUILD FAILED **");
    card.showLog();  // no log file: the console opens instead
    EXPECT_EQ(errorsShown, 1);
    // The build's log on disk: "Show log" opens it in the viewer, unless the viewer keeps another file.
    ASSERT_TRUE(vm.activity()->buildLogPath());
    const std::string log = *vm.activity()->buildLogPath();
    Files::writeAtomically(log, "** BUILD FAILED **\n");
    bool viewerFree = false;
    // The lambda holds viewerFree by reference, so flipping it later needs no new setTaskSide. It
    // also compares the path, so the viewer counts as free only if the card asks about the log
    // itself. While it says no, showLog opens nothing and does not fall back to the console
    // either: errorsShown stays at 1.
    side.mayReplaceViewer = [&](const std::string& f) { return viewerFree && f == log; };
    card.setTaskSide(side);
    card.showLog();
    EXPECT_EQ(opened, std::vector<std::string>{file});
    viewerFree = true;
    card.showLog();
    EXPECT_EQ(opened, (std::vector<std::string>{file, log}));
    EXPECT_EQ(errorsShown, 1);
    card.run();
    EXPECT_EQ(starts, 1);

    // Running faces carry the state's chip.
    EXPECT_EQ(PhoneCardModel::stateLabel("appExited"), "The app quit");
    EXPECT_EQ(PhoneCardModel::stateLabel("preparing"), "Reading the project");
    EXPECT_EQ(PhoneCardModel::stateLabel("ready"), "Running");
}

TEST_F(PhoneParts, DoneFacesAndTheSchemeHint) {
    factory->schemes = {"App", "AppTests"};
    ProjectVM& vm = model();
    PhoneCardModel card;
    card.setDefaults(&defaults);
    card.setRunner(&vm);
    EXPECT_TRUE(card.schemeHint());
    // The pick is remembered per project folder. With two schemes the hint shows until this key is
    // set, and the refresh makes the card look at it again.
    defaults.set("schemeUser:" + vm.folder(), true);
    card.refresh();
    EXPECT_FALSE(card.schemeHint());

    struct Case {
        std::optional<std::string> outcome;
        bool otherBase;
        QString word, sentence, runBase;
    };
    // The run button needs both a merge and another base to run. "discarded" has the other base
    // but no merge, so its label is empty. A done task without an outcome reads as merged.
    const Case cases[] = {
        {"discarded", true, "Discarded", "Discarded; its branch and changes are gone.", ""},
        {"pr merged", true, "PR merged", "Its pull request was merged into main.", "Run main"},
        {"pr closed", false, "PR closed", "Its pull request was closed without merging.", ""},
        {std::nullopt, true, "Merged", "Merged into main.", "Run main"},
    };
    for (const auto& c : cases) {
        PhoneCardModel::TaskSide side;
        side.status = "done";
        side.outcome = c.outcome;
        side.hasOtherBase = c.otherBase;
        int runs = 0;
        side.runBase = [&] { ++runs; };
        card.setTaskSide(side);
        EXPECT_EQ(card.face(), "done");
        EXPECT_EQ(card.title(), c.word);
        EXPECT_EQ(card.doneSentence(), c.sentence);
        EXPECT_EQ(card.runBaseLabel(), c.runBase);
        // Called even when the card offers no label, to show that runBase itself holds back: with
        // an empty label the callback is not reached and runs stays at 0.
        card.runBase();
        EXPECT_EQ(runs, c.runBase.isEmpty() ? 0 : 1);
    }

    // A merged task of a real project: "Run main" selects the checkout's task and starts it.
    tasktest::Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    TaskVM& base = store->base();
    auto r = tasktest::record("Fix login");
    r.status = TaskRecord::Status::done;
    r.outcome = "merged";
    TaskVM& merged = store->append(r);
    store->select(merged.id());
    // From here the card draws its facts from a real task instead of a TaskSide filled in by hand,
    // so the label and the start go through the store.
    card.setTask(&merged);
    EXPECT_EQ(card.runBaseLabel(), "Run main");
    card.runBase();
    EXPECT_EQ(store->selectedTaskID(), std::optional(base.id()));
    EXPECT_EQ(tasktest::runnerOf(&base).calls, std::vector<std::string>{"start"});
    // The card was declared before the store and outlives it, so it must let go of the merged task
    // before the store is destroyed on the next line.
    card.setTask(nullptr);
    store.reset();
}

TEST_F(PhoneParts, PickingASchemeWritesSettingsBeforeTheRestart) {
    factory->schemes = {"App", "Widget"};
    ProjectVM& vm = live();
    std::vector<std::string> steps;
    SchemeTarget target;
    target.runner = &vm;
    target.defaults = &defaults;
    target.setSettingsScheme = [&](const std::string& s) { steps.push_back("settings " + s); };
    // The scheme is read when start is called, not when the lambda is made. "start Widget"
    // therefore proves that the runner already had the new scheme by then; a start that came too
    // early would record the old name.
    target.start = [&] { steps.push_back("start " + vm.setup()->scheme()); };
    const std::string current = vm.setup()->scheme();

    // The current scheme: remembered, settings written, nothing restarted.
    pickScheme(target, current);
    EXPECT_TRUE(schemePickedByHand(defaults, vm.folder()));
    EXPECT_EQ(steps, std::vector<std::string>{"settings " + current});
    EXPECT_EQ(port->stops, 0);

    // Another scheme while it runs: settings, then stop, then start with the picked scheme.
    steps.clear();
    // Worked out from the current scheme, so the test does not depend on which of the two the
    // model chose by itself.
    const std::string other = current == "App" ? "Widget" : "App";
    pickScheme(target, other);
    EXPECT_EQ(steps, (std::vector<std::string>{"settings " + other, "start " + other}));
    EXPECT_EQ(vm.setup()->scheme(), other);
    EXPECT_EQ(storedText("scheme:" + vm.folder()), other);
    // The callbacks have already been recorded, but the session's own stop may be counted only
    // after the event loop has run, so it is waited for.
    pumpUntil([&] { return port->stops >= 1; });

    // While stopped, only the scheme changes.
    steps.clear();
    // The start callback above only records, so the runner is still stopped after the switch. This
    // pick finds no run to restart and leaves just the settings step.
    pickScheme(target, current);
    EXPECT_EQ(steps, std::vector<std::string>{"settings " + current});
}

TEST_F(PhoneParts, TheBarNamesFilesAndSaysWhatHappened) {
    ProjectVM& vm = live();
    QTemporaryDir desk;
    SimulatorBarModel bar;
    bar.desktop = [&] { return desk.path(); };
    std::vector<QString> revealed;
    bar.reveal = [&](const QString& p) { revealed.push_back(p); };
    bar.setRunner(&vm);

    const QDateTime at(QDate(2025, 3, 7), QTime(14, 5, 9));
    EXPECT_EQ(SimulatorBarModel::stamp(at), "2025-03-07 14.05.09");
    // Same-second names never overwrite.
    const QString first = SimulatorBarModel::freeName(desk.path(), "S", ".png");
    EXPECT_EQ(first, desk.path() + "/Pevra S.png");
    // Opening the file for writing creates it, which takes the name. The same stamp then has to
    // give "Pevra S 2.png".
    QFile(first).open(QIODevice::WriteOnly);
    EXPECT_EQ(SimulatorBarModel::freeName(desk.path(), "S", ".png"), desk.path() + "/Pevra S 2.png");

    // Screenshots: saved and revealed, or said to have failed.
    port->onScreenshot = [](const std::string& path) {
        QImage i(4, 8, QImage::Format_RGB32);
        i.fill(Qt::white);
        i.save(QString::fromStdString(path), "PNG");
    };
    bar.snapshot();
    bar.snapshot();
    pumpUntil([&] { return toasts.size() >= 2; });
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].title, "Screenshot saved");
    // Three files: the empty "Pevra S.png" from above and one for each of the two snapshots. Those
    // may well fall in the same second, so the count also shows that neither replaced the other.
    EXPECT_EQ(QDir(desk.path()).entryList({"Pevra *.png"}).size(), 3);
    toasts[0].action();
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_TRUE(QFile::exists(revealed[0]));
    // An exception from the port must end as a toast. The earlier toasts stay in the list, so the
    // wait is for the third.
    port->onScreenshot = [](const std::string&) { throw PevraError("no simulator"); };
    bar.snapshot();
    pumpUntil([&] { return toasts.size() >= 3; });
    EXPECT_EQ(toasts.back().title, "Couldn't take a screenshot");

    // Recording follows the app's answers.
    reply = [](const JSONValue& r) {
        if (r.value("action", "") == "start") return JSONValue{{"ok", false}, {"error", "no simulator yet"}};
        return JSONValue{{"ok", true}};
    };
    bar.toggleRecording();
    pumpUntil([&] { return toasts.size() >= 4; });
    EXPECT_EQ(toasts.back().title, "Couldn't start recording");
    EXPECT_EQ(toasts.back().subtitle, "no simulator yet");
    EXPECT_FALSE(bar.recording());
    // The start reply gives back the path the bar asked for, while the stop reply names another
    // one. The "Video saved" action must reveal the path from the stop reply, since that is where
    // the app says the file is.
    reply = [](const JSONValue& r) {
        if (r.value("action", "") == "stop") return JSONValue{{"ok", true}, {"path", "/tmp/where-it-went.mp4"}};
        return JSONValue{{"ok", true}, {"path", r.value("path", "")}};
    };
    bar.toggleRecording();
    pumpUntil([&] { return bar.recording(); });
    EXPECT_EQ(toasts.back().title, "Recording");
    EXPECT_EQ(bar.recordSymbol(), "stop.circle.fill");
    EXPECT_TRUE(bar.recordingPath().endsWith(".mp4"));
    bar.toggleRecording();
    pumpUntil([&] { return !bar.recording(); });
    EXPECT_EQ(toasts.back().title, "Video saved");
    toasts.back().action();
    EXPECT_EQ(revealed.back(), "/tmp/where-it-went.mp4");

    // Texts that follow the run, the badge, rotate's request, commands only in front.
    EXPECT_EQ(bar.rotateHelp(), "Rotate to landscape (Ctrl+Alt+])");
    clearRequests();
    bar.rotate();
    settle(1);
    EXPECT_EQ(bare(requests().back()), (JSONValue{{"op", "rotate"}, {"orientation", "landscapeLeft"}}));
    // The badge stops at 99, so 150 unread errors read "99". It goes blank as soon as the console
    // is shown.
    vm.console()->setUnreadErrors(150);
    EXPECT_EQ(bar.badge(), "99");
    bar.setShowConsole(true);
    EXPECT_EQ(bar.badge(), "");
    // A bar that is not in front returns false and changes nothing, so the console stays shown. In
    // front, "console" flips it, and a command the bar does not handle, such as "files", still
    // returns false.
    bar.setFront(false);
    EXPECT_FALSE(bar.command("console"));
    EXPECT_TRUE(bar.showConsole());
    bar.setFront(true);
    EXPECT_TRUE(bar.command("console"));
    EXPECT_FALSE(bar.showConsole());
    EXPECT_FALSE(bar.command("files"));
    // The menus' path: the window's bus, heard only while the bar's task is in front.
    bar.setFront(false);
    CommandBus::shared().post(PevraCommand::console);
    EXPECT_FALSE(bar.showConsole());
    bar.setFront(true);
    CommandBus::shared().post(PevraCommand::console);
    EXPECT_TRUE(bar.showConsole());
    CommandBus::shared().post(PevraCommand::files);
    EXPECT_TRUE(bar.showConsole());
}

// Screenshot, rotate and appearance clicked while the app still builds: nothing reaches the phone
// yet and each tool shows pressed; once the app runs each acts once, and shows unpressed when the
// phone has answered. A run that ends first takes the waiting clicks along.
TEST_F(PhoneParts, ToolsClickedBeforeTheAppRunsWaitForItAndShowPressed) {
    factory->portDevice = FakeFactory::device("iPhone 16", "Booted");
    ProjectVM& vm = model();
    vm.start();
    port = factory->port(0);
    // The state is set both on the port and through the event, here and further down, so that the
    // port and the model do not disagree about it.
    port->fakeState = int(State::building);
    port->send(Session::Event::stateChanged(State::building));
    pumpUntil([&] { return vm.status()->state() == State::building; });
    ASSERT_TRUE(vm.status()->isRunning());
    // Running but not yet live is the one condition in which clicks wait. If it did not hold, the
    // checks below would be about something else.
    ASSERT_FALSE(vm.commands()->appLive());

    QTemporaryDir desk;
    SimulatorBarModel bar;
    bar.desktop = [&] { return desk.path(); };
    bar.setRunner(&vm);
    // Atomic, so the port's callbacks may count from another thread while the test reads.
    std::atomic<int> shots{0}, appearances{0};
    port->onScreenshot = [&](const std::string& path) {
        // The model's own pictures of the screen are not the tool's.
        if (QString::fromStdString(path).startsWith(desk.path())) ++shots;
        QImage i(4, 8, QImage::Format_RGB32);
        i.fill(Qt::white);
        i.save(QString::fromStdString(path), "PNG");
    };
    port->onAppearance = [] { return std::string("light"); };
    port->onSetAppearance = [&](bool) { ++appearances; };
    const auto rotations = [&] {
        int n = 0;
        for (const auto& r : requests()) n += r.value("op", "") == "rotate";
        return n;
    };
    clearRequests();
    bar.snapshot();
    bar.rotate();
    bar.toggleAppearance();
    // The condition never comes true, so this simply runs the event loop for 0.2 seconds. That
    // gives a request sent too early the time to show up before the zero counts are checked.
    pumpUntil([] { return false; }, 0.2);
    // The names come back in alphabetical order, not in the order of the clicks, which was
    // snapshot, rotate, appearance.
    EXPECT_EQ(bar.waiting(), (QStringList{"appearance", "rotate", "snapshot"}));
    EXPECT_EQ(shots, 0);
    EXPECT_EQ(appearances, 0);
    EXPECT_EQ(rotations(), 0);

    port->fakeState = int(State::ready);
    port->send(Session::Event::stateChanged(State::ready));
    EXPECT_TRUE(pumpUntil([&] { return bar.waiting().isEmpty(); })) << bar.waiting().join(",").toStdString();
    EXPECT_EQ(shots, 1);
    EXPECT_EQ(appearances, 1);
    EXPECT_EQ(rotations(), 1);
    EXPECT_EQ(QDir(desk.path()).entryList({"Pevra *.png"}).size(), 1);

    // Building again, a click waits; the run stops first: it never acts, nor stays pressed.
    port->fakeState = int(State::building);
    port->send(Session::Event::stateChanged(State::building));
    pumpUntil([&] { return !vm.commands()->appLive(); });
    clearRequests();
    bar.rotate();
    EXPECT_EQ(bar.waiting(), QStringList{"rotate"});
    port->fakeState = -1;
    vm.stop(false);
    EXPECT_TRUE(pumpUntil([&] { return bar.waiting().isEmpty(); }));
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(rotations(), 0);
    // With no run under way a click does nothing at all.
    bar.snapshot();
    EXPECT_TRUE(bar.waiting().isEmpty());
}

TEST_F(PhoneParts, TheSwitcherListsPhonesAndPadsAndChooses) {
    DeviceListModel list;
    std::vector<std::string> switched;
    list.switchDevice = [&](const std::string& n) { switched.push_back(n); };
    const auto device = [](std::string name, std::string state, std::string runtime) {
        SimDevice d;
        d.name = std::move(name);
        d.state = std::move(state);
        d.runtime = std::move(runtime);
        return d;
    };
    // Only two of the four devices may remain. The watch is neither a phone nor a pad, and "iphone
    // lower" drops out because the case of the name counts.
    list.list = [&] {
        return std::vector<SimDevice>{device("iPhone 16", "Booted", "com.apple.CoreSimulator.SimRuntime.iOS-18-2"),
                                      device("Apple Watch", "Shutdown", "x.watchOS-11-0"),
                                      device("iPad Air", "Shutdown", "com.apple.CoreSimulator.SimRuntime.iOS-17-5"),
                                      device("iphone lower", "Shutdown", "x.iOS-18-0")};
    };
    // The symbol follows from the name alone, so it is right before any listing has arrived.
    list.setDeviceName("iPad Air");
    EXPECT_EQ(list.deviceSymbol(), "ipad");
    list.setOpen(true);
    pumpUntil([&] { return !list.devices().empty(); });
    ASSERT_EQ(list.devices().size(), 2u);
    const auto sections = list.sections();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].toMap()["title"], "iPhone");
    // Each section and row is a map. The detail is made from the end of the runtime id: "iOS-18-2"
    // becomes "iOS 18.2". "booted" comes from the device's state, while "current" comes from the
    // name set above, so the iPad is current although it is shut down.
    const auto phone = sections[0].toMap()["rows"].toList()[0].toMap();
    EXPECT_EQ(phone["detail"], "iOS 18.2");
    EXPECT_EQ(phone["booted"], true);
    EXPECT_EQ(sections[1].toMap()["rows"].toList()[0].toMap()["current"], true);
    list.chooseDevice("iPhone 16");
    EXPECT_EQ(switched, std::vector<std::string>{"iPhone 16"});
    EXPECT_FALSE(list.open());

    // A failed listing is empty.
    list.list = []() -> std::vector<SimDevice> { throw PevraError("simctl failed"); };
    list.refresh();
    pumpUntil([&] { return list.devices().empty(); });
    EXPECT_TRUE(list.sections().isEmpty());
}

// Two schemes or more: the switcher lists them first, the current one checked; choosing another
// keeps it as the person's pick, restarts the running app with it and closes the popover.
TEST_F(PhoneParts, TheSwitchersSchemeSectionPicksAScheme) {
    factory->schemes = {"App", "Widget"};
    ProjectVM& vm = live();
    DeviceListModel list;
    list.list = [] { return std::vector<SimDevice>{}; };
    list.setProperty("runner", QVariant::fromValue<QObject*>(&vm));
    // Gives the names with their check marks, or nothing when the first section is not the
    // schemes'. That way a missing section and one in the wrong place both fail the comparison.
    const auto schemeRows = [&] {
        std::vector<std::pair<std::string, bool>> out;
        const auto sections = list.sections();
        if (sections.isEmpty() || sections[0].toMap()["title"] != "Scheme") return out;
        for (const auto& row : sections[0].toMap()["rows"].toList())
            out.emplace_back(row.toMap()["name"].toString().toStdString(), row.toMap()["current"].toBool());
        return out;
    };
    const std::string current = vm.setup()->scheme(), other = current == "App" ? "Widget" : "App";
    EXPECT_EQ(schemeRows(), (std::vector<std::pair<std::string, bool>>{{"App", current == "App"}, {"Widget", current == "Widget"}}));
    list.setOpen(true);
    list.chooseScheme(QString::fromStdString(other));
    EXPECT_FALSE(list.open());
    EXPECT_EQ(vm.setup()->scheme(), other);
    // This model was not handed the fixture's defaults, so the pick is looked up in the shared
    // ones.
    EXPECT_TRUE(schemePickedByHand(AppDefaults::shared(), vm.folder()));
    EXPECT_TRUE(pumpUntil([&] { return port->stops >= 1; }));
    EXPECT_EQ(schemeRows(), (std::vector<std::pair<std::string, bool>>{{"App", other == "App"}, {"Widget", other == "Widget"}}));

    // One scheme: no section.
    factory->schemes = {"App"};
    DeviceListModel single;
    single.setProperty("runner", QVariant::fromValue<QObject*>(&model("Solo")));
    EXPECT_TRUE(single.sections().isEmpty());
}

TEST_F(PhoneParts, TheConsoleShowsTheNewest1500AndClassifiesLines) {
    ConsoleModel console;
    console.setRunner(&model("Idle"));
    EXPECT_EQ(console.waitingText(), "The console fills once the app is running.");
    ProjectVM& vm = live();
    console.setRunner(&vm);
    EXPECT_EQ(console.waitingText(), "Nothing printed yet.");
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) lines.push_back("line " + std::to_string(i) + (i % 500 == 0 ? " ERROR" : ""));
    vm.console()->lines().append(lines);
    EXPECT_EQ(console.total(), 2000);
    ASSERT_EQ(console.rows().size(), 1500u);
    EXPECT_EQ(console.rows().front().offset, 0);
    EXPECT_EQ(console.rows().front().line, "line 500 ERROR");
    console.copyAll();
    // Copying takes all 2000 lines and not just the 1500 rows: 2000 lines have 1999 breaks between
    // them.
    EXPECT_EQ(QGuiApplication::clipboard()->text().count('\n'), 1999);
    EXPECT_EQ(toasts.back().title, "Console copied");

    console.setFilter("error");  // any case
    ASSERT_EQ(console.rows().size(), 3u);
    EXPECT_EQ(console.rows()[0].offset, 0);
    EXPECT_EQ(console.rows()[1].offset, 500);
    console.setFilter("nothing like it");
    EXPECT_TRUE(console.rows().empty());
    // empty() is about what was printed, not about what the filter lets through, so a search
    // without hits is not taken for a console without output.
    EXPECT_FALSE(console.empty());

    // Unread errors are zeroed only while a pane is shown.
    vm.console()->setUnreadErrors(4);
    vm.console()->lines().append({"more"});
    EXPECT_EQ(vm.console()->unreadErrors(), 4);
    console.setShown(true);
    EXPECT_EQ(vm.console()->unreadErrors(), 0);
    // Once the pane is shown, new lines clear the count again as they arrive; showing it is not a
    // one-time reset.
    vm.console()->setUnreadErrors(2);
    vm.console()->lines().append({"again"});
    EXPECT_EQ(vm.console()->unreadErrors(), 0);
    console.clear();
    EXPECT_EQ(console.total(), 0);

    // Rows carry the shared wording's level.
    console.setFilter("");
    // The first line contains "error" and still comes out as "debug", so the way a line begins
    // outweighs the words in it.
    vm.console()->lines().append({"objc[1]: an error", "[pevra] reload failed", "plain"});
    QStringList levels;
    for (int i = 0; i < console.rowCount(); ++i) levels << console.data(console.index(i), ConsoleModel::LevelRole).toString();
    EXPECT_EQ(levels.join(","), "debug,error,plain");
}

TEST_F(PhoneParts, PreviewsGroupTheTasksChangesFirst) {
    // The id is split at its first slash: "App/FeedView.swift" gives the module "App" and the file
    // "FeedView.swift".
    const auto item = [](QString fileID, QString name, int index) {
        AppPreviews::PreviewItem p;
        p.fileID = fileID;
        p.file = fileID.section('/', 1);
        p.module = fileID.section('/', 0, 0);
        p.name = name;
        p.kind = "SwiftUI";
        p.index = index;
        return p;
    };
    const std::vector<AppPreviews::PreviewItem> all = {item("App/FeedView.swift", "Feed", 0), item("App/Settings.swift", "", 0),
                                                     item("Kit/FeedView.swift", "Dark", 1)};
    auto none = PreviewsFilterModel::group(all, "", {});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].title, "");
    EXPECT_EQ(none[0].items.size(), 3u);
    // Changes are matched by file name alone. This folder appears in none of the ids, yet the
    // previews of both FeedView.swift files land in the first group.
    auto mine = PreviewsFilterModel::group(all, "", {"Sources/Other/FeedView.swift"});
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].title, "In this task's changes");
    EXPECT_EQ(mine[0].items.size(), 2u);  // same file name in two folders
    EXPECT_EQ(mine[1].title, "Everything else");
    // When the changes cover every preview, the second group is still there but has no items, so
    // callers must expect an empty group.
    auto everything = PreviewsFilterModel::group(all, "", {"FeedView.swift", "Settings.swift"});
    EXPECT_EQ(everything[1].items.size(), 0u);
    // The search text is trimmed and its case ignored, so this finds both FeedView files. The
    // module is searched as well, which is why "kit/" finds only the one in Kit.
    EXPECT_EQ(PreviewsFilterModel::group(all, "  \tFEED ", {})[0].items.size(), 2u);
    EXPECT_EQ(PreviewsFilterModel::group(all, "kit/", {})[0].items.size(), 1u);
    EXPECT_EQ(PreviewsFilterModel::group(all, "swiftui", {})[0].items.size(), 0u);  // kind is not searched

    ProjectVM& vm = model();
    PreviewsFilterModel picker;
    picker.setPreviews(vm.previews());
    EXPECT_EQ(picker.placeholder(), "Search 0 previews");
    EXPECT_EQ(picker.emptyText(), "No #Preview blocks in this app's build. Add one to a view's file and it shows up here.");
}

TEST_F(PhoneParts, AuditWordsColoursAndTheDraft) {
    AccessibilityAudit::Audit audit;
    EXPECT_EQ(AuditList::summaryLabel(audit), "No accessibility issues found");
    audit.issues.push_back({0, "low contrast", "button", "Sign in", "2.1:1", {}});
    EXPECT_EQ(AuditList::summaryLabel(audit), "1 accessibility issue");
    audit.issues.push_back({2, "no label", "image", "", "", {}});
    audit.largeText = true;
    // The number is a count of the issues and does not come from their ids, which are 0 and 2
    // here.
    EXPECT_EQ(AuditList::summaryLabel(audit), "2 accessibility issues at the largest text size");
    EXPECT_EQ(AuditList::rowTitle(audit.issues[0]), QString::fromUtf8("Low contrast \u00B7 Sign in"));
    // With no name to show, the dot goes too, and only the kind remains with its first letter made
    // large.
    EXPECT_EQ(AuditList::rowTitle(audit.issues[1]), "No label");
    // The colour goes by the kind as the audit sends it, not by the capitalised row title. The
    // capitalised form is not recognised and gets the yellow used for it below.
    EXPECT_EQ(AuditList::color("low contrast"), QColor(0xFF, 0x3B, 0x30));
    EXPECT_EQ(AuditList::color("file name label"), QColor(0xFF, 0x95, 0x00));
    EXPECT_EQ(AuditList::color("Low contrast"), QColor(0xFF, 0xCC, 0x00));  // case counts
    // The blank line is put in only when there is text to keep apart from the prompt.
    EXPECT_EQ(AuditList::draftWith("", "P"), "P");
    EXPECT_EQ(AuditList::draftWith("hey", "P"), "hey\n\nP");

    // Rows are numbered by position, as the markers are, even when an id was skipped.
    ProjectVM& vm = live();
    reply = [](const JSONValue&) {
        // The first issue's frame is not four numbers, so that issue is dropped. The second is the
        // only one left and gets number 1.
        return JSONValue{{"ok", true},
                         {"issues", JSONValue::array({{{"kind", "no label"}, {"role", "button"}, {"frame", "bad"}},
                                                      {{"kind", "no label"}, {"role", "button"}, {"frame", {1, 2, 3, 4}}}})}};
    };
    bool audited = false;
    vm.accessibility()->runAudit(false, [&] { audited = true; });
    pumpUntil([&] { return audited; });
    AuditPillModel pill;
    pill.setRunner(&vm);
    ASSERT_EQ(pill.count(), 1);
    EXPECT_EQ(pill.rows()[0].toMap()["number"], 1);
    QString draft = "look";
    int focus = 0;
    pill.draftText = [&] { return draft; };
    pill.setDraftText = [&](const QString& t) { draft = t; };
    pill.focusDraft = [&] { ++focus; };
    // One call does three things: it adds the prompt below the text already in the draft, moves
    // the focus there and clears the audit from the runner.
    pill.fixWithAgent();
    EXPECT_TRUE(draft.startsWith("look\n\nFix these accessibility issues"));
    EXPECT_EQ(focus, 1);
    EXPECT_FALSE(vm.accessibility()->audit());
}

TEST_F(PhoneParts, SpeedUpSaysWhyOrOpensTheTask) {
    std::vector<std::string> made;
    SpeedUpSteps steps;
    RunActivity::SpeedUp brief;
    std::optional<std::string> reason;
    // Both steps answer at once, inside the call, so the toasts can be checked right after speedUp
    // without pumping. The lambdas hold brief and reason by reference, so changing those two sets
    // up the next case.
    steps.brief = [&](std::function<void(RunActivity::SpeedUp)> done) { done(brief); };
    steps.newTask = [&](const std::string& title, const std::string&, std::function<void(bool, std::optional<std::string>)> done) {
        made.push_back(title);
        done(!reason, reason);
    };
    // The brief is still empty, so no task is asked for and the toast explains why.
    speedUp(steps);
    EXPECT_TRUE(made.empty());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Nothing to speed up yet");
    EXPECT_EQ(toasts[0].subtitle.value_or(""), "After a few rebuilds, Pevra can tell which module is slow and why");
    brief = std::make_pair(std::string("Feed"), std::string("make it fast"));
    speedUp(steps);
    EXPECT_EQ(made, std::vector<std::string>{"Speed up Feed rebuilds"});
    // Still the one toast from before: a task that starts says nothing.
    EXPECT_EQ(toasts.size(), 1u);
    // A set reason makes newTask report failure. Its text must reach the toast's subtitle
    // unchanged, as it is the only thing that tells the person what went wrong.
    reason = "This folder isn't a git repository, so a task can't get its own branch.";
    speedUp(steps);
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[1].title, "Couldn't start the task");
    EXPECT_EQ(toasts[1].subtitle, QString::fromStdString(*reason));
}
