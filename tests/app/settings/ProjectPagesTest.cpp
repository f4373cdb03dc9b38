/*
 * Checks the view models behind a project's settings pages at two levels. The static functions are
 * run through typed and expected values without a store, while the other tests open a store over a
 * Harness project and drive view models against it. An edit goes from a view model into the
 * store's settings and on to the project's .pevra.json, and counting the writes to that file shows
 * that an edit which changes nothing leaves it alone. Answers that arrive later are awaited with
 * pump, and the harness's runners show what reached a task's run.
 */
#include "../tasks/StoreTestKit.h"
#include "settings/project/BranchConventionVM.h"
#include "settings/project/ProjectPageVM.h"
#include "tasks/TaskVM.h"
#include "RecordingOpener.h"
#include "settings/project/ProjectTabs.h"
#include "settings/project/ShippingSettingsVM.h"

#include <QSignalSpy>

using namespace pevra;
using namespace pevra::tasktest;

namespace {

// The last two values are the example branch and the shipping note. They are short and
// recognisable, so finding "pevra/x" or "note" in a section proves its text was taken from the
// facts.
ProjectTabs::Facts facts(bool inGit, bool onGitHub) { return {inGit, onGitHub, "pevra/x", "note"}; }

// Keeps the sections in their order, so a comparison pins the order as well as the titles. A call
// with true and one with false together account for every section.
std::vector<QString> titles(const std::vector<ProjectTabs::Section>& sections, bool shown) {
    std::vector<QString> out;
    for (const auto& s : sections)
        if (s.showsTitle == shown) out.push_back(s.title);
    return out;
}

}  // namespace

// Asking for the shown and the hidden titles separately catches a section that moves from one
// group to the other as well as one that goes missing.
TEST(ProjectTabs, EachTabStacksItsSections) {
    using ProjectTabs::Tab;
    std::vector<QString> names;
    for (Tab t : ProjectTabs::all()) names.push_back(ProjectTabs::title(t));
    EXPECT_EQ(names, (std::vector<QString>{"Signing", "Branches", "GitHub", "Project"}));

    // The page title already says "Signing" and "Project": those sections show only their notes.
    auto signing = ProjectTabs::sections(Tab::signing, facts(true, true));
    EXPECT_EQ(titles(signing, false), std::vector<QString>{"Signing"});
    EXPECT_EQ(signing[0].note, "Edits write straight to the project file and entitlements. Rebuild to apply them.");
    auto general = ProjectTabs::sections(Tab::general, facts(true, true));
    EXPECT_EQ(titles(general, true), std::vector<QString>{"Danger"});
    EXPECT_EQ(titles(general, false), std::vector<QString>{"Project"});

    // Even with neither git nor GitHub the tab keeps both of its sections; only the facts' text
    // changes in them.
    auto branches = ProjectTabs::sections(Tab::shipping, facts(false, false));
    EXPECT_EQ(titles(branches, true), (std::vector<QString>{"Branch names", "Commits and shipping"}));
    EXPECT_EQ(branches[0].note,
              QString::fromUtf8("Every task is a branch and a worktree. \u201CDark mode toggle\u201D becomes pevra/x."));
    EXPECT_EQ(branches[1].note, "note");

    // The GitHub tab grows with what the project has: outside git only the connection, in git
    // without GitHub also the form that adds a remote, and with both the remote itself in that
    // form's place.
    struct Case {
        bool inGit, onGitHub;
        std::vector<QString> contents;
        QString repositoryNote;
    } cases[] = {
        {false, false, {"GitHubConnectView"}, {}},
        {true, false, {"GitHubConnectView", "AddRemoteView"},
         "Create one under your account, or point origin at one that exists."},
        {true, true, {"GitHubConnectView", "remote"}, {}},
    };
    for (const auto& c : cases) {
        auto s = ProjectTabs::sections(Tab::github, facts(c.inGit, c.onGitHub));
        std::vector<QString> contents;
        for (const auto& x : s) contents.push_back(x.content);
        EXPECT_EQ(contents, c.contents) << c.inGit << c.onGitHub;
        // Outside git there is no second section, so that row's repositoryNote is not compared.
        if (s.size() > 1) {
            EXPECT_EQ(s[1].note, c.repositoryNote);
        }
    }
}

// The typed name is trimmed first and then compared with the last part of the folder's path. "  My
// App" with a tab after it becomes "My App", which /x/My App is called already, so an empty title
// is stored; "My App 2" only begins like it and is kept whole.
TEST(ProjectPage, NamesStoredOnCommit) {
    struct Case {
        std::string typed, stored;
    } cases[] = {
        {"  My App\t", ""},  // the folder's own name
        {"   ", ""},
        {" Todos ", "Todos"},
        {"My App 2", "My App 2"},
        {"\nTodos", "\nTodos"},  // only spaces and tabs are trimmed
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectPageVM::storedTitle(c.typed, "/x/My App"), c.stored) << "[" << c.typed << "]";
}

// The count picks one of three wordings: none leaves the sentence about branches out, one takes
// the singular, and two takes the plural with the number in front. The text around it stays the
// same.
TEST(ProjectPage, DeleteMessageCountsTheTasks) {
    const QString head = "The project starts from scratch next time: its sessions stop, the app is removed from "
                         "Pevra's simulators, ";
    const QString tail = "the build folder, snapshots, transcripts and package checkouts go, and so do the .pevra "
                         "folder and .pevra.json in the project. The source folder and its git history stay as they are.";
    EXPECT_EQ(ProjectPageVM::deleteMessageFor(0), head + tail);
    EXPECT_EQ(ProjectPageVM::deleteMessageFor(1),
              head + "1 task branch and worktree are deleted (unmerged work in them is lost), " + tail);
    EXPECT_EQ(ProjectPageVM::deleteMessageFor(2),
              head + "2 task branches and worktrees are deleted (unmerged work in them is lost), " + tail);
    EXPECT_EQ(ProjectPageVM::tildePath("/home/me/apps/A", "/home/me"), "~/apps/A");
    // The home folder has to match as a whole path component: "/home/meg/A" begins with the
    // letters of "/home/me", but the next character is "g" and not a slash, so the path stays as
    // it is.
    EXPECT_EQ(ProjectPageVM::tildePath("/home/meg/A", "/home/me"), "/home/meg/A");
}

// Blanks around the pattern go first, then a pattern without {slug} is refused. Such a pattern
// holds nothing taken from the task's title, so tasks could not be told apart by it. A refusal is
// nullopt, not an empty string.
TEST(BranchConvention, CustomPatternsNeedASlug) {
    struct Case {
        std::string typed;
        std::optional<std::string> stored;
    } cases[] = {
        {"  team/{slug}\t", "team/{slug}"},
        {"my-branch", std::nullopt},
        {"", std::nullopt},
        {"{type}/{slug}", "{type}/{slug}"},
        {"feat/{slug}", "feat/{slug}"},
    };
    for (const auto& c : cases) EXPECT_EQ(BranchConventionVM::acceptedPattern(c.typed), c.stored) << c.typed;
}

TEST(Shipping, NotesAndBaseBranch) {
    // The missing repository decides before anything else: the second argument says the project is
    // on GitHub, and the note still speaks only of setting up git.
    EXPECT_EQ(ShippingSettingsVM::noteFor(false, true, "main"),
              "This folder isn't a git repository, so tasks run on the checkout directly. Set up git to give each "
              "task its own branch, worktree and simulator.");
    EXPECT_EQ(ShippingSettingsVM::noteFor(true, true, "dev"),
              "Ship a task as a pull request, or merge it into dev locally; either way it folds away when done.");
    EXPECT_EQ(ShippingSettingsVM::noteFor(true, false, "main"),
              "Merging squashes a task into main and folds it away. Put the project on GitHub to open pull requests.");
    // A stray blank around a base branch broke later merges.
    EXPECT_EQ(ShippingSettingsVM::storedBaseBranch(" \tdevelop  "), "develop");
    // Empty stays empty and is not replaced by a branch name here.
    EXPECT_EQ(ShippingSettingsVM::storedBaseBranch(""), "");
}

TEST(Shipping, BranchExamples) {
    Harness h;
    h.makeRepository(h.project());
    // {user} is filled from this name, lowercased and with a hyphen for the space: "Ada Lovelace"
    // gives "ada-lovelace".
    git(h.project(), {"config", "user.name", "Ada Lovelace"});
    auto store = h.open();
    // One view model serves all the rows, so it has to follow each change of the store's settings
    // by itself.
    ShippingSettingsVM vm(store.get());
    // An empty pattern gives the same example as "pevra/{slug}", and {type} becomes "feat" for the
    // example's task.
    struct Case {
        std::string pattern, example;
    } cases[] = {
        {"pevra/{slug}", "pevra/dark-mode-toggle"},
        {"feat/{slug}", "feat/dark-mode-toggle"},
        {"{type}/{slug}", "feat/dark-mode-toggle"},
        {"", "pevra/dark-mode-toggle"},
        {"{user}/{slug}", "ada-lovelace/dark-mode-toggle"},
    };
    for (const auto& c : cases) {
        ProjectSettings s = store->settings();
        s.branchPattern = c.pattern;
        store->setSettings(s);
        // The example is worked out away from the setter, so the old one can still stand when
        // setSettings returns. The condition is tried until the new one has landed.
        EXPECT_TRUE(pump([&] { return vm.branchExample().toStdString() == c.example; }))
            << c.pattern << " gave " << vm.branchExample().toStdString();
    }
}

// The view model is given its own way to work out the example and its own way to run jobs. Jobs
// are only collected here, which lets the test decide that they run after the view model has been
// destroyed.
TEST(Shipping, AnExampleLandingAfterItsViewModelIsGoneIsDropped) {
    Harness h;
    auto store = h.open();
    std::vector<std::function<void()>> queued;
    auto vm = std::make_unique<ShippingSettingsVM>(
        store.get(), nullptr, [](const std::string&, const std::string&) { return std::string("late"); },
        [&](std::function<void()> fn) { queued.push_back(std::move(fn)); });
    vm.reset();
    for (auto& fn : queued) fn();
    // Delivers whatever the jobs posted back to this thread. A callback that still used the
    // destroyed view model would run here, so getting past this line is the result being tested.
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST(ProjectSettingsEndToEnd, EditsLandInTheSettingsFileOnlyWhenTheyChangeIt) {
    Harness h;
    h.makeRepository(h.project());
    git(h.project(), {"remote", "add", "origin", "https://github.com/ravo/my-app.git"});
    auto store = h.open();
    // The remote is read in the background, and both onGitHub and the shipping note depend on it.
    ASSERT_TRUE(pump([&] { return store->remote().has_value(); }));
    const std::string file = h.project() + "/.pevra.json";

    ProjectPageVM page(store.get());
    BranchConventionVM branches(store.get());
    ShippingSettingsVM shipping(store.get());
    page.shown();
    EXPECT_EQ(page.title(), "My App");
    // Opening the store may have written the file already, so later counts are compared with this
    // one and not with zero.
    size_t before = h.writesTo(file).size();
    page.commit();  // the folder's own name, unchanged: nothing written
    branches.choose("pevra/{slug}");
    shipping.setBaseBranch("");
    EXPECT_EQ(h.writesTo(file).size(), before);
    // Whether the file exists is also found out in the background. The disk itself is the
    // yardstick, so the check holds whether or not opening the project made the file.
    EXPECT_TRUE(pump([&] { return page.settingsFileExists() == Files::exists(file); }));

    EXPECT_TRUE(shipping.onGitHub());
    // With no base branch stored the note names main; once "develop" is stored below, the same
    // sentence names develop.
    EXPECT_EQ(shipping.shippingNote(),
              "Ship a task as a pull request, or merge it into main locally; either way it folds away when done.");
    // The name goes in through commit and the custom pattern through apply. The other setters are
    // followed by no such call, so each has to store its value by itself.
    page.setTitle("  Todos ");
    page.commit();
    shipping.setCommitStyle("conventional");
    shipping.setBaseBranch(" develop\t");
    shipping.setDraftPRs(true);
    branches.setCustom(" team/{slug} ");
    branches.apply();
    EXPECT_TRUE(branches.customSelected());
    EXPECT_EQ(shipping.shippingNote(),
              "Ship a task as a pull request, or merge it into develop locally; either way it folds away when done.");

    // Read without a pump: the edits have to be on disk by the time the calls above return.
    auto j = JSONValue::parse(Files::readOrThrow(file));
    EXPECT_EQ(j["title"], "Todos");
    EXPECT_EQ(j["commitStyle"], "conventional");
    EXPECT_EQ(j["shipping"]["baseBranch"], "develop");
    EXPECT_EQ(j["branchPattern"], "team/{slug}");
    EXPECT_EQ(j["shipping"]["draftPRs"], true);
    EXPECT_EQ(store->title(), "Todos");
    page.refreshFile();  // looked at again each time the page is drawn
    EXPECT_TRUE(pump([&] { return page.settingsFileExists(); }));

    // A preset typed in the field selects the preset's row, not the custom mark.
    branches.setCustom("feat/{slug}");
    branches.apply();
    EXPECT_FALSE(branches.customSelected());
    auto presets = branches.presets();
    // The rows' order matters here: index 2 has to be the "feat/{slug}" preset.
    EXPECT_TRUE(presets[2].toMap()["selected"].toBool());
    // A fresh count, taken after the preset was stored. The refused "my-branch" must add no write
    // and must leave the last accepted pattern in force.
    size_t after = h.writesTo(file).size();
    branches.setCustom("my-branch");
    branches.apply();
    EXPECT_EQ(h.writesTo(file).size(), after);
    EXPECT_EQ(store->settings().branchPattern, "feat/{slug}");

    // Reopened, a custom pattern fills the field when the card is shown.
    ProjectSettings s = store->settings();
    // Differs from the "feat/{slug}" preset only in its capital, which is enough to make it a
    // custom pattern: presets are matched by exact case.
    s.branchPattern = "Feat/{slug}";
    store->setSettings(s);
    // A new view model, so nothing typed into the earlier one can be what fills the field.
    BranchConventionVM again(store.get());
    again.shown();
    EXPECT_TRUE(again.customSelected());
    EXPECT_EQ(again.custom(), "Feat/{slug}");
}

TEST(ProjectPage, RevealAndOpenInXcodeHandTheFolderAndTheProjectOver) {
    Harness h;
    // An empty folder with this ending is enough for openInXcode to find a project.
    Files::createDirectories(h.project() + "/Todos.xcodeproj");
    auto store = h.open();
    auto recorder = std::make_shared<apptest::RecordingOpener>();
    // The opener is shared by the whole process, so the recorder takes the place of the one that
    // would really open things.
    UrlOpener::setCurrent(recorder);
    ProjectPageVM page(store.get());
    page.reveal("folder");
    page.openInXcode();
    EXPECT_TRUE(pump([&] { return recorder->opened.size() == 2; }));
    // Taken out before the assertions: a failing ASSERT leaves the test at once, and the recorder
    // would then stay in place for the tests after it.
    UrlOpener::setCurrent(nullptr);
    ASSERT_EQ(recorder->opened.size(), 2u);
    EXPECT_EQ(recorder->opened[0].toLocalFile().toStdString(), h.project());
    EXPECT_EQ(recorder->opened[1].toLocalFile().toStdString(), h.project() + "/Todos.xcodeproj");
}

TEST(ProjectPage, PickingASchemeStoresItAndRestartsOnlyARunThatIsGoing) {
    // A failed run counts as going, so it is restarted just like a ready one. Idle and stopped
    // runs only get the new scheme, and picking the current scheme touches the run not at all.
    struct Case {
        const char* why;
        Session::State state;
        std::string current, picked;
        bool setsScheme, restarts;
    } cases[] = {
        {"running", Session::State::ready, "App", "AppTests", true, true},
        {"failed", Session::State::failed, "App", "AppTests", true, true},
        {"idle", Session::State::idle, "App", "AppTests", true, false},
        {"stopped", Session::State::stopped, "App", "AppTests", true, false},
        {"the same one", Session::State::ready, "App", "App", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Harness h;
        Files::createDirectories(h.project());
        auto store = h.open();
        TaskVM& base = store->base();
        auto* runner = h.runners[base.folder()];
        ASSERT_NE(runner, nullptr);
        runner->schemeList = {"App", "AppTests"};
        runner->scheme = c.current;
        runner->state_ = c.state;
        // Drops what opening the project recorded, so that only the calls pickScheme causes are
        // counted.
        runner->calls.clear();
        ProjectPageVM page(store.get());
        EXPECT_EQ(page.schemes(), (QStringList{"App", "AppTests"}));
        page.pickScheme(QString::fromStdString(c.picked));
        EXPECT_EQ(store->settings().scheme, c.picked);  // stored even when the run had it already
        // Set in every row, also when the person picks the scheme already in use: the choice
        // itself is remembered, per folder.
        EXPECT_EQ(h.app.defaults["schemeUser:" + base.folder()], "true");
        EXPECT_EQ(runner->scheme, c.setsScheme ? c.picked : c.current);
        // A restart shows up as a stop and a start among the runner's calls; the rows expect both
        // or neither.
        bool stopped = std::count(runner->calls.begin(), runner->calls.end(), "stop") > 0;
        bool started = std::count(runner->calls.begin(), runner->calls.end(), "start") > 0;
        EXPECT_EQ(stopped, c.restarts);
        EXPECT_EQ(started, c.restarts);
    }
    // Nothing read yet: the row says so instead of offering a picker.
    Harness h;
    Files::createDirectories(h.project());
    auto store = h.open();
    ProjectPageVM page(store.get());
    EXPECT_TRUE(page.schemes().isEmpty());
    EXPECT_EQ(page.schemeText(), "Not read yet");
}

// The switch reaches every task's run at once, and a task made while it is on; it lives in memory
// only, so the settings file never changes for it.
TEST(ProjectPage, RebuildAutomaticallyReachesEveryTasksRun) {
    Harness h;
    h.makeRepository(h.project());
    auto store = h.open();
    store->base();
    ASSERT_TRUE(newTaskOn(*store, "One"));
    ASSERT_TRUE(newTaskOn(*store, "Two"));
    // The base task counts as well: base, "One" and "Two" make three.
    ASSERT_EQ(store->tasks().size(), 3u);
    const std::string file = h.project() + "/.pevra.json";
    const size_t writes = h.writesTo(file).size();
    ProjectPageVM page(store.get());
    // Each flip of the switch has to announce itself once, so turning it on and then off gives two
    // signals.
    QSignalSpy shown(&page, &ProjectPageVM::storeChanged);
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        page.setRebuildAutomatically(on);
        EXPECT_EQ(page.rebuildAutomatically(), on);
        for (TaskVM* t : store->tasks()) EXPECT_EQ(runnerOf(t).autoRebuild, on) << t->record().title;
    }
    EXPECT_EQ(shown.count(), 2);
    // Turned on again before "Three" exists, so that task's runner can only have got the value
    // when it was made.
    page.setRebuildAutomatically(true);
    TaskVM* later = newTaskOn(*store, "Three");
    ASSERT_TRUE(later);
    EXPECT_TRUE(runnerOf(later).autoRebuild);
    EXPECT_EQ(h.writesTo(file).size(), writes);
    ASSERT_TRUE(settle());
}

TEST(ProjectPage, TheConfirmationsStoreTheNameLeaveAndHandTheProjectOver) {
    for (bool deleting : {false, true}) {
        Harness h;
        Files::createDirectories(h.project());
        auto store = h.open();
        std::vector<std::string> steps;
        ProjectPageVM::Hooks hooks;
        // Notes the title at the moment the page is told to close. Finding "Renamed" there proves
        // the typed name was trimmed and stored before the page went away, without a commit call
        // from the test.
        hooks.closePage = [&] { steps.push_back("close page, title " + store->settings().title); };
        hooks.remove = [&](ProjectStore& p) { steps.push_back("remove " + p.folder()); };
        hooks.deleteAllData = [&](ProjectStore& p) { steps.push_back("delete " + p.folder()); };
        ProjectPageVM page(store.get(), nullptr, hooks);
        page.setTitle(" Renamed ");
        if (deleting)
            page.deleteData();
        else
            page.closeProject();
        // Comparing the whole list pins the order, page first and project second, and shows that
        // the other confirmation's hook was not called.
        EXPECT_EQ(steps, (std::vector<std::string>{"close page, title Renamed",
                                                   (deleting ? "delete " : "remove ") + h.project()}));
    }
}
