#pragma once
#include <QObject>

namespace pevra {

/// Makes the project pages' view models for QML, each owned by the page item that asks, so a
/// page's view models go with it.
class ProjectPages : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QObject* page(QObject* store, QObject* owner);
    Q_INVOKABLE QObject* convention(QObject* store, QObject* owner);
    Q_INVOKABLE QObject* shipping(QObject* store, QObject* owner);
};

/// Registers the singleton `ProjectPages` of "Pevra.ProjectSettings".
void registerProjectSettingsTypes();

}  // namespace pevra
