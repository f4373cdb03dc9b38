#pragma once
#include "files/FlowLayoutItem.h"

#include <QObject>
#include <QtQml/qqml.h>

// The file views' drawn items as QML names them.
struct FlowLayoutItemForeign {
    Q_GADGET
    QML_FOREIGN(pevra::FlowLayoutItem)
    QML_NAMED_ELEMENT(Layout_Flow)
};
