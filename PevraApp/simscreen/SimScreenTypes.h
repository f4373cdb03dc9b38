#pragma once
#include "simscreen/FramebufferItem.h"
#include "simscreen/FramebufferView.h"

#include <QObject>
#include <QtQml/qqml.h>

// The live screen's types as the simulator view names them in QML.
struct FramebufferViewForeign {
    Q_GADGET
    QML_FOREIGN(pevra::FramebufferView)
    QML_NAMED_ELEMENT(FramebufferView)
};

struct FramebufferItemForeign {
    Q_GADGET
    QML_FOREIGN(pevra::FramebufferItem)
    QML_NAMED_ELEMENT(FramebufferItem)
};
