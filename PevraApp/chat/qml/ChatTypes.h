#pragma once
#include "chat/qml/MarkdownBody.h"
#include "chat/ScrollFollower.h"

#include <QObject>
#include <QtQml/qqml.h>

// The chat's view-model types and drawn items as the views name them in QML.
struct MarkdownBodyForeign {
    Q_GADGET
    QML_FOREIGN(pevra::MarkdownBody)
    QML_NAMED_ELEMENT(MarkdownBody)
};

struct ScrollFollowerForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ScrollFollower)
    QML_NAMED_ELEMENT(ScrollFollower)
};
