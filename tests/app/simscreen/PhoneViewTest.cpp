// The phone column drawn offscreen in light and dark: the phone in its proportions, the card's
// faces over a black screen, the console's rows by severity and the audit pill with its list.
// Each picture is kept under build/test-screens for people to look at.
#include "AppTestKit.h"
#include "simscreen/phone/AuditList.h"
#include "simscreen/phone/ConsoleModel.h"
#include "simscreen/phone/DeviceListModel.h"
#include "simscreen/FramebufferItem.h"
#include "simscreen/phone/PhoneCardModel.h"
#include "simscreen/phone/PhoneColumnModel.h"
#include "PhoneFixture.h"
#include "Theme/Theme.h"
#include "Theme/Motion.h"

#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::phonetest;
using namespace pevra::apptest;

namespace {

class PhoneView : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
    }
    std::unique_ptr<Scene> column(ProjectVM& vm, bool dark, bool instant = true) {
        auto s = std::make_unique<Scene>("import QtQuick\nimport Pevra.Phone\nPhoneColumn { property var vm: null; runner: vm }",
                                         QSize(420, 900), dark, QVariantMap{{"vm", QVariant::fromValue<QObject*>(&vm)}}, instant);
        EXPECT_TRUE(s->ok()) << s->error().toStdString();
        s->settle(50);
        return s;
    }
    static PhoneCardModel* cardOf(Scene& s) { return qvariant_cast<PhoneCardModel*>(s.root()->property("card")); }
    static PhoneColumnModel* columnOf(Scene& s) { return qvariant_cast<PhoneColumnModel*>(s.root()->property("column")); }
};

}  // namespace

TEST_F(PhoneView, TheCardsFacesOverTheBlackScreen) {
    const std::vector<QString> faces = {"notRunning", "reading", "unreadable", "failed", "running", "done"};
    for (bool dark : {false, true}) {
        Gate hold;
        bool holding = false;
        factory->onPrepare = [&](int call) {
            if (holding && call > 1) hold.wait();
        };
        factory->portDevice = FakeFactory::device("iPhone 16", "Booted");
        ProjectVM& vm = model(dark ? "Dark" : "Light");
        auto scene = column(vm, dark);
        ASSERT_TRUE(scene->ok());
        PhoneCardModel* card = cardOf(*scene);
        PhoneColumnModel* col = columnOf(*scene);
        ASSERT_TRUE(card && col);
        // A 420 x 900 column leaves the phone its proportions.
        EXPECT_NEAR(col->body()->bodyWidth() / col->body()->bodyHeight(), (col->body()->screenWidth() + 2 * col->body()->bezel()) / col->body()->bodyHeight(), 0.001);
        for (const QString& face : faces) {
            if (face == "reading") {
                holding = true;
                vm.setup()->prepare();
            } else if (face == "unreadable") {
                holding = false;
                hold.open();
                pumpUntil([&] { return !vm.status()->preparing(); });
                ProjectVMAccess::setPrepareError(vm, "no Xcode installed");
            } else if (face == "failed") {
                ProjectVMAccess::setPrepareError(vm, std::nullopt);
                vm.start();
                auto p = factory->port(factory->made() - 1);
                p->send(Session::Event::stateChanged(State::failed));
                pumpUntil([&] { return vm.status()->state() == State::failed; });
                ProjectVMAccess::setLastError(vm, vm.folder() + "/Feed.swift:3:1: error: expected '}'");
            } else if (face == "running") {
                vm.start();
                auto p = factory->port(factory->made() - 1);
                p->send(Session::Event::stateChanged(State::building));
                p->send(Session::Event::progress("Compiling Feed.swift"));
                pumpUntil([&] { return vm.status()->state() == State::building; });
            } else if (face == "done") {
                vm.stop(false);
                pumpUntil([&] { return !vm.status()->isRunning(); });
                PhoneCardModel::TaskSide side;
                side.status = "done";
                side.outcome = "pr merged";
                side.hasOtherBase = true;
                card->setTaskSide(side);
            }
            card->refresh();
            scene->settle(30);
            ASSERT_EQ(card->face(), face) << face.toStdString();
            ASSERT_TRUE(scene->find("card-" + face)) << face.toStdString();
            const QImage shot = scene->grab();
            keep(shot, QString("phone-card-%1-%2").arg(face, dark ? "dark" : "light"));
            // The mascot, in white ink, on the done and not-running faces: smiling when done.
            QQuickItem* mascot = scene->find("cardMascot");
            ASSERT_TRUE(mascot);
            const bool withMascot = face == "done" || face == "notRunning";
            EXPECT_EQ(mascot->isVisible(), withMascot) << face.toStdString();
            if (withMascot) {
                EXPECT_EQ(mascot->property("mood").toInt(), face == "done" ? 2 : 0);
                const QRect m = sceneRect(mascot).toRect();
                int white = 0;
                for (int y = m.top(); y <= m.bottom(); ++y)
                    for (int x = m.left(); x <= m.right(); ++x) white += shot.valid(x, y) && QColor(shot.pixel(x, y)).lightness() > 230;
                EXPECT_GT(white, m.width() * m.height() / 3) << face.toStdString();
            }
            // The bezel is the phone's body colour; the screen's top is black under the card.
            QQuickItem* body = scene->find("phoneBody");
            QQuickItem* screen = scene->find("phoneScreen");
            ASSERT_TRUE(body && screen);
            const QRectF b = sceneRect(body), sc = sceneRect(screen);
            EXPECT_TRUE(pixelIs(shot, int(b.center().x()), int(b.top() + col->body()->bezel() / 2), Theme::shared().phoneBody(), 8)) << face.toStdString();
            EXPECT_TRUE(pixelIs(shot, int(sc.center().x()), int(sc.top() + 40), QColor(Qt::black), 8)) << face.toStdString();
        }
        models.clear();
        EXPECT_TRUE(GlobalPool::waitIdle(20));
    }
}

namespace {

/// How much of an item shows: its opacity times every holder's.
double shownOpacity(const QQuickItem* item) {
    double o = 1;
    for (; item; item = item->parentItem()) o *= item->opacity();
    return o;
}

}  // namespace

// The console's header buttons are bare symbols: resting the pointer on one says what it does.
TEST_F(PhoneView, TheConsoleButtonsSayWhatTheyDo) {
    ProjectVM& vm = live();
    Scene console("import QtQuick\nimport Pevra.Phone\nConsolePane { property var vm: null; runner: vm; width: 420; height: 220 }",
                  QSize(420, 220), false, {{"vm", QVariant::fromValue<QObject*>(&vm)}});
    ASSERT_TRUE(console.ok()) << console.error().toStdString();
    console.settle(30);
    for (const auto& [name, tip] : std::vector<std::pair<QString, QString>>{
             {"popOutButton", "Open in a window"}, {"clearButton", "Clear"}, {"copyAllButton", "Copy all"}}) {
        auto* button = console.find(name);
        ASSERT_TRUE(button) << name.toStdString();
        EXPECT_FALSE(shownText(console.view().contentItem(), tip, "QQuickText")) << tip.toStdString();
        QTest::mouseMove(&console.view(), sceneRect(button).center().toPoint());
        console.settle(50);
        EXPECT_TRUE(button->property("containsMouse").toBool()) << name.toStdString();
        EXPECT_TRUE(shownText(console.view().contentItem(), tip, "QQuickText")) << tip.toStdString() << " not shown";
        QTest::mouseMove(&console.view(), QPoint(5, 200));
        console.settle(50);
    }
}

TEST_F(PhoneView, ConsoleRowsByLevelAndTheAuditPill) {
    ProjectVM& vm = live();
    vm.console()->lines().append({"plain line", "objc[1]: class X implemented twice", "[pevra] injected Feed", "warning: old API",
                         "error: the request failed", "Fatal error: unexpectedly found nil"});
    reply = [](const JSONValue&) {
        return JSONValue{{"ok", true},
                         {"issues", JSONValue::array({{{"kind", "low contrast"}, {"role", "button"}, {"label", "Sign in"}, {"detail", "2.1:1 against its background"}, {"frame", {10, 20, 44, 30}}},
                                                      {{"kind", "no label"}, {"role", "image"}, {"label", ""}, {"detail", "VoiceOver reads nothing"}, {"frame", {1, 2, 3, 4}}},
                                                      {{"kind", "small target"}, {"role", "button"}, {"label", "x"}, {"detail", "30 x 30 pt"}, {"frame", {5, 6, 7, 8}}}})}};
    };
    bool audited = false;
    vm.accessibility()->runAudit(false, [&] { audited = true; });
    pumpUntil([&] { return audited; });
    for (bool dark : {false, true}) {
        const QVariantMap props{{"vm", QVariant::fromValue<QObject*>(&vm)}};
        Scene console("import QtQuick\nimport Pevra.Phone\nConsolePane { property var vm: null; runner: vm; width: 420; height: 220 }",
                      QSize(420, 220), dark, props);
        ASSERT_TRUE(console.ok()) << console.error().toStdString();
        console.settle(30);
        auto* list = console.find("consoleList");
        ASSERT_TRUE(list);
        EXPECT_EQ(list->property("count").toInt(), 6);
        const QImage shot = console.grab();
        keep(shot, QString("phone-console-%1").arg(dark ? "dark" : "light"));
        // The error and fault rows are drawn in the deletion colour.
        bool redSeen = false;
        for (int y = 40; y < 215 && !redSeen; ++y)
            for (int x = 20; x < 300 && !redSeen; ++x) redSeen = colorDistance(shot.pixelColor(x, y), Theme::shared().del()) < 40;
        EXPECT_TRUE(redSeen);

        Scene pill("import QtQuick\nimport Pevra.Phone\nItem { property var vm: null; AuditPill { id: p; objectName: \"pill\"; runner: vm; x: 10; y: 10; showList: true } }",
                   QSize(420, 360), dark, props);
        ASSERT_TRUE(pill.ok()) << pill.error().toStdString();
        pill.settle(50);
        auto* label = pill.find("auditLabel");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->property("text").toString(), "3 accessibility issues");
        // "Fix with agent" says, under the pointer, what it does.
        QQuickItem* fix = shownText(pill.root(), "Fix with agent", "QQuickText");
        ASSERT_TRUE(fix);
        QTest::mouseMove(&pill.view(), sceneRect(fix).center().toPoint());
        pill.settle(50);
        EXPECT_TRUE(shownText(pill.view().contentItem(), "Put these issues in your message to the agent", "QQuickText"));
        QTest::mouseMove(&pill.view(), QPoint(400, 340));
        keep(pill.grab(), QString("phone-audit-%1").arg(dark ? "dark" : "light"));

        Scene window("import QtQuick\nimport Pevra.Phone\nConsoleWindowContent { task: null }", QSize(760, 400), dark);
        ASSERT_TRUE(window.ok()) << window.error().toStdString();
        EXPECT_TRUE(window.find("consolePlaceholder")->isVisible());
    }
}

// A press on the simulator screen goes through the screen item to the audit and clears it.
TEST_F(PhoneView, APressOnTheScreenClearsTheAudit) {
    ProjectVM& vm = live();
    reply = [](const JSONValue&) {
        return JSONValue{{"ok", true},
                         {"issues", JSONValue::array({{{"kind", "no label"}, {"role", "image"}, {"label", ""}, {"detail", ""}, {"frame", {1, 2, 3, 4}}}})}};
    };
    bool audited = false;
    vm.accessibility()->runAudit(false, [&] { audited = true; });
    pumpUntil([&] { return audited; });
    ASSERT_TRUE(vm.accessibility()->audit());
    Scene screen("import QtQuick\nimport Pevra.SimScreen\nFramebufferSimulator { property var project: null; vm: project }", QSize(201, 437),
                 false, {{"project", QVariant::fromValue<QObject*>(&vm)}});
    ASSERT_TRUE(screen.ok()) << screen.error().toStdString();
    screen.settle(30);
    QTest::mouseClick(&screen.view(), Qt::LeftButton, {}, QPoint(100, 200));
    EXPECT_FALSE(vm.accessibility()->audit());
}

TEST_F(PhoneView, TheColumnInItsStates) {
    ProjectVM& vm = live();
    for (bool dark : {false, true}) {
        auto scene = column(vm, dark);
        ASSERT_TRUE(scene->ok());
        PhoneColumnModel* col = columnOf(*scene);
        // Console open with a line, the header's pick pill, the tool row.
        col->setShowConsole(true);
        vm.console()->lines().append({"[pevra] hot reload ok"});
        vm.picks()->setPickMode(true);
        scene->settle(50);
        EXPECT_TRUE(scene->find("pickPill")->isVisible());
        EXPECT_TRUE(scene->find("consolePane")->isVisible());
        EXPECT_TRUE(scene->find("simulatorBar")->isVisible());
        keep(scene->grab(), QString("phone-column-console-%1").arg(dark ? "dark" : "light"));
        vm.picks()->setPickMode(false);
        col->setShowConsole(false);
        scene->settle(30);
        EXPECT_FALSE(scene->find("pickPill")->isVisible());
        keep(scene->grab(), QString("phone-column-%1").arg(dark ? "dark" : "light"));
    }
}

TEST_F(PhoneView, TheNarrowestColumnKeepsEveryToolInside) {
    // 300 points: the least the task pane gives the phone.
    ProjectVM& vm = live();
    Scene scene("import QtQuick\nimport Pevra.Phone\nPhoneColumn { property var vm: null; runner: vm; width: 300; height: 800 }",
                QSize(300, 800), false, QVariantMap{{"vm", QVariant::fromValue<QObject*>(&vm)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(50);
    keep(scene.grab(), "phone-column-narrow");
    QQuickItem* more = scene.find("moreButton");
    ASSERT_TRUE(more);
    EXPECT_LE(sceneRect(more).right(), 300 - 4 + 0.5) << "the More button ends at " << sceneRect(more).right();
    EXPECT_GE(sceneRect(scene.find("simulatorBar")).left(), 0);
}

TEST_F(PhoneView, TheDimmedCardKeepsToTheScreensRoundedCorners) {
    // The screen clips to its square bounds only: the card's dimming (a stopped or merged run over
    // its last frame) rounds its own corners as the screen does.
    ProjectVM& vm = live();
    auto scene = column(vm, false);
    ASSERT_TRUE(scene->ok());
    QQuickItem* overlay = scene->find("cardOverlay");
    QQuickItem* screen = scene->find("phoneScreen");
    ASSERT_TRUE(overlay && screen);
    EXPECT_GT(screen->property("radius").toDouble(), 0);
    EXPECT_EQ(overlay->property("radius").toDouble(), screen->property("radius").toDouble());
    EXPECT_EQ(sceneRect(overlay), sceneRect(screen));
}

TEST_F(PhoneView, TheMoreMenuIsBuiltFromTheEntriesAndSends) {
    ProjectVM& vm = live();
    // The button at the bottom right of a window as low as the app's smallest: the panel opens
    // above it, inside the window, dark in dark.
    for (bool dark : {false, true}) {
        Scene scene("import QtQuick\nimport QtQuick.Controls\nimport Pevra.Phone\nItem { property var vm: null\n"
                    "  TextField { objectName: \"elsewhere\"; width: 100 }\n"
                    "  DeviceMenu { runner: vm; x: parent.width - 40; y: parent.height - 36; width: 34; height: 30 } }",
                    QSize(420, 640), dark, QVariantMap{{"vm", QVariant::fromValue<QObject*>(&vm)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        // The settings read a ready app gets, before the entries are counted.
        pumpUntil([&] {
            for (const auto& r : requests())
                if (r.value("op", "") == "accessibility") return true;
            return false;
        });
        pumpUntil([] { return false; }, 0.1);
        QObject* menu = scene.root()->findChild<QObject*>("deviceMenu");
        ASSERT_TRUE(menu);
        const QPoint more = sceneRect(scene.find("moreButton")).center().toPoint();
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, more);
        scene.settle(50);
        ASSERT_TRUE(menu->property("opened").toBool());
        keep(scene.grab(), dark ? "device-menu-dark" : "device-menu-light");
        auto* panel = menu->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(panel);
        const QRectF shown = sceneRect(panel);
        EXPECT_TRUE(QRectF(0, 0, 420, 640).contains(shown)) << "the panel lies at " << shown.x() << "," << shown.y() << " "
                                                            << shown.width() << "x" << shown.height();
        EXPECT_TRUE(pixelIs(scene.grab(), int(shown.right()) - 3, int(shown.center().y()), Theme::resolved("raised", dark), 8));

        // The rows are the entries: sections head theirs, submenus are rows too.
        QStringList titles;
        QQuickItem* shake = nullptr;
        for (QQuickItem* row : panel->property("contentItem").value<QQuickItem*>()->childItems()) {
            for (QQuickItem* part : row->childItems())
                if (part->inherits("QQuickText") && part->isVisible()) {
                    titles << part->property("text").toString();
                    if (part->property("text").toString() == "Shake") shake = row;
                }
        }
        for (const char* t : {"Features", "Environment", "Face ID", "Stop session", "Ctrl+Alt+Z"})
            EXPECT_TRUE(titles.contains(t)) << t << " in " << titles.join("|").toStdString();

        // Made once: closed and opened again, the same rows.
        const auto rowsBefore = panel->property("contentItem").value<QQuickItem*>()->childItems();
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, more);
        scene.settle(50);
        EXPECT_FALSE(menu->property("opened").toBool()) << "a click on the button closes the open panel";
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, more);
        scene.settle(50);
        ASSERT_TRUE(menu->property("opened").toBool());
        EXPECT_EQ(panel->property("contentItem").value<QQuickItem*>()->childItems(), rowsBefore);

        // Escape closes it, even with the keyboard taken elsewhere meanwhile.
        scene.find("elsewhere")->forceActiveFocus();
        scene.settle(20);
        QTest::keyClick(&scene.view(), Qt::Key_Escape);
        scene.settle(50);
        EXPECT_FALSE(menu->property("opened").toBool()) << "Escape left the panel open";

        // A chosen row sends its request and closes the panel.
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, more);
        scene.settle(50);
        ASSERT_TRUE(shake);
        clearRequests();
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(shake).center().toPoint());
        settle(1);
        ASSERT_EQ(requests().size(), 1u);
        EXPECT_EQ(bare(requests()[0]), (JSONValue{{"op", "shake"}}));
        scene.settle(50);
        EXPECT_FALSE(menu->property("opened").toBool());
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
    Scene scene("import QtQuick\nimport Pevra.Phone\nDeviceMenu { property var vm: null; runner: vm }", QSize(200, 100), false,
                QVariantMap{{"vm", QVariant::fromValue<QObject*>(&vm)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();

    // The previews popover follows the run's flag, both ways.
    QObject* previews = scene.root()->findChild<QObject*>("previewsPopover");
    ASSERT_TRUE(previews);
    EXPECT_FALSE(previews->property("visible").toBool());
    vm.previews()->setPreviewsPickerShown(true);
    scene.settle(20);
    EXPECT_TRUE(previews->property("visible").toBool());
    QMetaObject::invokeMethod(previews, "close");
    scene.settle(50);
    EXPECT_FALSE(vm.previews()->previewsPickerShown());
}

TEST_F(PhoneView, ErrorsCountAsReadOnlyWhileAPaneIsOnScreen) {
    ProjectVM& vm = live();
    const QVariantMap props{{"vm", QVariant::fromValue<QObject*>(&vm)}};
    // The console window made at start and kept hidden reads nothing.
    Scene hidden("import QtQuick\nimport QtQuick.Window\nimport Pevra.Phone\nItem { property var vm: null\n"
                 "  property Window w: Window { visible: false; ConsoleWindowContent { runner: vm } } }",
                 QSize(100, 100), false, props);
    ASSERT_TRUE(hidden.ok()) << hidden.error().toStdString();
    vm.console()->setUnreadErrors(3);
    vm.console()->lines().append({"error: one"});
    hidden.settle(20);
    EXPECT_EQ(vm.console()->unreadErrors(), 3);

    // A column whose card is not in front, console open: still unread; in front: read.
    auto scene = column(vm, false);
    scene->root()->setProperty("front", false);
    columnOf(*scene)->setShowConsole(true);
    vm.console()->lines().append({"error: two"});
    scene->settle(20);
    EXPECT_EQ(vm.console()->unreadErrors(), 3);
    scene->root()->setProperty("front", true);
    scene->settle(20);
    EXPECT_EQ(vm.console()->unreadErrors(), 0);
    columnOf(*scene)->setShowConsole(false);
}

// The console opens and the pick pill comes in on the column's springs, and under Reduce Motion
// with short ease-outs: either way through values between the ends, never in one jump.
TEST_F(PhoneView, TheConsoleAndThePillMoveOnTheColumnsMotions) {
    ProjectVM& vm = live();
    for (bool reduce : {false, true}) {
        Motion::shared().setReduceMotion(reduce);
        auto scene = column(vm, false, false);
        ASSERT_TRUE(scene->ok());
        PhoneColumnModel* col = columnOf(*scene);
        QQuickItem* console = scene->find("consoleArea");
        QQuickItem* pill = scene->find("pickPill");
        ASSERT_TRUE(console && pill && pill->parentItem());
        const auto passesBetween = [&](const std::function<double()>& value, double end) {
            bool between = false;
            pumpUntil([&] {
                const double v = value();
                between = between || (v > 0.01 * end && v < 0.99 * end);
                return std::abs(v - end) < 1e-6;
            });
            EXPECT_NEAR(value(), end, 1e-6) << (reduce ? "reduced" : "springs");
            return between;
        };
        col->setShowConsole(true);
        EXPECT_TRUE(passesBetween([&] { return console->height(); }, 220)) << (reduce ? "reduced" : "springs");
        vm.picks()->setPickMode(true);
        EXPECT_TRUE(passesBetween([&] { return pill->parentItem()->opacity(); }, 1)) << (reduce ? "reduced" : "springs");
        vm.picks()->setPickMode(false);
        col->setShowConsole(false);
        scene->settle(50);
    }
    Motion::shared().setReduceMotion(false);
}

// The console's unread-error badge grows in from a little smaller and fades away, and its number
// and the console's line count cross-fade, each read while it moves (before any frame it has not
// moved; it comes to its end).
TEST_F(PhoneView, TheConsoleBadgeComesAndGoesAndItsNumbersCrossFade) {
    ProjectVM& vm = live();
    auto scene = column(vm, false, false);
    ASSERT_TRUE(scene->ok());
    PhoneColumnModel* col = columnOf(*scene);
    QQuickItem* badge = scene->find("consoleBadge");
    QQuickItem* count = scene->find("consoleCount");
    ASSERT_TRUE(badge && count);
    EXPECT_FALSE(badge->isVisible());
    const auto shownWords = [](QQuickItem* morph) { return findItem(morph, "morphCurrent")->property("text").toString(); };
    const auto fadedIn = [](QQuickItem* morph) { return [=] { return findItem(morph, "morphCurrent")->opacity(); }; };
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<double()> value;
        double end;
        std::function<void()> atEnd;
    };
    const std::vector<Case> cases = {
        {"the badge comes", [&] { vm.console()->setUnreadErrors(3); }, [&] { return badge->scale(); }, 1,
         [&] {
             EXPECT_EQ(badge->opacity(), 1);
             EXPECT_EQ(shownWords(scene->find("consoleBadgeNumber")), "3");
         }},
        {"the badge's number", [&] { vm.console()->setUnreadErrors(150); }, fadedIn(scene->find("consoleBadgeNumber")), 1,
         [&] { EXPECT_EQ(shownWords(scene->find("consoleBadgeNumber")), "99"); }},
        {"the badge goes with the console shown", [&] { col->setShowConsole(true); }, [&] { return badge->opacity(); }, 0,
         [&] { EXPECT_FALSE(badge->isVisible()); }},
        {"the line count", [&] { vm.console()->lines().append({"one more line"}); }, fadedIn(count), 1,
         [&] { EXPECT_EQ(shownWords(count), QString::number(vm.console()->lines().count())); }},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_TRUE(movesTo({{c.value, c.end, c.what}}));
        c.atEnd();
    }
    col->setShowConsole(false);
}

// A project without schemes says why its Run is greyed, in words the card draws.
TEST_F(PhoneView, NoSchemesIsSaidUnderTheGreyedRun) {
    factory->schemes = {};
    ProjectVM& vm = model("NoSchemes");
    ProjectVMAccess::setPrepareError(vm, std::nullopt);
    auto scene = column(vm, true);
    ASSERT_TRUE(scene->ok());
    PhoneCardModel* card = cardOf(*scene);
    card->refresh();
    scene->settle(30);
    ASSERT_EQ(card->face(), "notRunning");
    ASSERT_TRUE(card->noSchemes());
    QQuickItem* line = shownText(scene->root(), "No schemes in this project", "QQuickText");
    ASSERT_TRUE(line) << "the card has no such line";
    EXPECT_GT(shownOpacity(line), 0.4);
    const QImage shot = scene->grab();
    keep(shot, "phone-card-no-schemes");
    const QRect r = sceneRect(line).toRect();
    int light = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) light += shot.valid(x, y) && QColor(shot.pixel(x, y)).lightness() > 90;
    EXPECT_GT(light, 20) << "the words are not drawn";
    EXPECT_FALSE(scene->find("runButton")->property("enabled").toBool());
}

// The keys the More menu and the card show act while the task is in front, as their items do;
// a task behind another hears none of them.
TEST_F(PhoneView, TheKeysTheMenuAndTheCardShowAct) {
    ProjectVM& vm = live();
    auto scene = column(vm, false);
    ASSERT_TRUE(scene->ok());
    // The settings a ready app is asked for come first; they are no key's.
    pumpUntil([&] {
        for (const auto& r : requests())
            if (r.value("op", "") == "accessibility") return true;
        return false;
    });
    pumpUntil([] { return false; }, 0.1);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        JSONValue request;
    };
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    const std::vector<Case> cases = {
        {Qt::Key_T, Qt::ControlModifier, {{"op", "slow_animations"}, {"on", true}}},
        {Qt::Key_Z, ctrlAlt, {{"op", "shake"}}},
        {Qt::Key_BracketLeft, ctrlAlt, {{"op", "rotate"}, {"orientation", "landscapeLeft"}}},
        {Qt::Key_BracketRight, ctrlAlt, {{"op", "rotate"}, {"orientation", "landscapeRight"}}},
        {Qt::Key_T, Qt::ControlModifier, {{"op", "slow_animations"}, {"on", false}}},
    };
    for (bool front : {true, false}) {
        scene->root()->setProperty("front", front);
        scene->settle(20);
        for (const auto& c : cases) {
            clearRequests();
            QTest::keyClick(&scene->view(), c.key, c.mods);
            if (front) {
                settle(1);
                ASSERT_EQ(requests().size(), 1u) << c.request.dump();
                EXPECT_EQ(bare(requests()[0]), c.request);
            } else {
                pumpUntil([] { return false; }, 0.2);
                EXPECT_TRUE(requests().empty()) << c.request.dump() << " reached a task behind another";
            }
        }
    }

    // Ctrl+R runs a stopped app from its card, as the card's Run does.
    scene->root()->setProperty("front", true);
    vm.stop(false);
    pumpUntil([&] { return !vm.status()->isRunning(); });
    scene->settle(30);
    ASSERT_EQ(cardOf(*scene)->face(), "notRunning");
    const size_t made = factory->made();
    QTest::keyClick(&scene->view(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(pumpUntil([&] { return factory->made() == made + 1; })) << "Ctrl+R started nothing";
}

// The phone's controls that show a bare symbol or a dot say, under the pointer, what they are;
// the simulator list checks the task's own simulator.
TEST_F(PhoneView, ThePhonesBareControlsSayWhatTheyAre) {
    ProjectVM& vm = model("Feed");
    vm.start();
    factory->port(0)->send(Session::Event::stateChanged(State::failed));
    pumpUntil([&] { return vm.status()->state() == State::failed; });
    ProjectVMAccess::setLastError(vm, vm.folder() + "/Feed.swift:3:1: error: expected '}'");
    auto scene = column(vm, true);
    ASSERT_TRUE(scene->ok());
    cardOf(*scene)->refresh();
    QQuickItem* name = scene->find("deviceName");
    ASSERT_TRUE(name);
    auto* devices = qvariant_cast<DeviceListModel*>(name->parentItem()->parentItem()->parentItem()->property("model"));
    ASSERT_TRUE(devices);
    // The listing the switcher asked for as it was made lands first; then ours.
    ASSERT_TRUE(GlobalPool::waitIdle(20));
    pump();
    devices->list = [] { return std::vector<SimDevice>{FakeFactory::device("iPhone 16", "Booted"), FakeFactory::device("iPhone 16 Pro")}; };
    devices->setDeviceName("iPhone 16 Pro");
    devices->setOpen(true);
    ASSERT_TRUE(pumpUntil([&] { return devices->devices().size() == 2; }));
    scene->settle(60);
    QQuickItem* window = scene->view().contentItem();
    scene->settle(30);
    keep(scene->grab(), "phone-device-list");
    // The shown items of a name.
    const auto shown = [&](const QString& name) {
        std::vector<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            if (i->objectName() == name && i->isVisible()) out.push_back(i);
            for (auto* c : i->childItems()) walk(c);
        };
        walk(window);
        return out;
    };
    // One checkmark, on the task's own simulator's row.
    const auto checks = shown("deviceCheck");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(shownText(checks[0]->parentItem(), "iPhone 16 Pro", "QQuickText"));

    for (const auto& [item, tip] : std::vector<std::pair<QString, QString>>{
             {"bootedDot", "Booted"}, {"moreButton", "More"}, {"issueLocation", "Open Feed.swift:3"}}) {
        if (item == "moreButton") devices->setOpen(false);
        scene->settle(30);
        const auto items = shown(item);
        ASSERT_EQ(items.size(), 1u) << item.toStdString();
        QQuickItem* at = items[0];
        EXPECT_FALSE(shownText(window, tip, "QQuickText")) << tip.toStdString();
        QTest::mouseMove(&scene->view(), sceneRect(at).center().toPoint());
        // A tip comes after the pointer has rested a moment.
        EXPECT_TRUE(pumpUntil([&] { return shownText(window, tip, "QQuickText") != nullptr; }, testkit::waitSeconds(3))) << tip.toStdString() << " not shown";
        QTest::mouseMove(&scene->view(), QPoint(5, 890));
        scene->settle(30);
    }
}

// The state chip comes and goes with a fade from a slightly smaller size, and a new label fades in
// after the old one has gone. Each value is read first before any frame: an animated one has not moved.
TEST_F(PhoneView, TheStateChipFadesInAndOutAndItsWordsCrossFade) {
    Scene scene("import QtQuick\nimport Pevra.Phone\nStateChip { label: \"Building\"; shown: false }", QSize(200, 60), true, {},
                false);
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    QQuickItem* chip = scene.root();
    EXPECT_FALSE(chip->isVisible());
    chip->setProperty("shown", true);
    EXPECT_LT(chip->opacity(), 0.01) << "the chip came at once";
    EXPECT_TRUE(pumpUntil([&] { return chip->opacity() > 0.999 && std::abs(chip->scale() - 1) < 1e-3; }));

    auto* current = scene.find("morphCurrent");
    ASSERT_TRUE(current);
    chip->setProperty("label", "Running");
    EXPECT_EQ(current->property("text").toString(), "Running");
    EXPECT_LT(current->opacity(), 0.01) << "the new label was drawn over the old";
    EXPECT_TRUE(pumpUntil([&] { return current->opacity() > 0.999; }));

    chip->setProperty("shown", false);
    EXPECT_TRUE(chip->isVisible()) << "the chip went at once";
    EXPECT_TRUE(pumpUntil([&] { return !chip->isVisible(); }));
    EXPECT_NEAR(chip->scale(), 0.85, 0.01);
}

// Escape leaves pick mode wherever the keyboard is, as the pill's "Stop selecting (Esc)" says, not
// only while the phone's screen has it.
TEST_F(PhoneView, EscapeLeavesPickModeWhereverTheKeyboardIs) {
    ProjectVM& vm = live();
    auto scene = column(vm, false);
    vm.picks()->setPickMode(true);
    scene->settle(50);
    QTest::keyClick(&scene->view(), Qt::Key_Escape);
    scene->settle(50);
    EXPECT_FALSE(vm.picks()->pickMode());
}

// The reload's glow lives its moment and fades out; when the next reload begins first it goes at
// once, so its fade's frames do not repaint the phone through that reload's compile.
TEST_F(PhoneView, TheGlowFadesAfterItsMomentButGoesAtOnceWhenTheNextReloadBegins) {
    ProjectVM& vm = live();
    auto scene = column(vm, false, false);
    QQuickItem* glow = scene->find("reloadGlow");
    ASSERT_TRUE(glow);
    PhoneColumnModel* col = columnOf(*scene);
    const auto hot = [&] {
        Session::ReloadRecord r;
        r.outcome = Session::ReloadRecord::Outcome::hot;
        port->send(Session::Event::reload(r));
        ASSERT_TRUE(pumpUntil([&] { return col->reloadGlow(); }));
        ASSERT_TRUE(pumpUntil([&] { return glow->opacity() > 0.999; }));
    };
    hot();
    advance(PhoneColumnModel::glowSeconds + 0.05);
    ASSERT_TRUE(pumpUntil([&] { return !col->reloadGlow(); }));
    EXPECT_GT(glow->opacity(), 0.5) << "the glow went without its fade";
    EXPECT_TRUE(pumpUntil([&] { return !glow->isVisible(); }));

    hot();
    port->send(Session::Event::stateChanged(State::reloading));
    ASSERT_TRUE(pumpUntil([&] { return vm.status()->state() == State::reloading; }));
    EXPECT_FALSE(glow->isVisible()) << "the glow faded through the next reload";
    EXPECT_EQ(glow->opacity(), 0);
}
