#include "TaskStatusTypes.h"

#include "AgentCardsVM.h"
#include "PickFlightsModel.h"
#include "ShippingVM.h"
#include "StepsVM.h"
#include "TrayVM.h"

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
}

}  // namespace pevra
