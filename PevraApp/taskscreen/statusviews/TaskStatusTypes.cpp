#include "taskscreen/statusviews/TaskStatusTypes.h"

#include "taskscreen/AgentCardsVM.h"
#include "taskscreen/PickFlightsModel.h"
#include "chat/SignIn.h"
#include "taskscreen/ShippingVM.h"
#include "taskscreen/StepsVM.h"
#include "taskscreen/TaskStatus.h"
#include "taskscreen/TrayVM.h"

#include <QQmlEngine>
#include <QtQml/qqml.h>

namespace pevra {

void registerTaskStatusTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* uri = "Pevra.TaskStatus";
    qmlRegisterType<StepsVM>(uri, 1, 0, "StepsVM");
    qmlRegisterType<TrayVM>(uri, 1, 0, "TrayVM");
    qmlRegisterType<ShippingVM>(uri, 1, 0, "ShippingVM");
    qmlRegisterType<PickFlightsModel>(uri, 1, 0, "PickFlightsModel");
    qmlRegisterType<RingShape>(uri, 1, 0, "RingShape");
    qmlRegisterType<AgentCardsVM>(uri, 1, 0, "AgentCardsVM");
    qmlRegisterType<TaskStatus>(uri, 1, 0, "TaskStatus");
    // The app's one sign-in helper, as the sign-in card reads it.
    qmlRegisterSingletonType<SignIn>(uri, 1, 0, "SharedSignIn", [](QQmlEngine*, QJSEngine*) -> QObject* {
        auto* s = &SignIn::shared();
        QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
        return s;
    });
}

}  // namespace pevra
