#pragma once
#include "chat/SignIn.h"
#include "taskscreen/AgentCardsVM.h"
#include "taskscreen/PickFlightsModel.h"
#include "taskscreen/ShippingVM.h"
#include "taskscreen/StepsVM.h"
#include "taskscreen/TaskStatus.h"
#include "taskscreen/TrayVM.h"

#include <QObject>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

// The task screen's status view models as "Pevra.TaskStatus" names them; their views are
// imported from "qrc:/pevra/taskstatus".
struct StepsVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::StepsVM)
    QML_NAMED_ELEMENT(StepsVM)
};

struct TrayVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::TrayVM)
    QML_NAMED_ELEMENT(TrayVM)
};

struct ShippingVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ShippingVM)
    QML_NAMED_ELEMENT(ShippingVM)
};

struct PickFlightsModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::PickFlightsModel)
    QML_NAMED_ELEMENT(PickFlightsModel)
};

struct RingShapeForeign {
    Q_GADGET
    QML_FOREIGN(pevra::RingShape)
    QML_NAMED_ELEMENT(RingShape)
};

struct AgentCardsVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::AgentCardsVM)
    QML_NAMED_ELEMENT(AgentCardsVM)
};

struct TaskStatusForeign {
    Q_GADGET
    QML_FOREIGN(pevra::TaskStatus)
    QML_NAMED_ELEMENT(TaskStatus)
};

// The app's one sign-in helper, as the sign-in card reads it, in every engine.
struct SignInForeign {
    Q_GADGET
    QML_FOREIGN(pevra::SignIn)
    QML_NAMED_ELEMENT(SharedSignIn)
    QML_SINGLETON
public:
    static pevra::SignIn* create(QQmlEngine*, QJSEngine*);
};
