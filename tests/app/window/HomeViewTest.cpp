/*
 * Loads HomeView.qml into a test scene and drives it with synthetic keys and clicks, while a
 * ProjectPanel over a store opened from a folder on disk supplies its data. The tests follow text
 * from the composer to the page's start signal and, once a project is bound as well, on to a task
 * record in the store. Page states such as creatingTask, error and inRepository are set directly
 * as root properties, so those checks cover only how the page shows them. Data that arrives later
 * is awaited with pump, and scene.settle() comes before checks of what is visible. Tests that
 * touch the theme put the shared appearance back to system at their end.
 */
#include "support/Files.h"
#include "../tasks/StoreTestKit.h"
#include "AppTestKit.h"
#include "window/ProjectPanel.h"
#include "tasks/TaskVM.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace pevra;
using namespace pevra::apptest;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {

/// A repository holding an Xcode project, open, with its panel once the examples are read (a folder
/// without a project is told so in place of the examples).
struct XcodeRepository {
    // Declaration order matters: members are destroyed in reverse, so the panel goes before the
    // store it points to, and the store before the harness whose folder it was opened on.
    Harness h;
    std::unique_ptr<ProjectStore> store;
    ProjectPanel panel;
    XcodeRepository() {
        h.makeRepository(h.project());
        Files::createDirectories(h.project() + "/App.xcodeproj");
        store = h.open();
        panel.setProject(store.get());
        // The examples are not there as soon as setProject returns, so the constructor waits for
        // all three; tests can then index them without waiting again.
        EXPECT_TRUE(pump([&] { return panel.examples().size() == 3; }));
    }
};

}  // namespace

TEST(HomeView, ComposerShakesOnBlankAndStartsWithTheTrimmedPrompt) {
    XcodeRepository project;
    ProjectPanel& panel = project.panel;

    // Each pass builds a new Scene, so the root's properties and the shake count start afresh,
    // while the panel is shared by both passes.
    for (bool dark : {false, true}) {
        Scene scene(areaFile("home/qml/HomeView.qml"), {1030, 760}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "My App"}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        EXPECT_TRUE(scene.find("howItWorks")->isVisible());  // nothing but the checkout yet
        EXPECT_TRUE(scene.find("examples")->isVisible());
        EXPECT_FALSE(scene.find("setUpGitButton")->isVisible());
        keep(scene.grab(), dark ? "home-empty-dark" : "home-empty-light");

        QObject* root = scene.root();
        // The page's start signal is declared in QML and has no C++ member to point to, so the spy
        // takes it by its signature string.
        QSignalSpy starts(root, SIGNAL(start(QString)));
        scene.find("composerEditor")->forceActiveFocus();
        // Spaces and a newline count as blank once trimmed: Return raises the shake count from 0
        // to 1 and emits no start. The text itself is still not empty, which is why the examples
        // go away.
        root->setProperty("text", "  \n ");
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        EXPECT_EQ(root->property("composerShake").toInt(), 1);
        EXPECT_EQ(starts.count(), 0);
        EXPECT_FALSE(scene.find("examples")->isVisible());  // only an exactly empty text shows them

        root->setProperty("text", "  Add an empty state\n");
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        ASSERT_EQ(starts.count(), 1);
        EXPECT_EQ(starts.at(0).at(0).toString(), "Add an empty state");
        root->setProperty("creatingTask", true);
        QTest::keyClick(&scene.view(), Qt::Key_Return);
        EXPECT_EQ(starts.count(), 1);  // a worktree is being made: wait
        scene.settle();
        QQuickItem* spinner = scene.find("startSpinner");
        EXPECT_TRUE(spinner && spinner->isVisible()) << "the start button shows no work going on";
        // Ending the creation with an error and taking the repository away in one go lets a single
        // picture hold both the error line and the git offer.
        root->setProperty("creatingTask", false);
        root->setProperty("error", "Couldn't create the task.");
        root->setProperty("inRepository", false);
        scene.settle();
        EXPECT_TRUE(scene.find("composerError")->isVisible());
        EXPECT_TRUE(scene.find("setUpGitButton")->isVisible());
        keep(scene.grab(), dark ? "home-error-dark" : "home-error-light");
    }
    // The theme is shared by the whole process, so the appearance is put back for whichever test
    // runs next.
    Theme::shared().setAppearance(AppearanceChoice::system);
}

// A picked example fills the editor and gives it the focus; Shift+Return then starts a new line,
// not a task. The first step of how tasks work tells a plain folder from a repository.
TEST(HomeView, APickedExampleFillsTheEditorAndShiftReturnAddsALine) {
    XcodeRepository project;
    ProjectPanel& panel = project.panel;
    Scene scene(areaFile("home/qml/HomeView.qml"), {1030, 760}, false,
                {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "My App"}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    QObject* root = scene.root();
    QQuickItem* editor = scene.find("composerEditor");
    QSignalSpy starts(root, SIGNAL(start(QString)));

    // The middle of the three examples, so a page that always filled in the first one would fail.
    const QString example = panel.examples()[1];
    QQuickItem* pill = shownText(scene.find("examples"), example);
    ASSERT_TRUE(pill) << "no pill for " << example.toStdString();
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(pill).center().toPoint());
    scene.settle();
    EXPECT_EQ(root->property("text").toString(), example);
    EXPECT_TRUE(editor->hasActiveFocus());
    // Picking an example only fills the editor; a task starts at Return.
    EXPECT_EQ(starts.count(), 0);

    QTest::keyClick(&scene.view(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(root->property("text").toString(), example + "\n");
    EXPECT_EQ(starts.count(), 0);
    // The text is now the example plus a newline. Plain Return emits one start whose argument is
    // the example alone, as the trimming drops the empty last line.
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    ASSERT_EQ(starts.count(), 1);
    EXPECT_EQ(starts.at(0).at(0).toString(), example);

    struct Case {
        bool inRepository;
        QString body;
    } cases[] = {
        {true, "Each task works in its own worktree, so main stays clean."},
        {false, "Tasks work on this folder directly (it isn't a git repository)."},
    };
    for (const auto& c : cases) {
        // Only the page's property changes here; the project on disk stays a repository in both
        // cases.
        root->setProperty("inRepository", c.inRepository);
        scene.settle();
        EXPECT_TRUE(shownText(scene.find("howItWorks"), c.body)) << c.body.toStdString();
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}

TEST(HomeView, ListsEveryTaskWithItsState) {
    Harness h;
    h.makeRepository(h.project());
    auto review = record("Review me", Status::needsReview);
    review.branch = "review-me";
    review.lastSummary = "**Added** the list";
    auto done = record("Shipped", Status::done);
    done.merged = std::chrono::system_clock::now() - std::chrono::hours(3);
    // The tasks file is written before the store opens, so both tasks are loaded from disk rather
    // than created through the store.
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({review, done}));
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    for (bool dark : {false, true}) {
        Scene scene(areaFile("home/qml/HomeView.qml"), {1030, 760}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"projectTitle", "My App"}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(700);
        EXPECT_FALSE(scene.find("howItWorks")->isVisible());
        EXPECT_TRUE(scene.find("homeRow_Review me"));
        EXPECT_TRUE(scene.find("homeRow_Shipped"));
        // Compared with the panel's own sentence, so this checks that the page shows it, not how
        // it is worded.
        EXPECT_EQ(scene.find("homeSummary")->property("text").toString(), panel.homeSummary());
        keep(scene.grab(), dark ? "home-tasks-dark" : "home-tasks-light");
    }
    Theme::shared().setAppearance(AppearanceChoice::system);
}

namespace {

/// Clicks the centre of the item named `name`, in the page or a menu over it.
void clickItem(Scene& scene, const QString& name) {
    // The search starts at the window's content item because an open menu's rows need not lie
    // inside the page's root.
    QQuickItem* item = findItem(scene.view().contentItem(), name);
    // ASSERT_TRUE returns from this helper only, so after a missing item the calling test carries
    // on to its next check.
    ASSERT_TRUE(item) << name.toStdString();
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, sceneRect(item).center().toPoint());
    // Gives a menu time to open or close before the caller looks for its rows or clicks again.
    scene.settle(60);
}

}  // namespace

// The card names what a task does before anything is typed, offers the simulator ("Any simulator"
// until one is chosen) and, in a repository, the place; the task started there has both.
TEST(HomeView, TheCardsSimulatorAndPlaceMenusMakeTheTask) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    ProjectPanel panel;
    panel.setProject(store.get());
    for (bool dark : {false, true}) {
        Scene scene(areaFile("home/qml/HomeView.qml"), {1030, 760}, dark,
                    {{"panel", QVariant::fromValue<QObject*>(&panel)},
                     {"project", QVariant::fromValue<QObject*>(store.get())},
                     {"projectTitle", "My App"}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        EXPECT_EQ(scene.find("composerEditor")->property("placeholderText").toString(),
                  "Describe a task. Pevra branches it, builds it on its own simulator and comes back with evidence.");
        QQuickItem* device = scene.find("devicePicker");
        QQuickItem* place = scene.find("placePicker");
        ASSERT_TRUE(device && place) << "the card has no simulator or place menu";
        // This also holds in the second pass, after the first chose a phone: the choice lives in
        // the page, not in the panel or the store.
        EXPECT_EQ(device->property("text").toString(), "Any simulator");
        EXPECT_TRUE(place->isVisible());
        EXPECT_EQ(place->property("text").toString(), "New worktree");
        // The simulators come from the listing; the menu checks none until one is chosen.
        ASSERT_TRUE(pump([&] { return device->property("entries").toStringList().contains("iPhone SE (3rd generation)"); }));
        clickItem(scene, "devicePicker");
        keep(scene.grab(), dark ? "home-device-menu-dark" : "home-device-menu-light");
        clickItem(scene, "menuRow_iPhone SE (3rd generation)");
        EXPECT_EQ(device->property("text").toString(), "iPhone SE (3rd generation)");
        clickItem(scene, "placePicker");
        clickItem(scene, "menuRow_On main directly");
        EXPECT_EQ(place->property("text").toString(), "On main");
        keep(scene.grab(), dark ? "home-choices-dark" : "home-choices-light");
    }
    // The last page's choices: a task on the checkout's branch, on that simulator; the card empties.
    Scene scene(areaFile("home/qml/HomeView.qml"), {1030, 760}, false,
                {{"panel", QVariant::fromValue<QObject*>(&panel)}, {"project", QVariant::fromValue<QObject*>(store.get())}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    // The menu's rows come from this list, so clicking before "iPhone 16" is in it would find no
    // row.
    ASSERT_TRUE(pump([&] { return scene.find("devicePicker")->property("entries").toStringList().contains("iPhone 16"); }));
    clickItem(scene, "devicePicker");
    clickItem(scene, "menuRow_iPhone 16");
    clickItem(scene, "placePicker");
    clickItem(scene, "menuRow_On main directly");
    // The menu clicks may have moved the focus, and the Return below has to reach the editor.
    scene.find("composerEditor")->forceActiveFocus();
    scene.root()->setProperty("text", "Add an empty state");
    // The start button says what it does.
    QTest::mouseMove(&scene.view(), sceneRect(scene.find("startButton")).center().toPoint());
    scene.settle(60);
    EXPECT_TRUE(shownText(scene.view().contentItem(), "Start the task", "QQuickText"));
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    // The card empties once the task is made, so the empty text is the sign that the store can be
    // searched for it.
    ASSERT_TRUE(pump([&] { return scene.root()->property("text").toString().isEmpty(); })) << "the card kept its text";
    const TaskVM* made = nullptr;
    for (auto* t : store->tasks())
        if (t->record().title == deriveTitle("Add an empty state")) made = t;
    ASSERT_TRUE(made) << "no task was made";
    // Both menu choices reached the record: the device by its name, and "On main directly" as a
    // task with no worktree.
    EXPECT_EQ(made->record().device, "iPhone 16");
    EXPECT_FALSE(made->record().worktree);

    // A plain folder has no place to choose: its tasks run on the folder.
    Harness plain;
    // The folder is created without makeRepository, so this second harness opens a project that
    // has no git.
    Files::createDirectories(plain.project());
    auto folder = plain.open();
    // The project is swapped under the living page, so the place menu has to hide and the
    // simulator, "iPhone 16" a moment ago, has to read as unchosen without a reload.
    scene.root()->setProperty("project", QVariant::fromValue<QObject*>(folder.get()));
    scene.settle();
    EXPECT_FALSE(scene.find("placePicker")->isVisible());
    EXPECT_EQ(scene.find("devicePicker")->property("text").toString(), "Any simulator");
    Theme::shared().setAppearance(AppearanceChoice::system);
    ASSERT_TRUE(tasktest::settle());
}
