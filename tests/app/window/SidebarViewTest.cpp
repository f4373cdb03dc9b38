#include "../tasks/StoreTestKit.h"
#include "AppTestKit.h"
#include "window/ProjectPanel.h"
#include "window/TaskRowMenu.h"
#include "tasks/TaskVM.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQmlProperty>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace pevra;
using namespace pevra::apptest;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {

/// A real click on an item of the scene (a popup's included), with the given button.
void clickOn(Scene& scene, QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_TRUE(item);
    QTest::mouseClick(&scene.view(), button, {}, sceneRect(item).center().toPoint());
    scene.settle(50);
}

/// Keys typed into the window, one character at a time.
void type(Scene& scene, const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(&scene.view(), *c);
}

/// The item named `name` among the scene's objects, popups' items included.
QQuickItem* named(Scene& scene, const QString& name) { return scene.root()->findChild<QQuickItem*>(name); }

}  // namespace

TEST(SidebarView, ShowsTheGroupsAndFooterInBothAppearances) {
    Harness h;
    h.makeRepository(h.project());
    auto review = record("Review me", Status::needsReview);
    review.branch = "review-me";
    auto idle = record("Add a list");
    auto done = record("Shipped", Status::done);
    done.merged = std::chrono::system_clock::now() - std::chrono::hours(3);
    done.outcome = "pr merged";
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({review, idle, done}));
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());

    for (bool dark : {false, true}) {
        Scene scene(areaFile("window/qml/Sidebar.qml"), {250, 700}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "My App"}, {"projectCount", 2}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(700);
        keep(scene.grab(), dark ? "sidebar-dark" : "sidebar-light");
        EXPECT_TRUE(scene.find("taskRow_Review me"));
        EXPECT_TRUE(scene.find("taskRow_Shipped"));
        EXPECT_TRUE(scene.find("gearButton")->isVisible());
        EXPECT_FALSE(scene.find("setUpGitForTasks")->isVisible());  // a repository already
        EXPECT_EQ(scene.find("footerSummary")->property("text").toString(), panel.footerSummary());
        QSignalSpy clicks(scene.root(), SIGNAL(taskClicked(QString)));
        QQuickItem* row = scene.find("taskRow_Add a list");
        ASSERT_TRUE(row);
        QMetaObject::invokeMethod(row, "clicked");
        ASSERT_EQ(clicks.count(), 1);
        EXPECT_EQ(clicks.at(0).at(0).toString(), idle.id.toString(QUuid::WithoutBraces));
    }
    // Without a project: the prompt to open one, no gear, no list.
    Scene empty(areaFile("window/qml/Sidebar.qml"), {250, 400}, false);
    ASSERT_TRUE(empty.ok()) << empty.error().toStdString();
    EXPECT_FALSE(empty.find("gearButton")->isVisible());
    EXPECT_FALSE(empty.find("newTaskButton")->isVisible());
    keep(empty.grab(), "sidebar-no-project");
    Theme::shared().setAppearance(AppearanceChoice::system);
}

// A plain folder: the note, then the offer to set git up, which the sidebar reports to its owner.
TEST(SidebarView, APlainFolderOffersToSetUpGitForTasks) {
    Harness h;
    Files::createDirectories(h.project());
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    for (bool dark : {false, true}) {
        Scene scene(areaFile("window/qml/Sidebar.qml"), {250, 500}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "Plain"}, {"projectCount", 1}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(700);
        keep(scene.grab(), dark ? "sidebar-plain-folder-dark" : "sidebar-plain-folder");
        QQuickItem* button = scene.find("setUpGitForTasks");
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(button->property("text").toString().endsWith("Set up git for tasks"));
        QSignalSpy clicks(scene.root(), SIGNAL(setUpGitClicked()));
        QMetaObject::invokeMethod(button, "clicked");
        EXPECT_EQ(clicks.count(), 1);
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}

// A detached checkout is named "checkout", not git's "HEAD"; the header's buttons are named for what
// a press does now, and say it in a tip on hover.
TEST(SidebarView, TheCheckoutRowAndHeaderButtonsSayWhatTheyAre) {
    Harness h;
    h.makeRepository(h.project());
    git(h.project(), {"checkout", "-q", "--detach"});
    auto store = h.open();
    ASSERT_TRUE(pump([&] { return store->repository().branch() == "HEAD"; }));
    ProjectPanel panel;
    panel.setProject(store.get());
    Scene scene(areaFile("window/qml/Sidebar.qml"), {250, 500}, false,
                {{"panel", QVariant::fromValue<QObject*>(&panel)},
                 {"projectTitle", "My App"},
                 {"projectCount", 1},
                 {"checkoutBranch", QString::fromStdString(store->repository().branch())}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(700);
    QQuickItem* checkout = scene.find("checkoutRow");
    EXPECT_TRUE(shownText(checkout, "checkout"));
    EXPECT_FALSE(shownText(checkout, "HEAD"));
    scene.root()->setProperty("checkoutBranch", "main");
    EXPECT_TRUE(shownText(checkout, "main"));

    struct Case {
        const char* button;
        bool pinned;
        QString tip, name;
    } cases[] = {
        {"pinButton", true, "Hide the sidebar; it slides in when you hover the left edge", "Hide the sidebar"},
        {"pinButton", false, "Keep the sidebar open", "Keep the sidebar open"},
        {"gearButton", true, "Project settings", "Project settings"},
    };
    QQuickItem* content = scene.view().contentItem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tip.toStdString());
        scene.root()->setProperty("pinned", c.pinned);
        QQuickItem* button = scene.find(c.button);
        ASSERT_TRUE(button && button->isVisible());
        EXPECT_EQ(QQmlProperty(button, "Accessible.name", qmlContext(button)).read().toString(), c.name);
        QTest::mouseMove(&scene.view(), sceneRect(button).center().toPoint());
        EXPECT_TRUE(pump([&] { return shownText(content, c.tip); })) << "no tip";
        QTest::mouseMove(&scene.view(), sceneRect(checkout).center().toPoint());
        EXPECT_TRUE(pump([&] { return !shownText(content, c.tip); })) << "the tip stays";
    }
}

TEST(SidebarView, ALongProjectNameEndsInAnEllipsisInsideTheHeader) {
    Scene scene(areaFile("window/qml/Sidebar.qml"), {250, 400}, false,
                {{"projectTitle", "A project with a name far too long for any sidebar header \u65e5\u672c"},
                 {"projectCount", 2},
                 {"hasProject", true}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(300);
    keep(scene.grab(), "sidebar-long-name");
    QQuickItem* title = scene.find("switcherTitle");
    QQuickItem* header = scene.find("switcher");
    ASSERT_TRUE(title && header);
    EXPECT_TRUE(title->property("truncated").toBool());
    const QRectF shown = sceneRect(title);
    EXPECT_LE(shown.right(), sceneRect(header).right() + 0.5) << "the title runs " << shown.right() - sceneRect(header).right()
                                                              << " px past its button";
}

namespace {

/// Every item named `name` from `item` down.
void collectNamed(QQuickItem* item, const QString& name, std::vector<QPointer<QQuickItem>>& out) {
    if (item->objectName() == name) out.emplace_back(item);
    for (QQuickItem* child : item->childItems()) collectNamed(child, name, out);
}

/// Incubates in slices of a millisecond, only when asked.
class SliceByHand : public QQmlIncubationController {
public:
    void slice() { incubateFor(1); }
};

}  // namespace

// The window's content is built in slices between frames; the task list may change between two
// slices (a task's status, a new task). No list is torn down half made: the groups' slots stay,
// no "Cannot create delegate", and every task ends with its row.
TEST(SidebarView, GroupsThatChangeWhileTheWindowIsBuiltInSlicesLeaveNoRowHalfMade) {
    Harness h;
    h.makeRepository(h.project());
    Files::writeAtomically(TasksFile::path(h.project()),
                           *TasksFile::encode({record("Review me", Status::needsReview), record("Add a list"), record("Shipped", Status::done)}));
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());

    static QStringList warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        // The engine tells a delegate it could not make as information, not as a warning.
        if (type != QtDebugMsg || text.contains("delegate") || text.contains("incubation")) warnings << text;
    });
    QQuickWindow window;
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    SliceByHand slices;
    engine.setIncubationController(&slices);
    QQmlComponent component(&engine, QUrl::fromLocalFile(areaFile("window/qml/Sidebar.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    QQmlIncubator incubator(QQmlIncubator::Asynchronous);
    incubator.setInitialProperties({{"panel", QVariant::fromValue<QObject*>(&panel)}, {"width", 250}, {"height", 700}});
    component.create(incubator);
    const TaskRecord::Status cycle[] = {Status::working, Status::needsReview, Status::done, Status::idle};
    int changes = 0;
    for (int slice = 0; slice < 5000 && (incubator.isLoading() || slice < 400); ++slice) {
        slices.slice();
        if (changes < 40) {
            store->append(record("Task " + std::to_string(changes), cycle[changes % 4]));
            ++changes;
        }
        QCoreApplication::processEvents();
        // What the lists let go of goes now, as between two frames.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_TRUE(incubator.isReady()) << "not built after 5000 slices: status " << int(incubator.status());
    std::unique_ptr<QObject> sidebar(incubator.object());
    auto* item = qobject_cast<QQuickItem*>(sidebar.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    auto settle = [&] {
        for (int i = 0; i < 50; ++i) {
            slices.slice();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    settle();
    // What holds a list stays while its group comes and goes: the rows under it are the only
    // things made again.
    std::vector<QPointer<QQuickItem>> titles;
    collectNamed(item, "groupTitle", titles);
    for (int k = 0; k < 8; ++k) {
        store->append(record("Later " + std::to_string(k), cycle[k % 4]));
        settle();
    }
    qInstallMessageHandler(previous);

    EXPECT_GT(changes, 5);
    EXPECT_FALSE(titles.empty());
    for (const auto& t : titles) EXPECT_TRUE(t) << "a group's list was made again";
    for (const auto& w : warnings) ADD_FAILURE() << w.toStdString();
    for (const auto& g : panel.groups())
        for (const auto& row : g.toMap()["rows"].toList()) {
            const QString title = row.toMap()["title"].toString();
            EXPECT_TRUE(findItem(item, "taskRow_" + title)) << title.toStdString();
        }
}

// A right click on a task row opens its menu, in order, its last entry by the task's state;
// "Rename…" turns the title into a field that has the keyboard, and Return keeps the name typed.
TEST(SidebarView, ARowsRightClickOpensItsMenuAndRenamesInPlace) {
    Harness h;
    h.makeRepository(h.project());
    auto idle = record("Add a list");
    auto done = record("Shipped", Status::done);
    done.merged = std::chrono::system_clock::now() - std::chrono::hours(3);
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({idle, done}));
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    TaskRowMenu menu;
    menu.setProject(store.get());
    for (bool dark : {false, true}) {
        Scene scene(areaFile("window/qml/Sidebar.qml"), {250, 700}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)},
                     {"rowMenu", QVariant::fromValue<QObject*>(&menu)},
                     {"projectTitle", "My App"}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(700);
        auto* popup = scene.root()->findChild<QObject*>("taskRowMenu");
        ASSERT_TRUE(popup);
        const struct {
            const char* row;
            const char* last;
            const char* lastTitle;
        } rows[] = {{"Add a list", "rowMenu_discard", "Discard task\u2026"}, {"Shipped", "rowMenu_remove", "Remove from list"}};
        for (const auto& r : rows) {
            clickOn(scene, scene.find(QString("taskRow_") + r.row), Qt::RightButton);
            ASSERT_TRUE(popup->property("opened").toBool()) << r.row;
            QStringList shown;
            for (const char* entry : {"rowMenu_rename", "rowMenu_openInXcode", "rowMenu_reveal", r.last}) {
                QQuickItem* item = named(scene, entry);
                ASSERT_TRUE(item && item->isVisible()) << entry;
                shown << item->property("text").toString();
            }
            EXPECT_EQ(shown, (QStringList{"Rename\u2026", "Open in Xcode", "Show Worktree in File Manager", r.lastTitle}));
            // It opens where the row was clicked.
            const QRectF rowAt = sceneRect(scene.find(QString("taskRow_") + r.row));
            const QRectF first = sceneRect(named(scene, "rowMenu_rename"));
            EXPECT_LT(std::abs(first.top() - rowAt.center().y()), 20) << r.row;
            keep(scene.grab(), QString("sidebar-row-menu-") + (r.last + 8) + (dark ? "-dark" : "-light"));
            QTest::keyClick(&scene.view(), Qt::Key_Escape);
            scene.settle(50);
            EXPECT_FALSE(popup->property("opened").toBool());
        }
    }

    Scene scene(areaFile("window/qml/Sidebar.qml"), {250, 700}, false,
                {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"rowMenu", QVariant::fromValue<QObject*>(&menu)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(700);
    clickOn(scene, scene.find("taskRow_Add a list"), Qt::RightButton);
    // The list changes while the menu is open (the rows are made anew): the menu stays and acts.
    store->append(record("Meanwhile"));
    scene.settle(300);
    ASSERT_TRUE(scene.root()->findChild<QObject*>("taskRowMenu")->property("opened").toBool());
    clickOn(scene, named(scene, "rowMenu_rename"));
    QQuickItem* row = scene.find("taskRow_Add a list");
    ASSERT_TRUE(row);
    QQuickItem* field = findItem(row, "renameField");
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isVisible());
    EXPECT_TRUE(field->hasActiveFocus());
    keep(scene.grab(), "sidebar-row-rename");
    // The name shows selected, and stays so when the list changes before the first key: typing
    // replaces it.
    store->append(record("Before"));
    type(scene, "Empty");
    // The list changes while the name is typed (another task comes): the rows are made anew, and
    // the field keeps what was typed and the keyboard, even for the keys that come straight after.
    store->append(record("Another"));
    type(scene, " st");
    scene.settle(300);
    EXPECT_EQ(menu.renaming(), idle.id.toString(QUuid::WithoutBraces));
    // The task itself moves to a group that had no rows (its agent finished): the same.
    TaskRecord finished = store->task(idle.id)->record();
    finished.status = Status::needsReview;
    store->task(idle.id)->setRecord(finished);
    store->save();
    type(scene, "at");
    scene.settle(300);
    type(scene, "e");
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    scene.settle(50);
    EXPECT_EQ(store->task(idle.id)->record().title, "Empty state");
    EXPECT_EQ(menu.renaming(), "");
    EXPECT_TRUE(pump([&] { return scene.find("taskRow_Empty state") != nullptr; }));

    // Escape puts the title back.
    clickOn(scene, scene.find("taskRow_Empty state"), Qt::RightButton);
    clickOn(scene, named(scene, "rowMenu_rename"));
    type(scene, "Gone");
    QTest::keyClick(&scene.view(), Qt::Key_Escape);
    scene.settle(50);
    EXPECT_EQ(store->task(idle.id)->record().title, "Empty state");

    // The keyboard going elsewhere keeps the name typed, as Return does.
    clickOn(scene, scene.find("taskRow_Empty state"), Qt::RightButton);
    clickOn(scene, named(scene, "rowMenu_rename"));
    type(scene, "Kept");
    scene.root()->forceActiveFocus();
    scene.settle(50);
    EXPECT_EQ(store->task(idle.id)->record().title, "Kept");
    EXPECT_EQ(menu.renaming(), "");
    Theme::shared().setAppearance(AppearanceChoice::system);
}

// The simulators line: plain words while none is booted; with some, a menu whose one entry shuts
// the idle ones down.
TEST(SidebarView, TheBootedSimulatorsLineOpensTheShutDownMenu) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    Scene scene(areaFile("window/qml/Sidebar.qml"), {250, 500}, false,
                {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "My App"}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(300);
    QQuickItem* line = scene.find("bootedButton");
    ASSERT_TRUE(line);
    EXPECT_EQ(scene.find("bootedLine")->property("text").toString(), "No simulators booted");
    EXPECT_FALSE(line->isEnabled());

    store->devices().setBooted(2);
    scene.settle(50);
    EXPECT_EQ(scene.find("bootedLine")->property("text").toString(), "2 simulators booted");
    EXPECT_TRUE(line->isEnabled());
    QSignalSpy shutDown(scene.root(), SIGNAL(shutDownIdleClicked()));
    clickOn(scene, line);
    auto* menu = scene.root()->findChild<QObject*>("bootedMenu");
    ASSERT_TRUE(menu && menu->property("opened").toBool());
    QQuickItem* entry = named(scene, "shutDownIdle");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->property("text").toString(), "Shut Down Idle Simulators");
    keep(scene.grab(), "sidebar-booted-menu");
    clickOn(scene, entry);
    EXPECT_EQ(shutDown.count(), 1);
    EXPECT_FALSE(menu->property("opened").toBool());
}
