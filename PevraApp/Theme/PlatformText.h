#pragma once
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pevra {

/// The platform's own words for the views (QML `Platform`): its shortcuts, its file manager and
/// its file addresses.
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
    /// The address of a local file, its path percent-encoded (a space, "#" or "?" in a name stays
    /// part of the path): what a drag's "text/uri-list" or an image's source needs. Text, as a
    /// url's own text in the views reads spaces back undone.
    Q_INVOKABLE static QString fileUrl(const QString& path);
};

}  // namespace pevra
