#pragma once
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace pevra {

/// Hands an address to the person's default application. Tests install one that records.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;

    static std::shared_ptr<UrlOpener> current();
    /// nullptr restores the desktop's opener (QDesktopServices, xdg-open underneath).
    static void setCurrent(std::shared_ptr<UrlOpener> opener);
};

/// The one way a clicked web link leaves the app.
namespace Links {
/// The web address in `text` (spaces and line breaks around it ignored): http or https with a
/// host. Anything else (no scheme, "file:", "javascript:", a custom scheme) is none: the text may
/// come from any server, such as a pull request's address.
std::optional<QUrl> webAddress(const QString& text);
/// Opens a web address; anything else opens nothing and reports nothing. True when handed over.
bool open(const QString& text);
/// Opens a local file with its default application (the shipped documents).
bool openFile(const QString& path);
}  // namespace Links

}  // namespace pevra
