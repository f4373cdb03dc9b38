#include "settings/SettingsTypes.h"

#include <QQmlEngine>

pevra::ProjectPages* ProjectPagesForeign::create(QQmlEngine*, QJSEngine*) {
    static pevra::ProjectPages pages;
    // Every engine shares it, and none deletes it.
    QQmlEngine::setObjectOwnership(&pages, QQmlEngine::CppOwnership);
    return &pages;
}
