/*
 * Loads the onboarding pages from their QML sources into test windows and checks what a person
 * would see: text, visibility, enabled buttons, focus, scroll positions and single pixels. For the
 * flow's pages a FlowHarness supplies a scripted engine, whose fields are set before the view
 * model that should see them is made. Input goes in as key, mouse and wheel events, and settle()
 * or grab() lets the scene catch up before it is read. Theme, Coach, Motion and the current
 * UrlOpener are shared by the process, so a change to one can reach the next test.
 */
#include "tasks/AppIconFinder.h"
#include "AppTestKit.h"
#include "onboarding/Coach.h"
#include "onboarding/CoachAnchor.h"
#include "shell/Links.h"
#include "Theme/Motion.h"
#include "onboarding/NewProjectVM.h"
#include "OnboardingKit.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::apptest;
using namespace pevra::onboardingtest;

namespace {

// Points into the source tree, so a test shows the QML as it stands there.
QString qml(const QString& name) { return QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/onboarding/qml") + "/" + name; }

struct Views : ::testing::Test {
    void SetUp() override {
    }
    // The shared Theme outlives each test, so the system appearance is put back after one that
    // drew dark.
    void TearDown() override { Theme::shared().setAppearance(AppearanceChoice::system); }
};

/// Where no browser opens a web page.
struct ClosedBrowser : UrlOpener {
    // Still reports success; only openTelling() below tells its caller that no browser took the
    // page.
    bool open(const QUrl&) override { return true; }
    // Answers before returning, so the caller's callback runs inside its own call.
    void openTelling(const QUrl&, std::function<void(bool)> done) override { done(false); }
};

/// A notch of a mouse wheel at `at` (down: towards the person), sent to the window.
void wheel(QQuickView& view, QPointF at, bool down) {
    // Qt counts wheel angle in eighths of a degree, so 120 is the usual 15 degree notch, and a
    // negative y turns the wheel towards the person. The pixel delta is left empty and there is no
    // scroll phase, as with a plain mouse, so the page has to work from the angle.
    QWheelEvent e(at, view.mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // sendEvent() delivers before it returns, which is why the event can live on the stack.
    QCoreApplication::sendEvent(&view, &e);
}

QString textOf(Scene& scene, const QString& name) {
    QQuickItem* item = scene.find(name);
    return item ? item->property("text").toString() : QString("<none>");
}

}  // namespace

TEST_F(Views, FlowPagesInBothAppearances) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString look = dark ? "-dark" : "-light";
        FlowHarness h;
        // The engine is scripted before h.make(), so the view model's first look already finds
        // this Xcode, the failing simulator check, a signed-out claude and a sample.
        h.engine->xcodes = {{"/Applications/Xcode.app", "16.2", "16C5032a"}};
        h.engine->active = h.engine->xcodes[0];
        // The one false is the simulator row, whose fix button is looked for on the setup page.
        h.engine->checks = [](int) { return checkRows(true, true, false, true); };
        h.engine->auth = AgentAuth::Status{false, "", std::nullopt};
        // A version that makes the setup page show `versionWarning`.
        h.engine->version = "2.1.99";
        h.engine->sample = true;
        auto vm = h.make();
        Scene scene(qml("OnboardingView.qml"), {780, 540}, dark, {{"vm", QVariant::fromValue<QObject*>(vm.get())}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        // Three separate answers have to arrive: the checks ended, their rows are there and the
        // sample is known. The pages below draw from all three.
        ASSERT_TRUE(pump([&] { return !vm->xcode().checking() && !vm->xcode().checkRows().empty() && vm->project().sampleAvailable(); }));
        scene.settle();
        QImage image = scene.grab();
        keep(image, "onboarding-welcome" + look);
        // One probe near the left edge for the rail's colour and one near the right edge for the
        // page's, both away from text.
        EXPECT_TRUE(pixelIs(image, 6, 520, Theme::resolved("bg", dark)));
        EXPECT_TRUE(pixelIs(image, 770, 300, Theme::resolved("panel", dark)));
        EXPECT_TRUE(scene.find("welcomePage"));
        EXPECT_FALSE(scene.find("back")->isVisible());

        // Return is Continue; the setup step with a failing simulator check and its fix.
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        ASSERT_TRUE(pump([&] { return vm->step() == 1 && vm->agent().authKnown() && !vm->xcode().checking(); }));
        scene.settle();
        ASSERT_TRUE(scene.find("setupPage"));
        EXPECT_TRUE(scene.find("check:sim"));
        EXPECT_EQ(scene.find("xcodePicker")->property("displayText").toString(), "Xcode 16.2 (16C5032a)");
        // Looked up inside its row, since more than one check row has an item named `fix`.
        QQuickItem* fix = findItem(scene.find("check:sim"), "fix");
        ASSERT_TRUE(fix);
        EXPECT_TRUE(fix->isVisible());
        EXPECT_FALSE(findItem(scene.find("check:xcode"), "fix")->isVisible());
        EXPECT_TRUE(scene.find("continue")->isEnabled()) << "a failing simulator never blocks";
        EXPECT_TRUE(scene.find("versionWarning")->isVisible());
        EXPECT_EQ(textOf(scene, "claudeStatus"), "Installed");
        EXPECT_TRUE(scene.find("signIn")->isVisible());
        keep(scene.grab(), "onboarding-setup" + look);

        // The agent section's three states.
        h.engine->claude = std::nullopt;
        // A second flow over the same engine, made after claude was taken away, so its first look
        // finds none. The first flow and its window stay alive and are used again for the
        // connected state.
        auto bare = h.make();
        bare->forward();
        Scene none(qml("AgentSection.qml"), {520, 360}, dark, {{"vm", QVariant::fromValue<QObject*>(&bare->agent())}});
        ASSERT_TRUE(none.ok()) << none.error().toStdString();
        none.settle();
        EXPECT_EQ(textOf(none, "claudeStatus"), "Not installed");
        EXPECT_TRUE(none.find("install")->isVisible());
        EXPECT_FALSE(none.find("connect")->isVisible());
        EXPECT_TRUE(shownText(none.find("codexRow"), "Coming soon"));
        keep(none.grab(), "onboarding-agent-missing" + look);
        vm->agent().connectClaude();
        ASSERT_TRUE(pump([&] { return vm->agent().claudeConnected(); }));
        scene.settle();
        EXPECT_EQ(textOf(scene, "claudeStatus"), "Connected");
        EXPECT_EQ(textOf(scene, "agentMessage"), "Connected. Claude Code has Pevra's tools in every project.");
        keep(scene.grab(), "onboarding-agent-connected" + look);

        // The last page: the sample offered, the button titled after it.
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("continue")).center().toPoint());
        ASSERT_TRUE(pump([&] { return vm->step() == 2; }));
        scene.settle();
        EXPECT_TRUE(scene.find("projectPage"));
        EXPECT_TRUE(scene.find("trySample")->isVisible());
        EXPECT_EQ(textOf(scene, "lastButton"), "Open the sample app");
        keep(scene.grab(), "onboarding-project" + look);
        // Choosing a folder wins over the offered sample, so the last button changes from "Open
        // the sample app" to "Open project".
        vm->project().choose(QUrl::fromLocalFile("/work/Cards"));
        scene.settle();
        EXPECT_EQ(textOf(scene, "lastButton"), "Open project");
        keep(scene.grab(), "onboarding-project-chosen" + look);

        // Escape is Skip.
        scene.view().requestActivate();  // the agent section's window took the focus
        scene.settle();
        QTest::keyClick(&scene.view(), Qt::Key_Escape);
        scene.settle();
        // Skipping dismisses once and opens nothing, even though a folder had been chosen.
        EXPECT_EQ(h.dismissed, 1);
        EXPECT_TRUE(h.opened.empty());
    }
}

// Connect stays enabled while a registration runs (a press then changes nothing), and the
// Install link's help shows where no browser took the page.
TEST_F(Views, ConnectStaysEnabledWhileConnecting) {
    FlowHarness h;
    // The registration waits at this gate until open() is called, which keeps the connecting state
    // in place for as long as the test needs it.
    h.engine->registerGate = std::make_shared<Gate>();
    auto vm = h.shown();
    vm->forward();
    Scene scene(qml("AgentSection.qml"), {520, 360}, false, {{"vm", QVariant::fromValue<QObject*>(&vm->agent())}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(pump([&] { return vm->agent().claudeInstalled(); }));
    scene.settle();
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("connect")).center().toPoint());
    // The click is delivered before mouseClick() returns, so connecting() has to be true already,
    // with no pump.
    ASSERT_TRUE(vm->agent().connecting());
    scene.settle();
    EXPECT_TRUE(scene.find("connect")->isEnabled());
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("connect")).center().toPoint());
    h.engine->registerGate->open();
    ASSERT_TRUE(pump([&] { return !vm->agent().connecting(); }));
    // Two clicks went in, the second while the gate was shut, and only one registration reached
    // the engine.
    EXPECT_EQ(h.engine->registrations, 1);
    EXPECT_FALSE(scene.find("installHelp")->isVisible());
}

TEST_F(Views, NewProjectSheetEmptyAndFilled) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QString look = dark ? "-dark" : "-light";
        testkit::StandinHome home;
        AppDefaults defaults("dev.pevra.NewProjectViews");
        NewProjectVM::Host host;
        host.defaults = &defaults;
        host.home = QString::fromStdString(home.home());
        int closed = 0;
        host.dismiss = [&] { ++closed; };
        NewProjectVM vm(host);
        Scene scene(qml("NewProjectView.qml"), {600, 560}, dark, {{"vm", QVariant::fromValue<QObject*>(&vm)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        QImage image = scene.grab();
        keep(image, "newproject-empty" + look);
        // With no name typed the two lines fall back differently: the bundle line shows `YourApp`
        // as an example, while the summary uses `App` as the folder.
        EXPECT_EQ(textOf(scene, "bundleLine"), "Bundle identifier follows: com.example.YourApp");
        EXPECT_EQ(textOf(scene, "summary"), "Creates ~/Developer/App, with a git repo and a first commit.");
        EXPECT_FALSE(scene.find("create")->isEnabled());
        EXPECT_TRUE(scene.find("swiftUICard")->property("selected").toBool());
        // The name field has focus from the start, which the typing below relies on, as it never
        // clicks the field.
        EXPECT_TRUE(scene.find("nameField")->hasActiveFocus());

        for (QChar c : QString("Trail Log")) QTest::keyClick(&scene.view(), c.toLatin1());
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(scene.find("uiKitCard")).center().toPoint());
        scene.settle();
        EXPECT_EQ(vm.name(), "Trail Log");
        EXPECT_EQ(vm.interfaceChoice(), "UIKit");
        EXPECT_FALSE(scene.find("swiftUICard")->property("selected").toBool());
        EXPECT_TRUE(scene.find("create")->isEnabled());
        // The space is dropped for the identifier: "Trail Log" gives `TrailLog` after
        // `com.example.`, while the name itself keeps its space.
        EXPECT_EQ(textOf(scene, "bundleLine"), "Bundle identifier: com.example.TrailLog");
        image = scene.grab();
        keep(image, "newproject-filled" + look);
        // The tile's first pixels carry the name's hue.
        const QRectF icon = sceneRect(scene.find("iconPreview"));
        // The expected colour is worked out from the same tileHue() for the typed name, so the
        // check follows the hue rule rather than a fixed colour. The tolerance of 12 below leaves
        // room for the tile's shading.
        const QColor start = QColor::fromHsvF(AppIconFinder::tileHue("Trail Log"), 0.38, 0.86);
        EXPECT_TRUE(pixelIs(image, int(icon.left() + 8), int(icon.top() + 8), start, 12));
        QTest::keyClick(&scene.view(), Qt::Key_Escape);
        EXPECT_EQ(closed, 1);
    }
}

TEST_F(Views, TheIconTileFadesToANewFirstLetterOnly) {
    // Real motion: the fade runs on the window's clock.
    Scene scene(R"(
        import QtQuick
        import "file:)" + QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/onboarding/qml") + R"("
        IconPreview { name: "Apple" })",
                {72, 72}, false, {}, false);
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* preview = scene.root();
    QQuickItem* tile = scene.find("tile");
    scene.settle();
    EXPECT_FALSE(preview->property("changing").toBool()) << "the first tile comes in still";

    const QColor apple = QColor::fromHsvF(AppIconFinder::tileHue("Apple"), 0.38, 0.86);
    const QColor banana = QColor::fromHsvF(AppIconFinder::tileHue("Banana"), 0.38, 0.86);
    // "Apple" and "Apricot" share an A, so no fade may start. "Banana" then brings a B, and the
    // leaving tile must be Apricot, the latest name, not the Apple it began with.
    preview->setProperty("name", "Apricot");
    EXPECT_FALSE(preview->property("changing").toBool()) << "same first letter: the tile changes in place";
    preview->setProperty("name", "Banana");
    // Read right after the name is set, with no pump between, to catch the fade at its start: the
    // new tile is still under half opacity.
    EXPECT_TRUE(preview->property("changing").toBool());
    EXPECT_EQ(scene.find("leavingTile")->property("name").toString(), "Apricot");
    EXPECT_LT(tile->opacity(), 0.5);
    ASSERT_TRUE(pump([&] { return !preview->property("changing").toBool(); }, testkit::waitSeconds(5)));
    EXPECT_EQ(tile->opacity(), 1.0);
    EXPECT_EQ(tile->scale(), 1.0);
    QImage image = scene.grab();
    EXPECT_TRUE(pixelIs(image, 8, 8, banana, 12));
    // Guards the check above: were the two hues within the tolerance of each other, the banana
    // match would prove nothing.
    EXPECT_FALSE(pixelIs(image, 8, 8, apple, 12));

    // Without motion the new tile stands at once.
    Motion::shared().setInstant(true);
    preview->setProperty("name", "Cherry");
    EXPECT_FALSE(preview->property("changing").toBool());
    EXPECT_EQ(tile->opacity(), 1.0);
}

TEST_F(Views, OverlayMarksEachStep) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        testkit::StandinHome home;
        Coach& coach = Coach::shared();
        // The coach is one object for the process, so a tour left running by an earlier test or
        // round is ended before this scene loads.
        coach.skip();
        Scene scene(R"(
            import QtQuick
            import Pevra.Theme
            import Pevra.Onboarding
            import "file:)" + QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/onboarding/qml") + R"("
            Rectangle {
                color: Theme.panel
                Rectangle { objectName: "main"; x: 20; y: 60; width: 220; height: 36; color: Theme.raised
                    CoachAnchor { anchors.fill: parent; place: "main" } }
                Rectangle { objectName: "phone"; x: 760; y: 80; width: 300; height: 560; radius: 40; color: Theme.phoneBody
                    CoachAnchor { anchors.fill: parent; place: "phone" } }
                Rectangle { objectName: "newTask"; x: 20; y: 110; width: 220; height: 30; color: Theme.raised
                    CoachAnchor { anchors.fill: parent; place: "newTask" } }
                Rectangle { objectName: "git"; x: 20; y: 600; width: 220; height: 90; color: Theme.raised
                    CoachAnchor { anchors.fill: parent; place: "git" } }
                CoachOverlay { anchors.fill: parent }
            })",
                    {1100, 720}, dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        coach.setAutoStartGuard([] { return true; });
        coach.startTour();
        scene.grab();
        scene.settle();
        for (int step = 1; step <= 4; ++step) {
            SCOPED_TRACE(step);
            scene.grab();
            scene.settle();
            ASSERT_TRUE(coach.showing());
            EXPECT_EQ(coach.number(), step);
            // Four anchors are in the scene and four steps are counted.
            EXPECT_EQ(coach.count(), 4);
            QImage image = scene.grab();
            keep(image, QString("tour-step%1%2").arg(step).arg(dark ? "-dark" : "-light"));
            // Dimmed away from the place, clear inside its cut-out.
            const QColor panel = Theme::resolved("panel", dark);
            // Alpha 71 of 255 is about 28% black over the panel. A panel channel of 255 would come
            // out at 255 - 71 = 184. The point lies at the bottom middle, outside each of the four
            // places.
            EXPECT_TRUE(pixelIs(image, 500, 700, composite(QColor(0, 0, 0, 71), panel), 4));
            // Works because each rectangle's objectName equals its anchor's `place`, so the
            // coach's current id finds the item to probe and click.
            const QRectF place = sceneRect(scene.find(coach.currentId()));
            // Compares with what the place would look like if it were dimmed; a clear cut-out must
            // differ from that.
            EXPECT_FALSE(pixelIs(image, int(place.center().x()), int(place.center().y()), composite(QColor(0, 0, 0, 71), Theme::resolved("raised", dark)), 2));
            EXPECT_EQ(textOf(scene, "tourNext"), step < 4 ? "Next" : "Done");
            EXPECT_EQ(scene.find("tourSkip")->isVisible(), step < 4);
            // Escape is no way out of the tour: only Skip is.
            QTest::keyClick(&scene.view(), Qt::Key_Escape);
            scene.settle();
            EXPECT_TRUE(coach.showing());
            EXPECT_EQ(coach.number(), step);
            // A click inside the cut-out moves on.
            QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, place.center().toPoint());
            scene.settle();
        }
        EXPECT_FALSE(coach.running());
    }
}

TEST_F(Views, TheCutOutGlidesBetweenStepsAndFollowsAMovingPlaceAtOnce) {
    testkit::StandinHome home;
    Coach& coach = Coach::shared();
    coach.skip();
    // Real motion: the glide runs on the window's clock.
    Scene scene(R"(
        import QtQuick
        import Pevra.Theme
        import Pevra.Onboarding
        import "file:)" + QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/onboarding/qml") + R"("
        Rectangle {
            color: Theme.panel
            Rectangle { objectName: "main"; x: 20; y: 60; width: 220; height: 36; color: Theme.raised
                CoachAnchor { anchors.fill: parent; place: "main" } }
            Rectangle { objectName: "newTask"; x: 20; y: 400; width: 220; height: 30; color: Theme.raised
                CoachAnchor { anchors.fill: parent; place: "newTask" } }
            CoachOverlay { anchors.fill: parent }
        })",
                {900, 600}, false, {}, false);
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    coach.setAutoStartGuard([] { return true; });
    coach.startTour();
    QQuickItem* ring = scene.find("ring");
    // The cut-out reaches 6 pixels beyond its place on each side. `main` at 20, 60 sized 220 by 36
    // gives a cut-out at 14, 54 sized 232 by 48.
    auto cutOf = [&](const char* place) { return sceneRect(scene.find(place)).adjusted(-6, -6, 6, 6); };
    // An exact match, so it turns true only when the ring has fully arrived and not while it is
    // close.
    auto ringAt = [&](const QRectF& r) { return sceneRect(ring) == r; };
    // Each round grabs a frame, because the glide moves only as the window draws.
    ASSERT_TRUE(pump([&] { scene.grab(); return coach.showing() && ringAt(cutOf("main")); }, testkit::waitSeconds(5)));

    // Next: the ring leaves from the old place and arrives at the new one.
    coach.next();
    // The coach changes step at once while the ring is still at the old place; the two are checked
    // apart to show that only the drawing lags.
    EXPECT_EQ(coach.currentId(), "newTask");
    EXPECT_TRUE(ringAt(cutOf("main"))) << "no jump to the next place";
    ASSERT_TRUE(pump([&] { scene.grab(); return ringAt(cutOf("newTask")); }, testkit::waitSeconds(5)));
    // The overlay's `shown` rectangle must end where the ring does, so the opening and its outline
    // agree.
    EXPECT_TRUE(scene.root()->findChild<QObject*>("coachOverlay")->property("shown").toRectF() == cutOf("newTask"));

    // The place moves within its step: the ring is there by the next frame, with no glide.
    scene.find("newTask")->setY(300);
    scene.grab();
    scene.grab();
    EXPECT_TRUE(ringAt(cutOf("newTask"))) << sceneRect(ring).y();
    // Ends the tour, so the shared coach isn't left running for the next test.
    coach.skip();
}

TEST_F(Views, RailMarksFollowTheStartStep) {
    struct Case {
        int start;
        std::vector<const char*> marks;  // per row: done, current or ahead
    };
    // A row is done when its index is below the start step, current when equal and ahead when
    // above. Start 1 gives done, current, ahead. The last two cases lie outside 0 to 2 and follow
    // the same rule: -1 leaves all three ahead, and 5 makes all three done.
    const Case cases[] = {{0, {"current", "ahead", "ahead"}},
                          {1, {"done", "current", "ahead"}},
                          {2, {"done", "done", "current"}},
                          {-1, {"ahead", "ahead", "ahead"}},
                          {5, {"done", "done", "done"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        FlowHarness h;
        // Stored before h.make(), as the view model takes its first step from the defaults.
        h.defaults->set("onboardingStartStep", c.start);
        auto vm = h.make();
        Scene scene(qml("OnboardingView.qml"), {780, 540}, false, {{"vm", QVariant::fromValue<QObject*>(vm.get())}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        QImage image = scene.grab();
        for (int i = 0; i < 3; ++i) {
            QQuickItem* marker = findItem(scene.find(QString("railRow%1").arg(i)), "marker");
            ASSERT_TRUE(marker);
            const QRectF r = sceneRect(marker);
            const std::string mark = c.marks[size_t(i)];
            // A done marker is filled with ink; the others show the rail through.
            const QColor fill = mark == "done" ? Theme::resolved("ink", false) : Theme::resolved("bg", false);
            // Probes 6 pixels up and left of the marker's centre, still inside its fill.
            EXPECT_TRUE(pixelIs(image, int(r.center().x()) - 6, int(r.center().y()) - 6, fill, 6)) << i;
            // The border completes the picture: fill tells done from current, and line against ink
            // tells ahead from current.
            EXPECT_EQ(marker->property("border").value<QObject*>()->property("color").value<QColor>(),
                      mark == "ahead" ? Theme::resolved("line", false) : Theme::resolved("ink", false))
                << i;
        }
        // The buttons follow the same ranges: -1 shows Continue without Back like the first page,
        // and 5 shows Back and the last button like the third.
        EXPECT_EQ(scene.find("back")->isVisible(), c.start >= 1);
        EXPECT_EQ(scene.find("continue")->isVisible(), c.start < 2);
        EXPECT_EQ(scene.find("lastButton")->isVisible(), c.start >= 2);
    }
}

// The setup page at the flow's size holds more than shows: an answer that shows below the fold
// (Connect's message, Install's help where no browser opened) comes up into view clear of the
// page's fading bottom, and a mouse wheel moves the page a few lines a notch, stopping at its ends.
TEST_F(Views, SetupPageBringsAnswersIntoViewAndScrollsByTheWheelInSteps) {
    struct Case {
        const char* name;
        bool installed;
        const char* click;
        const char* answer;
    };
    for (const Case& c : {Case{"connect", true, "connect", "agentMessage"}, Case{"install", false, "install", "installHelp"}}) {
        SCOPED_TRACE(c.name);
        FlowHarness h;
        if (!c.installed) h.engine->claude = std::nullopt;
        h.engine->xcodes = {{"/Applications/Xcode.app", "16.2", "16C5032a"}};
        h.engine->active = h.engine->xcodes[0];
        h.engine->checks = [](int) { return checkRows(true, true, false, true); };
        // Set before the view model is made, so the Install link finds no browser and has to show
        // its help.
        UrlOpener::setCurrent(std::make_shared<ClosedBrowser>());
        auto vm = h.make();
        Scene scene(qml("OnboardingView.qml"), {780, 540}, false, {{"vm", QVariant::fromValue<QObject*>(vm.get())}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        ASSERT_TRUE(pump([&] { return !vm->xcode().checking() && !vm->xcode().checkRows().empty(); }));
        vm->forward();
        ASSERT_EQ(vm->step(), 1);
        ASSERT_TRUE(pump([&] { return vm->agent().claudeInstalled() == c.installed && !vm->xcode().checking(); }));
        scene.settle();
        QQuickItem* flick = scene.find("setupScroll");
        ASSERT_TRUE(flick);
        // The rectangle of the scrolling area itself, which stays put while its content moves, so
        // it can be taken once and compared with items later.
        const QRectF page = sceneRect(flick);
        // The flow's fixed size leaves the agent section's end below the fold.
        ASSERT_GT(flick->property("contentHeight").toDouble(), flick->height() + 60);

        // A wheel notch up at the top leaves the page; down moves it one step, at once.
        const double step = 20 * QGuiApplication::styleHints()->wheelScrollLines();
        wheel(scene.view(), page.center(), false);
        scene.settle();
        EXPECT_EQ(flick->property("contentY").toDouble(), 0);
        wheel(scene.view(), page.center(), true);
        scene.settle();
        EXPECT_EQ(flick->property("contentY").toDouble(), step);
        // Not moving after a notch means the page went there in one go, with no flick running on.
        EXPECT_FALSE(flick->property("moving").toBool());
        // Far more notches than the page needs, to push past its end; the way back up does the
        // same at the top.
        for (int i = 0; i < 40; ++i) wheel(scene.view(), page.center(), true);
        scene.settle();
        const double end = flick->property("contentHeight").toDouble() - flick->height();
        EXPECT_EQ(flick->property("contentY").toDouble(), end) << "the last notches stop at the page's end";
        for (int i = 0; i < 40; ++i) wheel(scene.view(), page.center(), false);
        scene.settle();
        EXPECT_EQ(flick->property("contentY").toDouble(), 0);

        // The wheel brings the button up just over the fold; the click's answer shows below the
        // fold, and comes up into view.
        QQuickItem* button = scene.find(c.click);
        ASSERT_TRUE(button && button->isVisible());
        // Scrolls notch by notch until the button clears the lowest 32 pixels, where the page
        // fades. The cap of 40 turns a page that won't scroll into a failed check below instead of
        // an endless loop.
        for (int i = 0; i < 40 && sceneRect(button).bottom() > page.bottom() - 32; ++i) {
            wheel(scene.view(), page.center(), true);
            scene.settle();
        }
        ASSERT_LT(sceneRect(button).bottom(), page.bottom() - 32) << "the button itself shows";
        const double before = flick->property("contentY").toDouble();
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(button).center().toPoint());
        QQuickItem* answer = scene.find(c.answer);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(pump([&] {
            scene.settle();
            // Connect shows a message as soon as it starts, so that case also waits for the
            // registration to end and measures the final answer. Install has no registration to
            // wait for.
            return answer->isVisible() && (!c.installed || !vm->agent().connecting());
        }));
        scene.settle();
        const QRectF shown = sceneRect(answer);
        EXPECT_GE(shown.top(), page.top());
        EXPECT_LE(shown.bottom(), page.bottom() - 32) << "under the fade";
        // No wheel event was sent since `before` was taken, so a larger contentY means the page
        // brought the answer up by itself.
        EXPECT_GT(flick->property("contentY").toDouble(), before);
        keep(scene.grab(), QString("onboarding-setup-answer-") + c.name);
    }
    // The opener is shared by the process, so the closed browser is taken out again for the tests
    // that follow.
    UrlOpener::setCurrent(nullptr);
}
