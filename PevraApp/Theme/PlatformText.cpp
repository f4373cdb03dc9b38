#include "Theme/PlatformText.h"

#include "platform/PlatformWords.h"

namespace pevra {

QString PlatformText::shortcut(const QString& portable) {
    return QString::fromStdString(PlatformWords::shortcut(portable.toStdString()));
}

QString PlatformText::revealInFileManager() { return QString::fromStdString(PlatformWords::revealInFileManager()); }

}  // namespace pevra
