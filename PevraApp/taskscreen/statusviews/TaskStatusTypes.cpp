#include "taskscreen/statusviews/TaskStatusTypes.h"

#include <QQmlEngine>

pevra::SignIn* SignInForeign::create(QQmlEngine*, QJSEngine*) {
    auto* shared = &pevra::SignIn::shared();
    // The engine must not delete what outlives it.
    QQmlEngine::setObjectOwnership(shared, QQmlEngine::CppOwnership);
    return shared;
}
