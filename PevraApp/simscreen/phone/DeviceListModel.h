#pragma once
#include "simulator/Simulator.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <vector>

namespace pevra {

class ProjectVM;
class TaskVM;

/// The simulator switcher under the header: the task's device, the iPhone and iPad simulators
/// grouped by family, the checkout's schemes, and what choosing each does. The listing runs on
/// the pool; a failed listing is empty.
class DeviceListModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* task READ taskObject WRITE setTaskObject NOTIFY changed)
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY changed)
    Q_PROPERTY(QString device READ device NOTIFY changed)
    Q_PROPERTY(QString deviceSymbol READ deviceSymbol NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(bool open READ open WRITE setOpen NOTIFY openChanged)

public:
    explicit DeviceListModel(QObject* parent = nullptr);

    void setTask(TaskVM* task);
    /// The task's device name (tests without a task set it).
    QString device() const;
    void setDeviceName(const QString& name);
    QString deviceSymbol() const { return device().startsWith("iPad") ? "ipad" : "iphone"; }
    const std::vector<SimDevice>& devices() const { return devices_; }
    /// Scheme section (when 2 or more), then one section per family: {title, rows:[{name, detail, current, booted, kind}]}.
    QVariantList sections() const;
    bool open() const { return open_; }
    void setOpen(bool open);

    /// Lists again on the pool; the later answer to land wins.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void chooseDevice(const QString& name);
    Q_INVOKABLE void chooseScheme(const QString& name);
    Q_INVOKABLE void openSimulatorApp();

    /// iPhones and iPads only, in the listing's order.
    static std::vector<SimDevice> phonesAndPads(const std::vector<SimDevice>& all);
    /// "iOS 18.2" from "com.apple.CoreSimulator.SimRuntime.iOS-18-2".
    static QString osName(const std::string& runtime);

    /// Replaceable parts (tests): the listing (throws on failure), the device switch, the scheme
    /// pick, the simulator window, the runner whose schemes are listed.
    std::function<std::vector<SimDevice>()> list;
    std::function<void(const std::string&)> switchDevice;
    std::function<void(const std::string&)> pickScheme;
    std::function<void()> openSimulatorWindow;
    QPointer<ProjectVM> runner;

signals:
    void changed();
    void openChanged();

private:
    QObject* taskObject() const;
    void setTaskObject(QObject* o);
    QObject* runnerObject() const;
    /// A run shown without a task; a task's own run wins.
    void setRunnerObject(QObject* o);

    QPointer<TaskVM> task_;
    QString deviceName_;
    std::vector<SimDevice> devices_;
    bool open_ = false;
    QMetaObject::Connection wire_;
};

}  // namespace pevra
