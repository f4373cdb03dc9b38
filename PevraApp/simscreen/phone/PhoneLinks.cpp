#include "simscreen/phone/PhoneLinks.h"

#include "project/ProjectVM.h"
#include "simscreen/phone/SpeedUp.h"
#include "tasks/TaskVM.h"

#include <QQmlEngine>

namespace pevra {

QObject* PhoneLinks::runnerOf(QObject* task) const {
    auto* t = qobject_cast<TaskVM*>(task);
    ProjectVM* vm = t ? projectVMOf(*t) : nullptr;
    // Handed to QML, a parentless object would become the script engine's to delete; the task owns it.
    if (vm) QQmlEngine::setObjectOwnership(vm, QQmlEngine::CppOwnership);
    return vm;
}

}  // namespace pevra
