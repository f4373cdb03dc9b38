#pragma once
#include "settings/project/ProjectPageVM.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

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
    Q_INVOKABLE QObject* github(QObject* owner);
    Q_INVOKABLE QObject* addRemote(QObject* store, QObject* owner);
    Q_INVOKABLE QObject* signing(QObject* store, QObject* owner);
    /// The GitHub tab's sections for the project as it is now: [{title, note, content, showsTitle}].
    Q_INVOKABLE QVariantList githubSections(QObject* store);
    /// The repository row's texts: {slug, detail, webURL}; empty without a GitHub remote.
    Q_INVOKABLE QVariantMap repository(QObject* store);
    Q_INVOKABLE void open(const QString& url);

    /// What the Project page's confirmations hand to the app (set by the window).
    static void setAppHooks(ProjectPageVM::Hooks hooks);
};

}  // namespace pevra
