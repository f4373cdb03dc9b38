#pragma once
#include "window/ContentDecision.h"
#include "window/FileViewerPanel.h"
#include "window/WindowSettings.h"

#include <QObject>
#include <QHash>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <memory>

namespace pevra {

class AppModel;
class ProjectIcons;
class ProjectStore;
class TaskVM;

/// The project window's view of the app model: what the content area and the panels show
/// (decided afresh on every change of the model, its projects and their selections), the
/// switcher's rows, and the sidebar's and panels' single calls back into the model. The file
/// viewer panel's viewer and the settings screen's view models are parts of their own. Main thread.
class WindowState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /// "settings", "home", "welcome", or "" while the deck's task shows.
    Q_PROPERTY(QString upper READ upper NOTIFY changed)
    /// The selected project (a ProjectStore) and its folder, title and the number open.
    Q_PROPERTY(QObject* project READ projectObject NOTIFY projectChanged)
    Q_PROPERTY(QString projectFolder READ projectFolder NOTIFY changed)
    Q_PROPERTY(QString projectTitle READ projectTitle NOTIFY changed)
    Q_PROPERTY(int projectCount READ projectCount NOTIFY changed)
    /// The selected task and the one the deck shows in front (none while settings cover it).
    Q_PROPERTY(QObject* task READ taskObject NOTIFY changed)
    Q_PROPERTY(QObject* deckTask READ deckTaskObject NOTIFY changed)
    Q_PROPERTY(QString selectedTaskId READ selectedTaskId NOTIFY changed)
    Q_PROPERTY(QString baseTaskId READ baseTaskId NOTIFY changed)
    Q_PROPERTY(bool changesPanel READ changesPanel NOTIFY changed)
    Q_PROPERTY(bool newProjectPanel READ newProjectPanel NOTIFY changed)
    Q_PROPERTY(bool fileViewerPanel READ fileViewerPanel NOTIFY changed)
    /// The file viewer panel's viewer and the panel's state.
    Q_PROPERTY(QObject* viewerPanel READ viewerPanel CONSTANT)
    /// The switcher popover: [{folder, title, detail, current, icon}] in the model's order.
    Q_PROPERTY(QVariantList switcherRows READ switcherRows NOTIFY changed)
    /// The selected project's app icon as the "projecticon" provider's URL; empty while the
    /// engine has no such provider or the project no icon yet.
    Q_PROPERTY(QString projectIcon READ projectIcon NOTIFY changed)
    /// Whether the selected project lies in a git repository.
    Q_PROPERTY(bool inRepository READ inRepository NOTIFY changed)
    /// The settings screen's view models.
    Q_PROPERTY(QObject* settings READ settings CONSTANT)

public:
    explicit WindowState(QObject* parent = nullptr);
    ~WindowState() override;

    void classBegin() override {}
    /// Made by QML: its engine is known now, with the icon provider it may carry.
    void componentComplete() override { refresh(); }

    QObject* modelObject() const;
    void setModelObject(QObject* model);
    void setModel(AppModel* model);

    const ContentDecision& decision() const { return decision_; }
    QString upper() const;
    ProjectStore* project() const;
    QObject* projectObject() const;
    QString projectFolder() const;
    QString projectTitle() const;
    int projectCount() const;
    TaskVM* task() const;
    QObject* taskObject() const;
    QObject* deckTaskObject() const;
    QString selectedTaskId() const;
    QString baseTaskId() const;
    bool changesPanel() const { return decision_.changesPanel; }
    bool newProjectPanel() const { return decision_.newProjectPanel; }
    bool fileViewerPanel() const { return decision_.fileViewerPanel; }
    FileViewerPanel* viewerPanel() { return &viewerPanel_; }
    QVariantList switcherRows() const;
    QString projectIcon() const;
    bool inRepository() const;
    WindowSettings* settings() { return &settings_; }

    /// A switcher row: selects that project (the current one too) and saves the selection.
    Q_INVOKABLE void selectProject(const QString& folder);
    /// A task row; an unknown id does nothing.
    Q_INVOKABLE void selectTask(const QString& id);
    /// The checkout row: the project's base task.
    Q_INVOKABLE void selectCheckout();
    /// The sidebar's New task: a blank task in the selected project.
    Q_INVOKABLE void newTask();
    /// The footer's simulators menu: every idle simulator of the app's shut down now, with a toast.
    Q_INVOKABLE void shutDownIdleSimulators();
    /// The gear: the project's settings on its general tab, or closes any settings page.
    Q_INVOKABLE void toggleProjectSettings();
    /// The panels' bindings: closing writes false (the file viewer clears its file, not its line).
    Q_INVOKABLE void closeChanges();
    Q_INVOKABLE void closeNewProject();
    Q_INVOKABLE void closeFileViewer();
    /// The welcome screen's other two ways in: the new-project sheet and the Open panel.
    Q_INVOKABLE void showNewProject();
    Q_INVOKABLE void openProjectPanel();
    /// The welcome screen made a project: open it, start its first task with `prompt`, and say so.
    Q_INVOKABLE void openCreated(const QString& folder, const QString& name, const QString& prompt);

signals:
    void modelChanged();
    void changed();
    /// Only when another project (or none) is selected.
    void projectChanged();

private:
    void watchModel();
    void watchStores();
    void refresh();
    ProjectIcons* iconProvider() const;
    void feedIcons();
    QString iconSource(const ProjectStore& project) const;

    QPointer<AppModel> model_;
    std::vector<QMetaObject::Connection> storeConnections_;
    ContentDecision decision_;
    QPointer<ProjectStore> lastProject_;
    /// The icon each project last handed to the provider, by folder (its cache key).
    QHash<QString, qint64> fedIcons_;
    FileViewerPanel viewerPanel_;
    WindowSettings settings_;
};

/// The decision's input read from the live model.
ContentInput contentInput(const AppModel& model);

}  // namespace pevra
