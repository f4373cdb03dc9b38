#pragma once
#include "tasks/TaskParts.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppDefaults;
class ProjectStore;
class Session;
class SessionRegistry;
class TaskVM;

/// The open projects in the sidebar's order and the selected one with its selected task. The list
/// and the selection are kept in the defaults, so the next launch opens them again. GUI thread.
class ProjectList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList all READ allQ NOTIFY projectsChanged)
    Q_PROPERTY(QString selectedProjectID READ selectedProjectText WRITE setSelectedProjectText NOTIFY selectedProjectIDChanged)
    Q_PROPERTY(QObject* project READ selectedProjectObject NOTIFY selectionChanged)
    Q_PROPERTY(QObject* task READ taskObject NOTIFY selectionChanged)

public:
    /// Every store opens on `registry` with `services`.
    ProjectList(AppDefaults& defaults, SessionRegistry& registry, TaskStoreServices services, QObject* parent = nullptr);
    ~ProjectList() override;

    const std::vector<ProjectStore*>& stores() const { return list_; }
    const std::optional<std::string>& selectedProjectID() const { return selected_; }
    ProjectStore* selectedProject() const;
    void setSelectedProjectID(const std::optional<std::string>& id);
    /// The selected project's selected task.
    TaskVM* task() const;
    /// Moves the selection `offset` open tasks on, around the end.
    void selectTask(int offset);
    /// The task whose run holds this very session, over all projects in order.
    TaskVM* taskOf(const std::shared_ptr<Session>& session) const;
    /// The open project at `folder` (links resolved), or the selected one when none is named.
    ProjectStore* projectAt(const std::optional<std::string>& folder) const;

    /// Opens the recent projects that still exist and selects as before.
    void restore();
    Q_INVOKABLE void openFolder(const QString& folder) { open(folder.toStdString()); }
    void open(const std::string& folder);
    void remove(ProjectStore& project);
    /// Closes every store (the model's end, while what they ask about still exists).
    void closeAll();
    void save();
    /// Asks the QML side for a folder; it answers through `projectPanelChose`.
    void askForFolder() { emit projectPanelRequested(); }
    /// The panel's answer; empty: cancelled. An Xcode project or workspace opens its folder.
    Q_INVOKABLE void projectPanelChose(const QUrl& url);
    /// The standard absolute form of a folder path: dots and a trailing slash gone, links kept.
    static std::string standardPath(const std::string& path);

signals:
    void projectsChanged();
    void selectedProjectIDChanged();
    void selectionChanged();
    /// The QML side shows its folder dialog and answers through `projectPanelChose`.
    void projectPanelRequested();

private:
    void restoreSelectedTask(ProjectStore& store);
    ProjectStore& addStore(const std::string& folder);
    QVariantList allQ() const;
    QString selectedProjectText() const { return QString::fromStdString(selected_.value_or("")); }
    void setSelectedProjectText(const QString& id);
    QObject* selectedProjectObject() const;
    QObject* taskObject() const;

    AppDefaults& defaults_;
    SessionRegistry& registry_;
    TaskStoreServices services_;
    std::vector<std::unique_ptr<ProjectStore>> owned_;
    std::vector<ProjectStore*> list_;
    std::optional<std::string> selected_;
};

}  // namespace pevra
