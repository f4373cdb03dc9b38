#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pevra {

/// The platform's own words for the views (QML `Platform`): its shortcuts and its file manager.
class PlatformText : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Platform)
    QML_SINGLETON
    Q_PROPERTY(QString revealInFileManager READ revealInFileManager CONSTANT)

public:
    explicit PlatformText(QObject* parent = nullptr) : QObject(parent) {}
    /// A shortcut in Qt's portable form ("Ctrl+N") as this platform's menus show it.
    Q_INVOKABLE static QString shortcut(const QString& portable);
    static QString revealInFileManager();
};

}  // namespace pevra
