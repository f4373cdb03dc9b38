/*
 * Holds the app's menu commands as one flat list and carries them out by id. build() derives
 * titles and enabled flags from the model's current MenuState, refresh() swaps in a new list and
 * reports visible differences, and menus() groups the list for the views. trigger() refreshes
 * before it looks a command up, then acts through the defaults, the command bus, a shell service
 * or the model. Ids are the link between the halves: a new entry in build() also needs a branch in
 * trigger().
 */
#include "shell/CommandTable.h"

#include "shell/AppDefaults.h"
#include "shell/AppPaths.h"
#include "Theme/Appearance.h"
#include "shell/Links.h"
#include "shell/PevraCommand.h"
#include "shell/Updater.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace pevra {

CommandTable::CommandTable(AppDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    // Filled directly instead of through refresh(), which would emit changed() while nothing can
    // be connected yet.
    items_ = build();
}

void CommandTable::setModel(MenuModel* model) {
    model_ = model;
    refresh();
}

void CommandTable::refresh() {
    auto items = build();
    // Only the id, title and enabled flag are compared, because build() gives an id the same menu,
    // shortcut and submenu every time. Passing both ends lets lists of different length compare as
    // unequal instead of reading past the shorter one.
    const bool same = std::equal(items.begin(), items.end(), items_.begin(), items_.end(), [](auto& a, auto& b) {
        return a.id == b.id && a.title == b.title && a.enabled == b.enabled;
    });
    // Replaced before the signal, so a listener that calls menus() reads the new list. Pointers
    // returned earlier by find() are no longer valid after this.
    items_ = std::move(items);
    if (!same) emit changed();
}

std::vector<CommandTable::Item> CommandTable::build() const {
    // Without a model the default state is used, and m and task are false, which disables the
    // entries that depend on them.
    const MenuState s = model_ ? model_->menuState() : MenuState{};
    const bool m = model_ != nullptr;
    const bool task = m && s.hasTask;
    // Used in the merge title: a project based on "develop" gives "Merge into develop", while no
    // project or an empty branch name gives "main".
    const QString base = s.hasProject && !s.baseBranch.isEmpty() ? s.baseBranch : "main";
    std::vector<Item> items = {
        {"settings", "Pevra", {}, "Settings…", "Ctrl+,", m},
        {"checkForUpdates", "Pevra", {}, "Check for Updates…", {}, true},
        {{}, "Pevra", {}, {}, {}, true, true},
        {"quit", "Pevra", {}, "Quit Pevra", "Ctrl+Q", true},

        {"newTask", "File", {}, "New Task", "Ctrl+N", m},
        {"newProject", "File", {}, "New Project…", "Ctrl+Shift+N", m},
        {"openProject", "File", {}, "Open Project…", "Ctrl+O", m},
        {{}, "File", {}, {}, {}, true, true},
        {"projectSettings", "File", {}, "Project Settings…", "Ctrl+Shift+,", m && s.hasProject},

        {"toggleFiles", "View", {}, "Toggle Files", "Ctrl+0", task},
        {"toggleConsole", "View", {}, "Toggle Console", "Ctrl+Shift+Y", task},
        {"toggleSidebar", "View", {}, "Toggle Sidebar", "Ctrl+Alt+S", true},
    };
    // Added here, between the View entries and the Task ones, because menus() starts a new menu
    // whenever the name changes; placed at the end, they would open a second View menu. The id
    // carries the name, which trigger() cuts out again.
    for (const QString& name : Appearance::allCases())
        items.push_back({"appearance." + name, "View", "Appearance", name, {}, true});
    // Kept apart so the appearance entries can go in before it. A pull request needs a task that
    // is shippable, a remote, no existing pull request and no push under way; a merge needs a
    // shippable task and no merge under way.
    const std::vector<Item> taskItems = {
        {"focusMessage", "Task", {}, "Focus Message", "Ctrl+J", task},
        {"stopAgent", "Task", {}, "Stop Agent", "Ctrl+Shift+.", task && s.agentBusy},
        {{}, "Task", {}, {}, {}, true, true},
        // Desktops keep Ctrl+Alt+arrows for switching workspaces.
        {"previousTask", "Task", {}, "Previous Task", "Ctrl+PgUp", task},
        {"nextTask", "Task", {}, "Next Task", "Ctrl+PgDown", task},
        {"changes", "Task", {}, "Changes…", "Ctrl+D", task},
        {"merge", "Task", {}, "Merge into " + base, "Ctrl+Shift+M", task && s.shippable && !s.merging},
        {"pullRequest", "Task", {}, s.hasProject && s.draftPRs ? "Open Draft Pull Request" : "Open Pull Request",
         "Ctrl+Shift+P", task && s.shippable && s.hasRemote && !s.hasPullRequest && !s.pushing},
        {{}, "Task", {}, {}, {}, true, true},
        {"saveScreenshot", "Task", {}, "Save Screenshot", "Ctrl+Shift+S", task},
        {"selectView", "Task", {}, "Select a View", "Ctrl+Shift+C", task},
        {{}, "Task", {}, {}, {}, true, true},
        {"rebuild", "Task", {}, "Rebuild", "Ctrl+B", task},
        {"rebuildAlternate", "Task", {},
         task && s.returnToScreen ? "Rebuild on the First Screen" : "Rebuild and Return to This Screen", "Ctrl+Alt+B",
         task},
        {"relaunch", "Task", {}, "Relaunch App", "Ctrl+L", task},
        {"reloadNow", "Task", {}, "Reload Now", "Ctrl+K", task},
        {{}, "Task", {}, {}, {}, true, true},
        {"stopSession", "Task", {}, "Stop Session", "Ctrl+.", task},
        {"cleanBuildFolder", "Task", {}, "Clean Build Folder", "Ctrl+Shift+K", task},

        {"welcome", "Help", {}, "Welcome to Pevra…", {}, m},
        {"agentRules", "Help", {}, "Agent Rules Reference", {}, true},
    };
    items.insert(items.end(), taskItems.begin(), taskItems.end());
    return items;
}

const CommandTable::Item* CommandTable::find(const QString& id) const {
    for (const auto& item : items_)
        if (!item.separator && item.id == id) return &item;
    return nullptr;
}

bool CommandTable::trigger(const QString& id) {
    // The state may have changed since the menus were drawn, so the enabled flag is worked out
    // afresh. A shortcut pressed after the agent has stopped, for example, finds "stopAgent"
    // disabled and returns false.
    refresh();
    const Item* item = find(id);
    if (!item || !item->enabled) return false;
    const MenuState s = model_ ? model_->menuState() : MenuState{};
    if (id.startsWith("appearance.")) {
        // Through the mirror, so the file is written off the GUI thread; the shell applies it.
        if (auto choice = Appearance::fromRaw(id.mid(int(qstrlen("appearance.")))))
            defaults_.set(Appearance::defaultsKey, Appearance::rawValue(*choice).toStdString());
    } else if (id == "checkForUpdates") {
        Updater::shared().check();
    } else if (id == "quit") {
        QCoreApplication::quit();
    } else if (id == "toggleSidebar") {
        defaults_.toggle("sidebarPinned");
    } else if (id == "agentRules") {
        Links::openFile(QString::fromStdString(AppPaths::docsPath("agent-rules.md")));
    } else if (id == "toggleFiles") {
        CommandBus::shared().post(PevraCommand::files);
    } else if (id == "toggleConsole") {
        CommandBus::shared().post(PevraCommand::console);
    } else if (id == "focusMessage") {
        CommandBus::shared().post(PevraCommand::composer);
    } else if (id == "saveScreenshot") {
        CommandBus::shared().post(PevraCommand::screenshot);
    } else if (id == "selectView") {
        // Commands above this point work without touching the model; those below call it directly,
        // using the state read after the refresh.
        CommandBus::shared().post(PevraCommand::pick);
    } else if (model_) {
        auto& model = *model_;
        if (id == "settings") {
            // Settings that are already open stay on the page they show.
            if (!s.settingsShown) model.showSettingsPage(SettingsPage::of(SettingsPage::Kind::general));
        } else if (id == "projectSettings") {
            model.showSettingsPage(SettingsPage::project(SettingsPage::Tab::general));
        } else if (id == "newTask") {
            // The entry is enabled by the model alone, so the project is checked here; without one
            // the command does nothing.
            if (s.hasProject) model.newBlankTask();
        } else if (id == "newProject") {
            model.showNewProject();
        } else if (id == "openProject") {
            model.openProjectPanel();
        } else if (id == "stopAgent") {
            model.interruptAgent();
        } else if (id == "previousTask" || id == "nextTask") {
            model.selectTask(id == "nextTask" ? 1 : -1);
        } else if (id == "changes") {
            model.showChanges();
        } else if (id == "merge") {
            model.merge();
        } else if (id == "pullRequest") {
            model.openPullRequest(s.draftPRs);
        } else if (id == "rebuild") {
            model.rebuild(std::nullopt);
        } else if (id == "rebuildAlternate") {
            // Asks for the opposite of the current setting, matching the title from build(): with
            // returnToScreen true the entry reads "Rebuild on the First Screen" and passes false.
            // Plain "rebuild" passes no choice at all.
            model.rebuild(!s.returnToScreen);
        } else if (id == "relaunch") {
            model.relaunch();
        } else if (id == "reloadNow") {
            model.reloadNow();
        } else if (id == "stopSession") {
            model.stopSession();
        } else if (id == "cleanBuildFolder") {
            model.cleanBuildFolder();
        } else if (id == "welcome") {
            model.showOnboarding();
        }
    }
    // Means the command was known and enabled, not that it had an effect; a model call reports
    // nothing back.
    return true;
}

QVariantList CommandTable::menus() const {
    QVariantList menus;
    QString current;
    QVariantList entries;
    auto flush = [&] {
        // The first change of menu comes before any entry is collected, and the empty name keeps a
        // blank menu out.
        if (!current.isEmpty()) menus.append(QVariantMap{{"title", current}, {"items", entries}});
        entries.clear();
    };
    for (const auto& item : items_) {
        // Entries of one menu have to be adjacent in items_. A run of Pevra, Pevra, File gives two
        // menus, with the first closed when File appears.
        if (item.menu != current) {
            flush();
            current = item.menu;
        }
        entries.append(QVariantMap{{"id", item.id},
                                   {"title", item.title},
                                   {"shortcut", item.shortcut},
                                   {"enabled", item.enabled},
                                   {"separator", item.separator},
                                   {"submenu", item.submenu}});
    }
    // No later name change closes the last menu, so it is added here.
    flush();
    return menus;
}

}  // namespace pevra
