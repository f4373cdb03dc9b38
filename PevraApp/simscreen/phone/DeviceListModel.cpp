/*
 * Gathers schemes and simulators into titled sections and passes the user's choice on through
 * replaceable callbacks. refresh() runs the listing away from the GUI thread and stores the answer
 * in devices_; sections() builds its rows afresh from that and the runner's setup on each read.
 * setTask() or setRunnerObject() decides whose schemes are shown, and while a task is set a
 * separate runner is ignored. Each choice also closes the list.
 */
#include "simscreen/phone/DeviceListModel.h"

#include "shell/AppDefaults.h"
#include "shell/GuiPost.h"
#include "shell/SetIfChanged.h"
#include "taskscreen/wording/PanelWords.h"
#include "simscreen/phone/PhoneOpen.h"
#include "project/ProjectVM.h"
#include "simscreen/phone/SchemePick.h"
#include "simscreen/phone/SpeedUp.h"
#include "tasks/TaskVM.h"


namespace pevra {

DeviceListModel::DeviceListModel(QObject* parent) : QObject(parent) {
    list = [] { return Simulator::devices(); };
    // The defaults look up task_ when called, not when they are set up here, so they follow a
    // later setTask().
    switchDevice = [this](const std::string& name) {
        if (task_) task_->switchDevice(name);
    };
    pickScheme = [this](const std::string& name) {
        // The qualified name is needed because the member pickScheme hides the free function. With
        // a task, nothing below runs.
        if (task_) return pevra::pickScheme(*task_, name);
        // A run without a task (the checkout shown alone): its own start and no project settings.
        if (!runner) return;
        SchemeTarget target;
        target.runner = runner;
        target.defaults = &AppDefaults::shared();
        // Captures a copy of the guarded pointer, so a start that comes after the runner is
        // deleted does nothing.
        target.start = [r = runner] {
            if (r) r->startWhenPrepared();
        };
        pevra::pickScheme(target, name);
    };
    openSimulatorWindow = [] { PhoneOpen::simulatorWindow(); };
}

QObject* DeviceListModel::taskObject() const { return task_.data(); }
void DeviceListModel::setTaskObject(QObject* o) { setTask(qobject_cast<TaskVM*>(o)); }

QObject* DeviceListModel::runnerObject() const { return runner.data(); }

void DeviceListModel::setRunnerObject(QObject* o) {
    // Makes the order of the two properties harmless: a runner set after the task is ignored, and
    // one set before it is replaced in setTask(). The same runner again returns early and isn't
    // connected twice.
    if (task_ || runner == o) return;
    runner = qobject_cast<ProjectVM*>(o);
    if (runner) {
        connect(runner->setup(), &ProjectSetup::schemesChanged, this, &DeviceListModel::changed);
        connect(runner->setup(), &ProjectSetup::schemeChanged, this, &DeviceListModel::changed);
    }
    emit changed();
}

void DeviceListModel::setTask(TaskVM* task) {
    if (!assignIfChanged(task_, task)) return;
    disconnect(wire_);
    if (task) {
        wire_ = connect(task, &TaskVM::recordChanged, this, &DeviceListModel::changed);
        runner = projectVMOf(*task);
        if (runner) connect(runner->setup(), &ProjectSetup::schemesChanged, this, &DeviceListModel::changed);
        if (runner) connect(runner->setup(), &ProjectSetup::schemeChanged, this, &DeviceListModel::changed);
    }
    emit changed();
    // The change is announced before the listing, so the task's device and schemes show at once
    // and the simulators follow when the answer lands.
    refresh();
}

QString DeviceListModel::device() const {
    // With a task its record decides, and a name given to setDeviceName() has no effect.
    return task_ ? QString::fromStdString(task_->record().device) : deviceName_;
}

void DeviceListModel::setDeviceName(const QString& name) {
    deviceName_ = name;
    emit changed();
}

void DeviceListModel::setOpen(bool open) {
    if (!setIfChanged(open_, open, this, &DeviceListModel::openChanged)) return;
    // Each opening lists again, as simulators may have been added or booted since; closing
    // doesn't.
    if (open_) refresh();
}

std::vector<SimDevice> DeviceListModel::phonesAndPads(const std::vector<SimDevice>& all) {
    std::vector<SimDevice> out;
    for (const auto& d : all)
        if (d.name.rfind("iPhone", 0) == 0 || d.name.rfind("iPad", 0) == 0) out.push_back(d);
    return out;
}

QString DeviceListModel::osName(const std::string& runtime) { return QString::fromStdString(PanelWords::osName(runtime)); }

void DeviceListModel::refresh() {
    GuiPost::of(this)->run(
        [lister = list] {
            try {
                return phonesAndPads(lister());
            } catch (const std::exception&) {
                // A failure counts as an empty answer, which then replaces the devices shown
                // before.
                return std::vector<SimDevice>{};
            }
        },
        [this](std::vector<SimDevice> found) {
            devices_ = std::move(found);
            emit changed();
        });
}

QVariantList DeviceListModel::sections() const {
    QVariantList out;
    // A single scheme leaves nothing to choose, so it gets no section.
    if (runner && runner->setup()->schemes().size() >= 2) {
        QVariantList rows;
        for (const auto& s : runner->setup()->schemes())
            rows << QVariantMap{{"kind", "scheme"}, {"name", QString::fromStdString(s)}, {"current", s == runner->setup()->scheme()}};
        out << QVariantMap{{"title", "Scheme"}, {"rows", rows}};
    }
    for (const auto& [family, members] : PanelWords::deviceFamilies(devices_)) {
        QVariantList rows;
        for (const auto& d : members) {
            const QString name = QString::fromStdString(d.name);
            // "current" compares names, the same value chooseDevice() passes on, so the mark moves
            // when the task's record takes the new name.
            rows << QVariantMap{{"kind", "device"},
                                {"name", name},
                                {"detail", osName(d.runtime)},
                                {"current", name == device()},
                                {"booted", d.state == "Booted"},
                                {"symbol", name.startsWith("iPad") ? "ipad" : "iphone"}};
        }
        // A family without devices gets no heading.
        if (!rows.isEmpty()) out << QVariantMap{{"title", QString::fromStdString(family)}, {"rows", rows}};
    }
    return out;
}

void DeviceListModel::chooseDevice(const QString& name) {
    if (switchDevice) switchDevice(name.toStdString());
    // Closes at once, without waiting to see whether the switch works.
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
