/*
 * Loads the project settings pages in a Scene with real view models and works them as a person
 * would, through mouse clicks, keys and the buttons' signals. Input travels from the QML to a view
 * model and on to the store and the settings file, and the tests look at both ends. The store, the
 * view models and the Scene are created in that order, so they are destroyed in reverse and the
 * page never outlives what it shows. Background answers are awaited with pump, layout with settle,
 * and two tests take over Qt's message handler to collect warnings.
 */
#include "../tasks/StoreTestKit.h"
#include "AppTestKit.h"
#include "settings/project/BranchConventionVM.h"
#include "settings/project/ProjectPageVM.h"
#include "settings/project/ProjectPages.h"
#include "settings/SettingsScreen.h"
#include "settings/project/ShippingSettingsVM.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace pevra;
using namespace pevra::apptest;
using namespace pevra::tasktest;

namespace {

// The last part climbs out of settings/qml again, so the pages are read from
// PevraApp/settings/project/qml.
QString pageQml(const QString& name) { return QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/settings/qml") + "/../project/qml/" + name; }

// Hands over a bare pointer and no ownership: the object has to live longer than the Scene that
// shows it.
QVariant obj(QObject* o) { return QVariant::fromValue(o); }

}  // namespace

TEST(ProjectPagesView, BranchesAndProjectPagesRenderInBothAppearances) {
    struct Case {
        const char* name;
        bool git, github;
    } cases[] = {{"nogit", false, false}, {"github", true, true}};
    for (const auto& c : cases) {
        Harness h;
        if (c.git) h.makeRepository(h.project());
        else Files::createDirectories(h.project());
        if (c.github) git(h.project(), {"remote", "add", "origin", "https://github.com/ravo/my-app.git"});
        auto store = h.open();
        if (c.github) {
            ASSERT_TRUE(pump([&] { return store->remote().has_value(); }));
        }
        BranchConventionVM convention(store.get());
        ShippingSettingsVM shipping(store.get());
        ProjectPageVM page(store.get());
        // The example branch is empty until it has been worked out in the background; waiting here
        // puts it into every picture below.
        ASSERT_TRUE(pump([&] { return !shipping.branchExample().isEmpty(); }));
        // The same view models serve both appearances, and each Scene has a block of its own, so
        // one window is gone before the next opens.
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            const QString suffix = QString("-%1-%2").arg(c.name, dark ? "dark" : "light");
            {
                Scene scene(pageQml("BranchesPage.qml"), {640, 760}, dark,
                            {{"convention", obj(&convention)}, {"shipping", obj(&shipping)}});
                ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
                QImage image = scene.grab();
                keep(image, "project-branches" + suffix);
                // Four pixels in from the bottom right corner of the 640 by 760 page, where its
                // background shows. The expected colour depends on the appearance, so a page drawn
                // in the wrong one fails.
                EXPECT_TRUE(pixelIs(image, 636, 756, Theme::resolved("bg", dark)));
                // The set-up card shows only outside git.
                auto* setUp = scene.find("setUpGit");
                ASSERT_NE(setUp, nullptr);
                // The card is found in both cases, as it is hidden and not removed; only its
                // visibility follows git.
                EXPECT_EQ(setUp->isVisible(), !c.git);
            }
            {
                Scene scene(pageQml("ProjectPage.qml"), {640, 760}, dark, {{"page", obj(&page)}});
                ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
                keep(scene.grab(), "project-page" + suffix);
                EXPECT_TRUE(pump([&] { return page.title() == "My App"; }));
            }
        }
    }
}

// The name field takes a name of at most its limit, typed or pasted in one piece; Return stores it.
// Outside git the page's Set Up makes the repository, saying so on its button meanwhile; the card then
// gives way to the shipping switches, whose branch deletion lands in the settings file.
TEST(ProjectPagesView, TheBranchesPageSetsUpGitThenTakesTheDeleteSwitch) {
    Harness h;
    Files::createDirectories(h.project());
    Files::writeAtomically(h.project() + "/main.swift", "print(1)\n");
    auto store = h.open();
    BranchConventionVM convention(store.get());
    ShippingSettingsVM shipping(store.get());
    Scene scene(pageQml("BranchesPage.qml"), {640, 760}, false,
                {{"convention", obj(&convention)}, {"shipping", obj(&shipping)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    QQuickItem* setUp = scene.find("setUpGit");
    ASSERT_TRUE(setUp && setUp->isVisible());
    EXPECT_EQ(setUp->property("text").toString(), "Set Up");
    // Kept for the second press, which has to land on the same spot while the button is greyed.
    const QPoint at = sceneRect(setUp).center().toPoint();
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, at);
    // Looked at straight after the click, before waiting for anything: the button has to change
    // within the click itself, or a quick second press could start the work again.
    EXPECT_EQ(setUp->property("text").toString(), QString::fromUtf8("Setting up\u2026"));
    EXPECT_FALSE(setUp->isEnabled());
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, at);  // greyed: a second press does nothing
    ASSERT_TRUE(pump([&] { return shipping.inGit(); }));
    scene.settle();
    // Exactly one notice also shows that the second press did not set git up twice.
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_EQ(h.toasts[0].title, "Tasks now get their own branch");
    EXPECT_FALSE(setUp->isVisible());

    QQuickItem* toggle = scene.find("deleteBranchAfterMerge");
    ASSERT_TRUE(toggle && toggle->isVisible());
    const std::string file = h.project() + "/.pevra.json";
    // The switch starts out on, so the first click turns it off and the second on again. Each pass
    // compares the switch and the file with the same value.
    for (bool on : {false, true}) {
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(toggle).center().toPoint());
        scene.settle();
        EXPECT_EQ(toggle->property("checked").toBool(), on);
        EXPECT_EQ(JSONValue::parse(Files::readOrThrow(file))["shipping"]["deleteBranchAfterMerge"], on);
    }
    ASSERT_TRUE(settle());
}

TEST(ProjectPagesView, TheNameFieldStopsAtItsLimit) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    ProjectPageVM page(store.get());
    Scene scene(pageQml("ProjectPage.qml"), {640, 760}, false, {{"page", obj(&page)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(pump([&] { return page.title() == "My App"; }));
    auto* field = scene.find("nameField");
    ASSERT_NE(field, nullptr);
    // Keys go to the item with focus. End then puts the cursor behind "My App", so the letters are
    // added to the name and not put in front of it.
    field->forceActiveFocus();
    QTest::keyClick(&scene.view(), Qt::Key_End);
    // "My App" takes six places, so of these letters the last six no longer fit and have to be
    // dropped.
    const std::string more(ProjectPageVM::nameLength, 'x');
    for (char c : more) QTest::keyClick(&scene.view(), c);
    EXPECT_EQ(page.title().size(), ProjectPageVM::nameLength);
    // What was there first stays: the limit cuts the new letters, not the old name.
    EXPECT_TRUE(page.title().startsWith("My Appxx"));
    // With everything selected the paste replaces the name. The text is 40 characters too long and
    // has to be cut to the limit, not refused.
    QMetaObject::invokeMethod(field, "selectAll");
    QGuiApplication::clipboard()->setText(QString(ProjectPageVM::nameLength + 40, 'p'));
    QTest::keyClick(&scene.view(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(page.title().toStdString(), std::string(ProjectPageVM::nameLength, 'p'));
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    // Return alone stores the name; the test makes no commit call.
    EXPECT_EQ(store->settings().title, std::string(ProjectPageVM::nameLength, 'p'));
}

TEST(ProjectPagesView, TheSettingsScreenShowsTheBranchesPageOfTheOpenProject) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    // The screen is told which page to show from the start. The callback for leaving that page
    // does nothing, as this test stays on it.
    SettingsScreen screen(SettingsPage::project(SettingsPage::Tab::shipping), [](std::optional<SettingsPage>) {});
    screen.setProject(RailProject{QString::fromStdString(h.project()), "My App", false});
    Scene scene(QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/settings/qml") + "/SettingsPage.qml", {900, 760}, false,
                {{"screen", obj(&screen)}, {"project", obj(store.get())}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // The field appears only once the screen has loaded the page, so it is looked up again until
    // it is there.
    EXPECT_TRUE(pump([&] { return scene.find("customField") != nullptr; }));
    keep(scene.grab(), "project-branches-in-settings");
}

namespace {
// Outside the test because Qt takes a plain function as its message handler, which cannot capture
// a local list.
QStringList loopWarnings;
// While installed it takes every Qt message of the process and keeps only the two kinds of loop;
// the rest are dropped unprinted.
void catchLoops(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains("Binding loop") || message.contains("polish() loop")) loopWarnings << message;
}
}  // namespace

// The two confirmations of the danger card open without a layout loop, each wholly in the window.
TEST(ProjectPagesView, TheDangerConfirmationsOpenWithoutALoop) {
    Harness h;
    Files::createDirectories(h.project());
    auto store = h.open();
    ProjectPageVM page(store.get());
    Scene scene(pageQml("ProjectPage.qml"), {640, 760}, false, {{"page", obj(&page)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    loopWarnings.clear();
    // Installed after the Scene has loaded, so only loops from opening and closing the dialogs are
    // collected.
    const auto before = qInstallMessageHandler(catchLoops);
    for (const char* opener : {"closeProject", "deleteData"}) {
        QQuickItem* button = scene.find(opener);
        ASSERT_TRUE(button) << opener;
        // Emits the button's signal directly, so it does not matter whether the button is scrolled
        // into view.
        QMetaObject::invokeMethod(button, "clicked");
        scene.settle(100);
        keep(scene.grab(), QString("project-page-confirm-") + opener);
        // An open dialog's items hang in the window's overlay and not below the page, so the
        // search starts from the window's content item.
        QQuickItem* confirm = findItem(scene.view().contentItem(), std::string(opener) == "deleteData" ? "confirmDelete" : "confirmClose");
        ASSERT_TRUE(confirm && confirm->isVisible()) << opener;
        EXPECT_TRUE(QRectF(0, 0, 640, 760).contains(sceneRect(confirm))) << opener;
        // A box of its own size in the middle of the window, not a band across the page.
        for (QObject* d : scene.root()->findChildren<QObject*>())
            if (d->inherits("QQuickDialog") && d->property("visible").toBool()) {
                // A box 420 wide in a window of 640 leaves 110 on each side, which puts its middle
                // at 320; the check on the box allows two pixels for rounding.
                EXPECT_EQ(d->property("width").toDouble(), 420) << opener;
                auto* box = d->property("contentItem").value<QQuickItem*>();
                ASSERT_TRUE(box);
                EXPECT_NEAR(sceneRect(box).center().x(), 320, 2) << opener;
            }
        QMetaObject::invokeMethod(scene.root(), "forceActiveFocus");
        // Closes the dialogs before the next pass, so that the visible one found there is the one
        // just opened.
        for (QObject* d : scene.root()->findChildren<QObject*>())
            if (d->inherits("QQuickDialog")) QMetaObject::invokeMethod(d, "close");
        scene.settle(100);
    }
    qInstallMessageHandler(before);
    EXPECT_TRUE(loopWarnings.isEmpty()) << loopWarnings.join("\n").toStdString();
}

// The close and delete dialogs' words follow the project's tasks while they are closed: a new
// task changes them without a binding loop in the dialogs' widths.
TEST(ProjectPagesView, ANewTaskChangesTheDialogsWordsWithoutABindingLoop) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    ProjectPageVM page(store.get());
    // Static, so that the handler can use it without capturing: only a lambda that captures
    // nothing converts to the function pointer Qt wants. It is cleared because it outlives the
    // test.
    static QStringList warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg) warnings << text;
    });
    {
        // The handler is in place before this block and stays until after it, so warnings from
        // loading the page and from taking it down count too.
        Scene scene(pageQml("ProjectPage.qml"), {640, 760}, false, {{"page", obj(&page)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        const QString before = page.deleteMessage();
        // Tasks are added one at a time with a pause for layout after each, so the dialogs have to
        // take every change of wording on its own.
        for (int i = 0; i < 3; ++i) {
            store->append(record("Task " + std::to_string(i), TaskRecord::Status::idle));
            scene.settle(50);
        }
        // Without this the test could pass for nothing: no warning means something only if the
        // words really changed.
        EXPECT_NE(page.deleteMessage(), before);
    }
    qInstallMessageHandler(previous);
    for (const auto& w : warnings) ADD_FAILURE() << w.toStdString();
}
