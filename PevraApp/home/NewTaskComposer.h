#pragma once
#include "simulator/Simulator.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <vector>

namespace pevra {

class ProjectStore;

/// The project home's new-task card beyond its text: the simulator the task gets ("Any simulator"
/// until one is chosen), where it runs (a new worktree, or the checkout's branch directly, offered
/// only in a git repository), the last failure, and the start itself. Its choices live as long as
/// the home page and start over with another project. GUI thread; the simulator list is read on
/// the pool.
class NewTaskComposer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* project READ projectObject WRITE setProjectObject NOTIFY projectChanged)
    /// The chosen simulator's name; empty: any simulator (the store picks one).
    Q_PROPERTY(QString device READ device NOTIFY choicesChanged)
    /// The iPhone simulators offered, in the listing's order.
    Q_PROPERTY(QStringList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString deviceLabel READ deviceLabel NOTIFY choicesChanged)
    Q_PROPERTY(bool onCheckout READ onCheckout NOTIFY choicesChanged)
    /// Whether the place menu shows: only in a git repository.
    Q_PROPERTY(bool offersPlace READ offersPlace NOTIFY projectChanged)
    Q_PROPERTY(QString placeLabel READ placeLabel NOTIFY choicesChanged)
    /// The place menu's two entries: "New worktree", "On <branch> directly".
    Q_PROPERTY(QStringList places READ places NOTIFY projectChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool creatingTask READ creatingTask NOTIFY creatingTaskChanged)

public:
    explicit NewTaskComposer(QObject* parent = nullptr);

    /// Another project starts the card over and lists the simulators again.
    void setProject(ProjectStore* project);

    QString device() const { return device_; }
    QStringList devices() const { return devices_; }
    QString deviceLabel() const { return device_.isEmpty() ? QStringLiteral("Any simulator") : device_; }
    bool onCheckout() const { return onCheckout_; }
    bool offersPlace() const;
    QString placeLabel() const;
    QStringList places() const;
    QString error() const { return error_; }
    bool creatingTask() const;

    Q_INVOKABLE void chooseDevice(const QString& name);
    /// 0: a new worktree; 1: the checkout's branch directly.
    Q_INVOKABLE void choosePlace(int index);
    /// Starts a task with `text` as its first message, on the chosen simulator and place. Blank
    /// text or a task being made starts nothing; `started` follows a task made, `error` a failure.
    Q_INVOKABLE void start(const QString& text);

    /// The simulator listing (throws on failure): the simulator tool's, without Pevra's clones.
    std::function<std::vector<SimDevice>()> list;

signals:
    void projectChanged();
    void choicesChanged();
    void devicesChanged();
    void errorChanged();
    void creatingTaskChanged();
    /// A task was made from the text: the card empties.
    void started();

private:
    QObject* projectObject() const;
    void setProjectObject(QObject* o);
    void setError(const QString& error);
    void refreshDevices();

    QPointer<ProjectStore> project_;
    QString device_;
    QStringList devices_;
    bool onCheckout_ = false;
    QString error_;
    std::vector<QMetaObject::Connection> wires_;
};

}  // namespace pevra
