#include "DeviceListModel.h"

#include "GuiPost.h"
#include "PhoneOpen.h"
#include "ProjectVM.h"
#include "SchemePick.h"
#include "SpeedUp.h"
#include "TaskVM.h"

#include <QThreadPool>

namespace pevra {

DeviceListModel::DeviceListModel(QObject* parent) : QObject(parent) {
    list = [] { return Simulator::devices(); };
    switchDevice = [this](const std::string& name) {
        if (task_) task_->switchDevice(name);
    };
    pickScheme = [this](const std::string& name) {
        if (task_) pevra::pickScheme(*task_, name);
    };
    openSimulatorWindow = [] { PhoneOpen::simulatorWindow(); };
}

QObject* DeviceListModel::taskObject() const { return task_.data(); }
void DeviceListModel::setTaskObject(QObject* o) { setTask(qobject_cast<TaskVM*>(o)); }

void DeviceListModel::setTask(TaskVM* task) {
    if (task_ == task) return;
    disconnect(wire_);
    task_ = task;
    if (task) {
        wire_ = connect(task, &TaskVM::recordChanged, this, &DeviceListModel::changed);
        runner = projectVMOf(*task);
        if (runner) connect(runner, &ProjectVM::schemesChanged, this, &DeviceListModel::changed);
        if (runner) connect(runner, &ProjectVM::schemeChanged, this, &DeviceListModel::changed);
    }
    emit changed();
    refresh();
}

QString DeviceListModel::device() const {
    return task_ ? QString::fromStdString(task_->record().device) : deviceName_;
}

void DeviceListModel::setDeviceName(const QString& name) {
    deviceName_ = name;
    emit changed();
}

void DeviceListModel::setOpen(bool open) {
    if (open_ == open) return;
    open_ = open;
    emit openChanged();
    if (open_) refresh();
}

std::vector<SimDevice> DeviceListModel::phonesAndPads(const std::vector<SimDevice>& all) {
    std::vector<SimDevice> out;
    for (const auto& d : all)
        if (d.name.rfind("iPhone", 0) == 0 || d.name.rfind("iPad", 0) == 0) out.push_back(d);
    return out;
}

QString DeviceListModel::osName(const std::string& runtime) {
    const auto dot = runtime.find_last_of('.');
    QString last = QString::fromStdString(dot == std::string::npos ? runtime : runtime.substr(dot + 1));
    const int dash = last.indexOf('-');
    if (dash < 0) return last;
    return last.left(dash) + " " + last.mid(dash + 1).replace('-', '.');
}

void DeviceListModel::refresh() {
    QThreadPool::globalInstance()->start([gui = GuiPost::of(this), this, lister = list] {
        std::vector<SimDevice> found;
        try {
            found = phonesAndPads(lister());
        } catch (const std::exception&) {
            found.clear();
        }
        gui->post([this, found = std::move(found)] {
            devices_ = found;
            emit changed();
        });
    });
}

QVariantList DeviceListModel::sections() const {
    QVariantList out;
    if (runner && runner->schemes().size() >= 2) {
        QVariantList rows;
        for (const auto& s : runner->schemes())
            rows << QVariantMap{{"kind", "scheme"}, {"name", QString::fromStdString(s)}, {"current", s == runner->scheme()}};
        out << QVariantMap{{"title", "Scheme"}, {"rows", rows}};
    }
    for (const char* family : {"iPhone", "iPad"}) {
        QVariantList rows;
        for (const auto& d : devices_) {
            if (d.name.rfind(family, 0) != 0) continue;
            const QString name = QString::fromStdString(d.name);
            rows << QVariantMap{{"kind", "device"},
                                {"name", name},
                                {"detail", osName(d.runtime)},
                                {"current", name == device()},
                                {"booted", d.state == "Booted"},
                                {"symbol", name.startsWith("iPad") ? "ipad" : "iphone"}};
        }
        if (!rows.isEmpty()) out << QVariantMap{{"title", family}, {"rows", rows}};
    }
    return out;
}

void DeviceListModel::chooseDevice(const QString& name) {
    if (switchDevice) switchDevice(name.toStdString());
    setOpen(false);
}

void DeviceListModel::chooseScheme(const QString& name) {
    if (pickScheme) pickScheme(name.toStdString());
    setOpen(false);
}

void DeviceListModel::openSimulatorApp() {
    if (openSimulatorWindow) openSimulatorWindow();
    setOpen(false);
}

}  // namespace pevra
