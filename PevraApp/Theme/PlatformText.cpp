/*
 * Passes the views' requests for shortcut and file manager wording to PlatformWords, converting
 * between QString and std::string, and builds file addresses with QUrl.
 */
#include "Theme/PlatformText.h"

#include "platform/PlatformWords.h"

#include <QUrl>

namespace pevra {

QString PlatformText::shortcut(const QString& portable) {
    return QString::fromStdString(PlatformWords::shortcut(portable.toStdString()));
}

QString PlatformText::revealInFileManager() { return QString::fromStdString(PlatformWords::revealInFileManager()); }

QString PlatformText::fileUrl(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

}  // namespace pevra
