#pragma once
#include "settings/ConnectorsVM.h"
#include "settings/project/ProjectPages.h"

#include <QObject>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

// The settings pages' view-model types as the views name them in QML.

// Made by the Connectors page itself, so it lives and goes with the page.
struct ConnectorsVMForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ConnectorsVM)
    QML_NAMED_ELEMENT(ConnectorsVM)
};

// One for the app: what it makes belongs to the page that asks, and its hooks are the app's.
struct ProjectPagesForeign {
    Q_GADGET
    QML_FOREIGN(pevra::ProjectPages)
    QML_NAMED_ELEMENT(ProjectPages)
    QML_SINGLETON
public:
    static pevra::ProjectPages* create(QQmlEngine*, QJSEngine*);
};
