#include "window/WindowTypes.h"

#include <QQmlEngine>

pevra::GitIdentityVM* GitIdentityVMForeign::create(QQmlEngine*, QJSEngine*) {
    auto* shared = &pevra::GitIdentityVM::shared();
    // The engine must not delete what outlives it.
    QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
    return shared;
}
