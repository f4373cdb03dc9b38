#pragma once
#include "shell/SettingsPage.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

namespace pevra {

class AppDefaults;

/// What the menus read of the app's model: the current project and task.
struct MenuState {
    bool hasProject = false;
    bool hasTask = false;
    bool settingsShown = false;
    bool agentBusy = false;
    bool shippable = false;
    bool merging = false;
    bool pushing = false;
    bool hasRemote = false;
    bool hasPullRequest = false;
    bool draftPRs = false;
    bool returnToScreen = false;
    QString baseBranch;  // of the current project
};

/// The app model's side of the menus. Until the model exists the table has none, and every
/// command that needs it is disabled.
class MenuModel {
public:
    virtual ~MenuModel() = default;
    virtual MenuState menuState() const = 0;
    virtual void showSettingsPage(const SettingsPage& page) = 0;
    virtual void newBlankTask() = 0;
    virtual void showNewProject() = 0;
    virtual void openProjectPanel() = 0;
    virtual void interruptAgent() = 0;
    virtual void selectTask(int offset) = 0;
    virtual void showChanges() = 0;
    virtual void merge() = 0;
    virtual void openPullRequest(bool draft) = 0;
    /// Nothing: the session's own choice of returning to the screen.
    virtual void rebuild(std::optional<bool> returnToScreen) = 0;
    virtual void relaunch() = 0;
    virtual void reloadNow() = 0;
    virtual void stopSession() = 0;
    virtual void cleanBuildFolder() = 0;
    virtual void showOnboarding() = 0;
};

/// The menu bar's commands: id, menu, title, shortcut (Qt's portable text), enabled, and what
/// triggering does. The QML menu bar and the window's shortcuts are built from `menus`; call
/// `refresh` when the model's state changes. Main thread.
class CommandTable : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList menus READ menus NOTIFY changed)
public:
    struct Item {
        QString id;
        QString menu;     // "Pevra", "File", "View", "Task", "Help"
        QString submenu;  // "Appearance" for its cases, else empty
        QString title;
        QString shortcut;
        bool enabled = true;
        bool separator = false;
    };

    explicit CommandTable(AppDefaults& defaults, QObject* parent = nullptr);

    /// Not owned; nullptr while there is no model.
    void setModel(MenuModel* model);
    Q_INVOKABLE void refresh();

    const std::vector<Item>& items() const { return items_; }
    const Item* find(const QString& id) const;
    /// Runs an enabled command; false for an unknown or disabled one.
    Q_INVOKABLE bool trigger(const QString& id);

    /// Per menu in order: {title, items: [{id, title, shortcut, enabled, separator, submenu}]}.
    QVariantList menus() const;

signals:
    void changed();

private:
    std::vector<Item> build() const;

    AppDefaults& defaults_;
    MenuModel* model_ = nullptr;
    std::vector<Item> items_;
};

}  // namespace pevra
