#pragma once
#include "support/Json.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <vector>

namespace pevra {

class ProjectVM;
class TaskVM;

/// The "More" menu under the phone: its entries as a tree (titles, shortcuts, checkmarks, enabled
/// states) and what choosing one does. Every device action is a control request of the running
/// app's session; toggles ask with `request` and go back when the app says no.
class DeviceMenuModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY runnerChanged)
    Q_PROPERTY(QObject* task READ taskObject WRITE setTaskObject NOTIFY runnerChanged)
    Q_PROPERTY(QVariantList entries READ entriesList NOTIFY entriesChanged)
    /// The keys the menu shows beside its entries, each with the path it chooses: [{key, path}].
    Q_PROPERTY(QVariantList shortcuts READ shortcuts CONSTANT)

public:
    struct Entry {
        enum class Kind { section, submenu, toggle, button, divider };
        Kind kind = Kind::button;
        QString title;
        QString shortcut;
        bool enabled = true;
        bool checked = false;
        std::vector<Entry> children;
        std::function<void()> action;
    };

    explicit DeviceMenuModel(QObject* parent = nullptr);

    void setRunner(ProjectVM* runner);
    ProjectVM* runner() const { return runner_; }
    void setTask(TaskVM* task);

    /// The menu as it reads now.
    std::vector<Entry> entries() const;
    /// Chooses the entry at a path of titles joined by " › " ("Permissions › Notifications ›
    /// Revoke"); false when no enabled entry has that path.
    Q_INVOKABLE bool trigger(const QString& path);
    /// Every path that can be chosen, in menu order.
    QStringList paths() const;
    QVariantList shortcuts() const;

    /// Text sizes, settings and services, as the menu lists them.
    static const std::vector<QString>& textSizes();
    static QString textSizeLabel(const QString& size);
    static const std::vector<QString>& services();

    /// What the hand-made parts of the menu do beyond the control requests; tests replace them.
    std::function<void()> openSimulatorWindow;
    std::function<void(const std::string& folder)> openInXcode;
    std::function<void()> speedUp;
    std::function<void()> startTask;

    bool slow() const { return slow_; }
    bool faceEnrolled() const { return faceEnrolled_; }
    bool touchEnrolled() const { return touchEnrolled_; }
    bool contrast() const { return contrast_; }
    bool cleanStatusBar() const { return cleanStatusBar_; }

signals:
    void runnerChanged();
    void entriesChanged();

private:
    QObject* runnerObject() const;
    void setRunnerObject(QObject* o);
    QObject* taskObject() const;
    void setTaskObject(QObject* o);
    QVariantList entriesList() const;
    void send(JSONValue request);
    /// Flips a toggle's state, asks, and flips it back when the answer is not ok.
    void toggle(bool DeviceMenuModel::*state, std::function<JSONValue(bool)> request);
    void readyEdge();
    void rebuild(std::optional<bool> returnToScreen);

    QPointer<ProjectVM> runner_;
    QPointer<TaskVM> task_;
    bool slow_ = false, faceEnrolled_ = false, touchEnrolled_ = false, contrast_ = false, cleanStatusBar_ = false;
    bool wasReady_ = false;
    bool simulatorAppFound_ = true;
    std::vector<QMetaObject::Connection> wires_;
};

}  // namespace pevra
