#pragma once
#include "taskscreen/TaskDeckModel.h"

#include <QObject>
#include <QtQml/qqml.h>

// The task screen's view-model types as the views name them in QML.
struct TaskDeckModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::TaskDeckModel)
    QML_NAMED_ELEMENT(TaskDeckModel)
};
