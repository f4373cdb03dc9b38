/*
 * Checks the menu command table from both ends: what it shows for a given MenuState, and what a
 * triggered command does. FakeModel supplies the state and records calls as short strings, and the
 * Menus fixture puts a table on top of defaults kept in a temporary home. Tests change the state,
 * refresh and read titles and enabled flags, or trigger an id and read the recorded calls, the
 * commands posted on the bus or the stored defaults. Further tests cover the equality of settings
 * pages, the update notice and the notice about an expired GitHub sign-in.
 */
#include "shell/AppDefaults.h"
#include "shell/AppShell.h"
#include "Theme/Appearance.h"
#include "Theme/Theme.h"
#include "platform/Defaults.h"
#include "shell/CommandTable.h"
#include "shell/GitHubNotice.h"
#include "shell/PevraCommand.h"
#include "TestKit.h"
#include "shell/Updater.h"
#include "FakeGitHub.h"
#include "PrivateKeyring.h"
#include "git/GitHub.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

using namespace pevra;

namespace {

// Stands in for the model behind the menus. menuState returns a copy of `state`, so a test edits
// the field and the next reader gets the new values; `calls` keeps the commands in the order they
// arrive.
struct FakeModel : MenuModel {
    MenuState state;
    std::vector<std::string> calls;
    MenuState menuState() const override { return state; }
    void showSettingsPage(const SettingsPage& page) override {
        // Whole pages are compared, not just their kinds, so a project page on an unexpected tab
        // is recorded as "settings other" and fails a test that expects a named one.
        if (page == SettingsPage::of(SettingsPage::Kind::general)) calls.push_back("settings general");
        else if (page == SettingsPage::project(SettingsPage::Tab::general)) calls.push_back("settings project general");
        else if (page == SettingsPage::project(SettingsPage::Tab::github)) calls.push_back("settings project github");
        else calls.push_back("settings other");
    }
    void newBlankTask() override { calls.push_back("newBlankTask"); }
    void showNewProject() override { calls.push_back("showNewProject"); }
    void openProjectPanel() override { calls.push_back("openProjectPanel"); }
    void interruptAgent() override { calls.push_back("interruptAgent"); }
    // The offset goes into the text, so that previousTask (-1) and nextTask (1) can be told apart.
    void selectTask(int offset) override { calls.push_back("selectTask " + std::to_string(offset)); }
    void showChanges() override { calls.push_back("showChanges"); }
    void merge() override { calls.push_back("merge"); }
    void openPullRequest(bool draft) override { calls.push_back(draft ? "openPR draft" : "openPR"); }
    // No value is a plain rebuild, true asks to return to the current screen and false to start on
    // the first one. The order of the tests matters: *r may be read only once !r is ruled out.
    void rebuild(std::optional<bool> r) override {
        calls.push_back(!r ? "rebuild" : *r ? "rebuild return" : "rebuild first");
    }
    void relaunch() override { calls.push_back("relaunch"); }
    void reloadNow() override { calls.push_back("reloadNow"); }
    void stopSession() override { calls.push_back("stopSession"); }
    void cleanBuildFolder() override { calls.push_back("cleanBuildFolder"); }
    void showOnboarding() override { calls.push_back("showOnboarding"); }
};

// The table is built on *defaults, so it is declared after it and destroyed before it. Tests that
// need a model hand it over with setModel; until then the table has none.
struct Menus : ::testing::Test {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    std::unique_ptr<AppDefaults> defaults;
    std::unique_ptr<CommandTable> table;
    FakeModel model;
    void SetUp() override {
        // HOME is changed before AppDefaults is made, so that what it looks up there lands in the
        // temporary folder.
        env.set("HOME", home.path());
        defaults = std::make_unique<AppDefaults>("dev.pevra.MenusTest");
        // Registered values answer for keys that nothing has stored yet; the sidebar check further
        // down counts on sidebarPinned being true at the start.
        defaults->registerDefaults(AppDefaults::appDefaults());
        table = std::make_unique<CommandTable>(*defaults);
    }
    // Both helpers use the result of find directly, so the id has to be one the table holds.
    std::string title(const char* id) { return table->find(id)->title.toStdString(); }
    bool enabled(const char* id) { return table->find(id)->enabled; }
};

// Commands that are off without a project and task, and all on as soon as hasProject and hasTask
// are set. stopAgent, merge and pullRequest are not listed because they depend on more than that.
const char* const taskCommands[] = {"toggleFiles", "toggleConsole", "focusMessage", "previousTask", "nextTask",
                                    "changes", "saveScreenshot", "selectView", "rebuild", "rebuildAlternate",
                                    "relaunch", "reloadNow", "stopSession", "cleanBuildFolder"};

}  // namespace

TEST_F(Menus, EveryCommandHasItsPlaceTitleAndLinuxShortcut) {
    // These are the titles of a table without a model. Those of merge, pullRequest and
    // rebuildAlternate change with the state, as later tests show.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"settings", {"Settings…", "Ctrl+,"}},
        {"checkForUpdates", {"Check for Updates…", ""}},
        {"quit", {"Quit Pevra", "Ctrl+Q"}},
        {"newTask", {"New Task", "Ctrl+N"}},
        {"newProject", {"New Project…", "Ctrl+Shift+N"}},
        {"openProject", {"Open Project…", "Ctrl+O"}},
        {"projectSettings", {"Project Settings…", "Ctrl+Shift+,"}},
        {"toggleFiles", {"Toggle Files", "Ctrl+0"}},
        {"toggleConsole", {"Toggle Console", "Ctrl+Shift+Y"}},
        {"toggleSidebar", {"Toggle Sidebar", "Ctrl+Alt+S"}},
        {"focusMessage", {"Focus Message", "Ctrl+J"}},
        {"stopAgent", {"Stop Agent", "Ctrl+Shift+."}},
        {"previousTask", {"Previous Task", "Ctrl+PgUp"}},
        {"nextTask", {"Next Task", "Ctrl+PgDown"}},
        {"changes", {"Changes…", "Ctrl+D"}},
        {"merge", {"Merge into main", "Ctrl+Shift+M"}},
        {"pullRequest", {"Open Pull Request", "Ctrl+Shift+P"}},
        {"saveScreenshot", {"Save Screenshot", "Ctrl+Shift+S"}},
        {"selectView", {"Select a View", "Ctrl+Shift+C"}},
        {"rebuild", {"Rebuild", "Ctrl+B"}},
        {"rebuildAlternate", {"Rebuild and Return to This Screen", "Ctrl+Alt+B"}},
        {"relaunch", {"Relaunch App", "Ctrl+L"}},
        {"reloadNow", {"Reload Now", "Ctrl+K"}},
        {"stopSession", {"Stop Session", "Ctrl+."}},
        {"cleanBuildFolder", {"Clean Build Folder", "Ctrl+Shift+K"}},
        {"welcome", {"Welcome to Pevra…", ""}},
        {"agentRules", {"Agent Rules Reference", ""}},
        {"appearance.System", {"System", ""}},
        {"appearance.Light", {"Light", ""}},
        {"appearance.Dark", {"Dark", ""}},
    };
    std::vector<std::string> seen;
    QStringList menus;
    for (const auto& item : table->items()) {
        // Menus are gathered in the order they first appear, before separators are skipped, so the
        // comparison below fixes their order as well as their names.
        if (!menus.contains(item.menu)) menus << item.menu;
        if (item.separator) continue;
        seen.push_back(item.id.toStdString());
        auto it = expected.find(item.id.toStdString());
        // This has to stop the test, because the next lines read through the iterator. It catches
        // a command nobody expected; the count after the loop catches an expected one that is
        // missing.
        ASSERT_NE(it, expected.end()) << item.id.toStdString();
        EXPECT_EQ(item.title.toStdString(), it->second.first);
        EXPECT_EQ(item.shortcut.toStdString(), it->second.second) << item.id.toStdString();
    }
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(menus, QStringList({"Pevra", "File", "View", "Task", "Help"}));
    // No two commands share keys.
    std::map<QString, QString> keys;
    for (const auto& item : table->items()) {
        if (!item.shortcut.isEmpty()) {
            // emplace does not replace an existing key and returns false in `second`, so the later
            // of two commands with the same shortcut fails here. Commands without a shortcut are
            // left out, since their empty strings would collide.
            EXPECT_TRUE(keys.emplace(item.shortcut, item.id).second) << item.shortcut.toStdString();
        }
    }
}

TEST_F(Menus, WithNoProjectTheTaskCommandsAreOffAndNewTaskDoesNothing) {
    // The first round has no model, the second a model whose state is still at its defaults. Task
    // commands are off in both; only the commands in the last inner loop differ between the
    // rounds.
    for (bool withModel : {false, true}) {
        table->setModel(withModel ? &model : nullptr);
        for (const char* id : taskCommands) EXPECT_FALSE(enabled(id)) << id;
        for (const char* id : {"stopAgent", "merge", "pullRequest", "projectSettings"}) EXPECT_FALSE(enabled(id)) << id;
        for (const char* id : {"quit", "checkForUpdates", "toggleSidebar", "agentRules", "appearance.Dark"})
            EXPECT_TRUE(enabled(id)) << id;
        EXPECT_EQ(title("merge"), "Merge into main");
        EXPECT_EQ(title("pullRequest"), "Open Pull Request");
        EXPECT_EQ(title("rebuildAlternate"), "Rebuild and Return to This Screen");
        // The model's own commands wait for the model.
        for (const char* id : {"settings", "newTask", "newProject", "openProject", "welcome"})
            EXPECT_EQ(enabled(id), withModel) << id;
    }
    // The loop leaves the model set, so newTask is enabled and trigger returns true, yet without a
    // project nothing reaches the model. A disabled command and an unknown id both return false.
    EXPECT_TRUE(table->trigger("newTask"));
    EXPECT_FALSE(table->trigger("rebuild"));
    EXPECT_FALSE(table->trigger("noSuchCommand"));
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(Menus, StatesOfTheCurrentTaskDecideTitlesAndEnabledCommands) {
    table->setModel(&model);
    // The spy is made after setModel, so a notice sent by that call cannot enter the counts below.
    QSignalSpy changed(table.get(), &CommandTable::changed);
    // A reference into the fake: writing to `s` changes what menuState returns, and refresh then
    // brings titles and enabled flags up to date.
    auto& s = model.state;
    s.hasProject = s.hasTask = true;
    s.baseBranch = "develop";
    table->refresh();
    EXPECT_EQ(changed.count(), 1);
    table->refresh();  // nothing new: no notice
    EXPECT_EQ(changed.count(), 1);
    for (const char* id : taskCommands) EXPECT_TRUE(enabled(id)) << id;
    EXPECT_EQ(title("merge"), "Merge into develop");
    EXPECT_FALSE(enabled("stopAgent"));
    EXPECT_FALSE(enabled("merge"));  // not shippable

    struct Case {
        std::function<void(MenuState&)> set;
        bool merge, pullRequest;
    };
    // merge needs a shippable task and no merge under way. pullRequest needs a shippable task, a
    // remote, no existing pull request and no push under way. In the last row a running merge
    // turns off merge but leaves pullRequest on.
    const Case cases[] = {
        {[](MenuState& s) { s.shippable = true; }, true, false},  // no remote
        {[](MenuState& s) { s.shippable = s.hasRemote = true; }, true, true},
        {[](MenuState& s) { s.shippable = s.hasRemote = s.hasPullRequest = true; }, true, false},
        {[](MenuState& s) { s.shippable = s.hasRemote = s.pushing = true; }, true, false},
        {[](MenuState& s) { s.shippable = s.hasRemote = s.merging = true; }, false, true},
    };
    for (const auto& c : cases) {
        MenuState fresh;
        // Each case starts from a new state with only project and task set, so no flag carries
        // over from the row before.
        fresh.hasProject = fresh.hasTask = true;
        c.set(fresh);
        s = fresh;
        table->refresh();
        EXPECT_EQ(enabled("merge"), c.merge);
        EXPECT_EQ(enabled("pullRequest"), c.pullRequest);
    }
    // `s` still holds the last case, so these flags are added to a shippable task with a remote
    // and a merge under way.
    s.agentBusy = true;
    s.draftPRs = true;
    s.returnToScreen = true;
    table->refresh();
    EXPECT_TRUE(enabled("stopAgent"));
    EXPECT_EQ(title("pullRequest"), "Open Draft Pull Request");
    EXPECT_EQ(title("rebuildAlternate"), "Rebuild on the First Screen");
}

TEST_F(Menus, CommandsCallTheModelOrPostToTheViews) {
    table->setModel(&model);
    auto& s = model.state;
    // The state is filled in after setModel and without a refresh, and the commands still run:
    // trigger goes by what the model says at that moment.
    s.hasProject = s.hasTask = s.shippable = s.hasRemote = s.agentBusy = true;
    s.draftPRs = true;
    // The spy listens from here on, before the model commands run. As the list of posted names is
    // compared in full further down, it also shows that those commands posted nothing.
    QSignalSpy posted(&CommandBus::shared(), &CommandBus::posted);
    struct Case {
        const char* id;
        const char* call;  // nullptr: posts a command instead
    };
    const Case cases[] = {
        {"settings", "settings general"},
        {"projectSettings", "settings project general"},
        {"newTask", "newBlankTask"},
        {"newProject", "showNewProject"},
        {"openProject", "openProjectPanel"},
        {"stopAgent", "interruptAgent"},
        {"previousTask", "selectTask -1"},
        {"nextTask", "selectTask 1"},
        {"changes", "showChanges"},
        {"merge", "merge"},
        {"pullRequest", "openPR draft"},
        {"rebuild", "rebuild"},
        {"rebuildAlternate", "rebuild return"},  // the opposite of the runner's choice (off)
        {"relaunch", "relaunch"},
        {"reloadNow", "reloadNow"},
        {"stopSession", "stopSession"},
        {"cleanBuildFolder", "cleanBuildFolder"},
        {"welcome", "showOnboarding"},
    };
    for (const auto& c : cases) {
        model.calls.clear();
        EXPECT_TRUE(table->trigger(c.id)) << c.id;
        // The whole list is compared, so a command that calls the model twice, or calls something
        // else as well, fails too.
        EXPECT_EQ(model.calls, std::vector<std::string>{c.call}) << c.id;
    }
    // With the runner set to return to the screen, the alternate rebuild passes false, where it
    // passed true in the table above.
    s.returnToScreen = true;
    model.calls.clear();
    table->trigger("rebuildAlternate");
    EXPECT_EQ(model.calls, std::vector<std::string>{"rebuild first"});
    // "Settings…" leaves a page that is shown as it is.
    s.settingsShown = true;
    model.calls.clear();
    table->trigger("settings");
    EXPECT_TRUE(model.calls.empty());

    // These ids are not the names that travel on the bus: toggleFiles posts "files", focusMessage
    // posts "composer" and selectView posts "pick".
    for (const char* id : {"toggleFiles", "toggleConsole", "focusMessage", "saveScreenshot", "selectView"})
        table->trigger(id);
    QStringList sent;
    for (const auto& args : posted) sent << args.at(0).toString();
    EXPECT_EQ(sent, QStringList({"files", "console", "composer", "screenshot", "pick"}));

    // toggleSidebar flips a stored setting, so two triggers go from true to false and back to
    // true.
    EXPECT_TRUE(defaults->boolean("sidebarPinned"));
    table->trigger("toggleSidebar");
    EXPECT_FALSE(defaults->boolean("sidebarPinned"));
    table->trigger("toggleSidebar");
    EXPECT_TRUE(defaults->boolean("sidebarPinned"));
}

TEST_F(Menus, AppearanceChoicesAreStoredAndAppliedByTheShell) {
    // The shell has a command table of its own, and that one is triggered here. It works on the
    // fixture's defaults, which is why the choice can be read back from them.
    AppShell shell(*defaults, false);
    for (const char* choice : {"Dark", "Light", "System"}) {
        EXPECT_TRUE(shell.commands().trigger(QString("appearance.") + choice));
        EXPECT_EQ(defaults->string("appearance"), choice);
        EXPECT_EQ(Appearance::rawValue(Theme::shared().appearance()), choice);
    }
    // Stored values may still be on their way out. Waiting for them lets the second Defaults
    // object, opened under the same name, read the last choice, "System".
    defaults->waitForWrites();
    EXPECT_EQ(Defaults("dev.pevra.MenusTest").string("appearance"), "System");
}

TEST(SettingsPage, ProjectPagesDifferByTabOthersOnlyByKind) {
    using P = SettingsPage;
    EXPECT_EQ(P::project(P::Tab::github), P::project(P::Tab::github));
    EXPECT_NE(P::project(P::Tab::github), P::project(P::Tab::general));
    EXPECT_NE(P::project(P::Tab::general), P::of(P::Kind::general));
    // For a kind other than project the tab is ignored, so signing and github give equal pages.
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((P{P::Kind::agents, P::Tab::signing}), (P{P::Kind::agents, P::Tab::github}));
}

TEST(Updater, NeverStartsAndSaysWhereUpdatesComeFrom) {
    auto& updater = Updater::shared();
    std::vector<Toast> shown;
    auto keep = updater.show;
    updater.show = [&](Toast t) { shown.push_back(std::move(t)); };
    // start and check together may give one toast only, and start leaves the updater disabled.
    updater.start();
    EXPECT_FALSE(updater.enabled());
    updater.check();
    ASSERT_EQ(shown.size(), 1u);
    // The replaced callback refers to the local `shown`, so it must not stay on the shared updater
    // after this test.
    updater.show = keep;

    // Without version details the notice speaks of a development build. With the pair 1.4 and 212
    // it points to the package and carries no subtitle.
    const Toast dev = Updater::notice({});
    EXPECT_EQ(dev.title, "Updates work in the installed app");
    EXPECT_EQ(dev.subtitle, QString("This is a development build"));
    EXPECT_EQ(dev.icon, "arrow.down.circle");
    EXPECT_EQ(dev.duration, 2.6);
    const Toast packaged = Updater::notice({"1.4", "212"});
    EXPECT_EQ(packaged.title, "Updates come with the package you installed");
    EXPECT_FALSE(packaged.subtitle);
}

// At launch, a stored sign-in GitHub no longer takes is told, and a click on the notice opens the
// project settings' GitHub tab; a good sign-in, or none, says nothing.
TEST(LaunchNotice, AnExpiredGitHubSignInSaysSoAndItsClickOpensTheGitHubTab) {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    env.set("HOME", home.path());
    std::string why;
    // The test must not go on without the private keyring, because the calls below store and
    // remove a GitHub sign-in.
    ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
    gittest::FakeGitHub server;
    server.configureClient();
    // Begins signed out: having no token at all does not count as an expired sign-in, only a token
    // that the server turns down does.
    GitHub::disconnect();
    EXPECT_FALSE(GitHubNotice::signInExpired());
    GitHub::setToken(server.validToken);
    EXPECT_FALSE(GitHubNotice::signInExpired());
    GitHub::setToken("revoked");
    EXPECT_TRUE(GitHubNotice::signInExpired());
    GitHub::disconnect();

    FakeModel model;
    // The model is handed over as a function that may return null. The action must cope with that,
    // as the last line of this test checks.
    const Toast t = GitHubNotice::expired([&] { return &model; });
    EXPECT_EQ(t.title, "GitHub sign-in has expired");
    EXPECT_EQ(t.subtitle, QString("Reconnect in project settings"));
    EXPECT_EQ(t.icon, "link");
    EXPECT_EQ(t.tint, "review");
    EXPECT_EQ(t.duration, 6);
    ASSERT_TRUE(t.action);
    t.action();
    EXPECT_EQ(model.calls, std::vector<std::string>{"settings project github"});
    GitHubNotice::expired([]() -> MenuModel* { return nullptr; }).action();  // the window is gone: nothing
}
