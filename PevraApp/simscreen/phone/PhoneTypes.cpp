/*
 * Makes the phone column's C++ models and QML views available to QML as the module Pevra.Phone
 * 1.0. install() fills that module once per process and has to run before an engine loads QML that
 * imports it. PhoneLinks, the module's singleton, lets a view go from a task to the run behind it.
 */
#include "simscreen/phone/PhoneTypes.h"

#include "simscreen/phone/AuditList.h"
#include "simscreen/phone/ConsoleModel.h"
#include "simscreen/phone/DeviceListModel.h"
#include "simscreen/phone/DeviceMenuModel.h"
#include "simscreen/phone/DeviceMenuRows.h"
#include "simscreen/phone/PhoneCardModel.h"
#include "simscreen/phone/PhoneColumnModel.h"
#include "simscreen/phone/PreviewsFilterModel.h"
#include "simscreen/phone/SimulatorBarModel.h"
#include "simscreen/phone/SpeedUp.h"
#include "tasks/TaskVM.h"

#include <QQmlEngine>
#include <QUrl>

// Q_INIT_RESOURCE has to be expanded outside any namespace, since it declares the resource's init
// function at global scope; hence this wrapper above the namespaces.
static void initPhoneResources() { Q_INIT_RESOURCE(phone_qml); }

namespace pevra {

// Null when the object is not a TaskVM or its runner holds no ProjectVM, so a view has to cope
// with null.
QObject* PhoneLinks::runnerOf(QObject* task) const {
    auto* t = qobject_cast<TaskVM*>(task);
    ProjectVM* vm = t ? projectVMOf(*t) : nullptr;
    // Handed to QML, a parentless object would become the script engine's to delete; the task owns it.
    if (vm) QQmlEngine::setObjectOwnership(vm, QQmlEngine::CppOwnership);
    return vm;
}

}  // namespace pevra

namespace pevra::PhoneTypes {

void install() {
    static bool done = false;
    if (done) return;
    done = true;
    initPhoneResources();
    const char* uri = "Pevra.Phone";
    qmlRegisterType<PhoneColumnModel>(uri, 1, 0, "PhoneColumnModel");
    qmlRegisterType<PhoneCardModel>(uri, 1, 0, "PhoneCardModel");
    qmlRegisterType<SimulatorBarModel>(uri, 1, 0, "SimulatorBarModel");
    qmlRegisterType<DeviceMenuModel>(uri, 1, 0, "DeviceMenuModel");
    qmlRegisterType<DeviceMenuRows>(uri, 1, 0, "DeviceMenuRows");
    qmlRegisterType<DeviceListModel>(uri, 1, 0, "DeviceListModel");
    qmlRegisterType<ConsoleModel>(uri, 1, 0, "ConsoleModel");
    qmlRegisterType<PreviewsFilterModel>(uri, 1, 0, "PreviewsFilterModel");
    qmlRegisterType<AuditPillModel>(uri, 1, 0, "AuditPillModel");
    // The factory runs once per engine, and that engine owns and deletes the PhoneLinks it
    // returns.
    qmlRegisterSingletonType<PhoneLinks>(uri, 1, 0, "PhoneLinks", [](QQmlEngine*, QJSEngine*) -> QObject* { return new PhoneLinks; });
    // Each name serves as both file name and QML type: SimulatorBar loads
    // qrc:/pevra/phone/SimulatorBar.qml, so a renamed view must change here as well.
    for (const char* view : {"PhoneColumn", "PhoneStateCard", "StateChip", "PhoneButton", "SimulatorBar", "DeviceMenu",
                             "ConsolePane", "AuditPill", "SchemeMenu", "DeviceSwitcher", "PreviewsPicker", "ConsoleWindowContent"})
        qmlRegisterType(QUrl(QString("qrc:/pevra/phone/%1.qml").arg(view)), uri, 1, 0, view);
}

}  // namespace pevra::PhoneTypes
