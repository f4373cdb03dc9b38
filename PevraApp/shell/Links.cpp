#include "Links.h"

#include <QDesktopServices>

#include <mutex>

namespace pevra {

namespace {

class DesktopOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

std::mutex openerLock;
std::shared_ptr<UrlOpener> installed;

}  // namespace

std::shared_ptr<UrlOpener> UrlOpener::current() {
    std::lock_guard lock(openerLock);
    if (!installed) installed = std::make_shared<DesktopOpener>();
    return installed;
}

void UrlOpener::setCurrent(std::shared_ptr<UrlOpener> opener) {
    std::lock_guard lock(openerLock);
    installed = std::move(opener);
}

namespace Links {

std::optional<QUrl> webAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

bool open(const QString& text) {
    auto url = webAddress(text);
    return url && UrlOpener::current()->open(*url);
}

bool openFile(const QString& path) { return UrlOpener::current()->open(QUrl::fromLocalFile(path)); }

}  // namespace Links
}  // namespace pevra
