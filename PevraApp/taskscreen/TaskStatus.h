#pragma once
#include <QObject>
#include <QPointer>
#include <QRectF>

#include "taskscreen/ComposerVM.h"
#include "tasks/TaskVM.h"

namespace pevra {

class ChatVM;
class PickFlightsModel;
class ProjectVM;
class ShippingVM;
class TrayVM;

/// One task's status pieces wired to the task: the tray (its fix request goes to the task's
/// conversation, files and logs open in the app's viewer), the shipping row and the pick flights.
/// The task view hosts it with `TaskStatus { task: ... }` and hands its parts to the views.
class TaskStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* task READ taskObject WRITE setTaskObject NOTIFY taskChanged)
    Q_PROPERTY(QObject* composer READ composerObject WRITE setComposerObject NOTIFY taskChanged)
    Q_PROPERTY(QObject* runner READ runnerObject NOTIFY taskChanged)
    Q_PROPERTY(QObject* chat READ chatObject NOTIFY taskChanged)
    Q_PROPERTY(QObject* tray READ trayObject CONSTANT)
    /// The composer's frame in the task view's coordinates, and the reduce-motion setting: where
    /// and whether a pick flies.
    Q_PROPERTY(QRectF composerFrame MEMBER composerFrame_)
    Q_PROPERTY(bool reduceMotion MEMBER reduceMotion_)
    Q_PROPERTY(QObject* shipping READ shippingObject CONSTANT)
    Q_PROPERTY(QObject* flights READ flightsObject CONSTANT)

public:
    explicit TaskStatus(QObject* parent = nullptr);
    ~TaskStatus() override;

    void setTask(TaskVM* task);
    /// The task's composer: its picks fly in through the flights, into its draft.
    void setComposer(ComposerVM* composer);
    TaskVM* task() const { return task_; }
    ProjectVM* runner() const;
    ChatVM* chat() const;
    TrayVM& tray() const { return *tray_; }
    ShippingVM& shipping() const { return *shipping_; }
    PickFlightsModel& flights() const { return *flights_; }

signals:
    void taskChanged();

private:
    QObject* taskObject() const;
    void setTaskObject(QObject* o);
    QObject* runnerObject() const;
    QObject* composerObject() const;
    void setComposerObject(QObject* o);
    QObject* chatObject() const;
    QObject* trayObject() const;
    QObject* shippingObject() const;
    QObject* flightsObject() const;

    QPointer<TaskVM> task_;
    QPointer<ComposerVM> composer_;
    QMetaObject::Connection busyLink_;
    QRectF composerFrame_;
    bool reduceMotion_ = false;
    TrayVM* tray_;
    ShippingVM* shipping_;
    PickFlightsModel* flights_;
};

}  // namespace pevra
