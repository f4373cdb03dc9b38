#pragma once
#include <QObject>
#include <QVariantList>

#include <vector>

namespace pevra {

class TaskVM;

/// The sidebar's groups of a project's tasks: those being worked on, those done (latest merge
/// first) and how many run. They regroup whenever the list or the project's version changes.
class SidebarGroups : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList workingTasks READ workingList NOTIFY groupsChanged)
    Q_PROPERTY(QVariantList doneTasks READ doneList NOTIFY groupsChanged)
    Q_PROPERTY(int running READ running NOTIFY groupsChanged)

public:
    /// `tasks` is the store's list, read at each question.
    explicit SidebarGroups(const std::vector<TaskVM*>& tasks, QObject* parent = nullptr)
        : QObject(parent), tasks_(tasks) {}

    std::vector<TaskVM*> working() const;
    std::vector<TaskVM*> done() const;
    int running() const;

signals:
    void groupsChanged();

private:
    QVariantList workingList() const;
    QVariantList doneList() const;

    const std::vector<TaskVM*>& tasks_;
};

}  // namespace pevra
