#pragma once
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>

#include <vector>

namespace pevra {

class AppModel;
class ProjectStore;
class TaskPaneVM;
class TaskVM;

/// Whether a task card is the one on screen, and how often it came back to the front. Changes
/// land on the next turn of the event loop after the deck update that caused them.
class DeckCard : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool front READ front NOTIFY frontChanged)
    Q_PROPERTY(int shown READ shown NOTIFY shownChanged)
public:
    explicit DeckCard(bool front, QObject* parent = nullptr) : QObject(parent), front_(front) {}
    bool front() const { return front_; }
    int shown() const { return shown_; }
    /// Queued; an equal value changes nothing.
    void set(bool front);

signals:
    void frontChanged();
    /// Each return to the front (not the first showing).
    void shownChanged();

private:
    bool front_;
    int shown_ = 0;
};

/// The live task cards of one project: the four most recently shown tasks, one visible. Rows
/// never move (a recency counter orders them), so the views of a card survive switching away and
/// back. GUI thread.
class TaskDeckModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QObject* project READ projectObject WRITE setProjectObject NOTIFY projectChanged)
    Q_PROPERTY(QObject* selected READ selectedObject WRITE setSelectedObject NOTIFY selectedChanged)
    Q_PROPERTY(int frontRow READ frontRow NOTIFY selectedChanged)
    Q_PROPERTY(QObject* appModel READ appModelObject WRITE setAppModelObject NOTIFY appModelChanged)
public:
    static constexpr int maxCards = 4;
    enum Role { TaskRole = Qt::UserRole + 1, CardRole, PaneRole, FrontRole, RecencyRole };

    explicit TaskDeckModel(QObject* parent = nullptr);
    ~TaskDeckModel() override;

    /// The app model handed to every card's pane (optional).
    void setAppModel(AppModel* model);
    /// Brings the cards in line with the project's tasks and shows `task` (none: every card hidden).
    void show(TaskVM* task, ProjectStore* project);
    /// Drops every card.
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(cards_.size()); }
    TaskVM* taskAt(int row) const;
    DeckCard* cardAt(int row) const;
    TaskPaneVM* paneAt(int row) const;
    int rowOf(const TaskVM* task) const;
    int frontRow() const;

signals:
    void projectChanged();
    void appModelChanged();
    void selectedChanged();

private:
    struct Entry {
        QPointer<TaskVM> task;
        DeckCard* card = nullptr;
        TaskPaneVM* pane = nullptr;
        quint64 recency = 0;
    };
    void dropRow(int row);
    void setOnScreen(TaskVM* task, bool on);
    QObject* projectObject() const;
    QObject* appModelObject() const;
    void setAppModelObject(QObject* model);
    void setProjectObject(QObject* project);
    QObject* selectedObject() const;
    void setSelectedObject(QObject* task);

    std::vector<Entry> cards_;
    QPointer<ProjectStore> project_;
    QPointer<TaskVM> selected_;
    QPointer<AppModel> app_;
    quint64 counter_ = 0;
    QMetaObject::Connection tasksWatch_;
};

}  // namespace pevra
