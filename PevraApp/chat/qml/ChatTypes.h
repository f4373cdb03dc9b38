#pragma once
#include "chat/MarkdownBlocksModel.h"
#include "chat/ScrollFollower.h"

#include <QObject>
#include <QtQml/qqml.h>

// The chat's view-model types as the views name them in QML.
struct MarkdownBlocksModelForeign {
    Q_GADGET
    QML_FOREIGN(pevra::MarkdownBlocksModel)
    QML_NAMED_ELEMENT(MarkdownBlocksModel)
};

struct ScrollFollowerForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ScrollFollower)
    QML_NAMED_ELEMENT(ScrollFollower)
};
