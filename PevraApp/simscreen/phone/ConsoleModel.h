#pragma once

#include <QAbstractListModel>
#include <QPointer>

#include <vector>

namespace pevra {

class ProjectVM;

/// The rows a console pane shows of a task's console: the newest 1500 lines, numbered within
/// that window, narrowed by the filter. It owns no lines: clearing empties the task's console, so
/// every pane of the task empties at once.
class ConsoleModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY runnerChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY totalChanged)
    Q_PROPERTY(QString waitingText READ waitingText NOTIFY waitingTextChanged)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

public:
    enum Role { OffsetRole = Qt::UserRole + 1, LineRole, LevelRole };
    static constexpr int window = 1500;

    explicit ConsoleModel(QObject* parent = nullptr);

    ProjectVM* runner() const { return runner_; }
    void setRunner(ProjectVM* runner);
    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);
    int total() const;
    bool empty() const { return total() == 0; }
    QString waitingText() const;
    /// A pane shows these rows now; only then do new lines count as read.
    bool shown() const { return shown_; }
    void setShown(bool shown);

    struct Row {
        int offset;
        QString line;
    };
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void clear();
    /// The whole console as held, whatever the filter, on the clipboard; then the toast.
    Q_INVOKABLE void copyAll();
    /// All held lines joined with line feeds.
    QString allText() const;

signals:
    void runnerChanged();
    void filterChanged();
    void totalChanged();
    void waitingTextChanged();
    void shownChanged();
    /// The count changed: the pane scrolls to the newest line.
    void followNewest();

private:
    QObject* runnerObject() const;
    void setRunnerObject(QObject* o);
    void rebuild();
    void countMoved();
    void markRead();

    QPointer<ProjectVM> runner_;
    QString filter_;
    bool shown_ = false;
    std::vector<Row> rows_;
    int lastTotal_ = 0;
    std::vector<QMetaObject::Connection> wires_;
};

}  // namespace pevra
