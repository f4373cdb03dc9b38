#pragma once
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace pevra {

/// Hands an address to the person's default application. Tests install one that records.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// Hands the address over; true when it was handed over (not whether anything took it).
    virtual bool open(const QUrl& url) = 0;
    /// Hands the address over and tells `done`, on any thread and maybe later, whether a program
    /// took it: false where no browser is there to open a web page.
    virtual void openTelling(const QUrl& url, std::function<void(bool opened)> done) { done(open(url)); }

    static std::shared_ptr<UrlOpener> current();
    /// nullptr restores the desktop's opener: xdg-open (the stand-in root's, where it has one).
    static void setCurrent(std::shared_ptr<UrlOpener> opener);
};

/// The one way a clicked web link leaves the app.
namespace Links {
/// The web address in `text` (spaces and line breaks around it ignored): http or https with a
/// host. Anything else (no scheme, "file:", "javascript:", a custom scheme) is none: the text may
/// come from any server, such as a pull request's address.
std::optional<QUrl> webAddress(const QString& text);
/// Opens a web address; anything else opens nothing and reports nothing. True when handed over.
/// When no program takes the address (no browser here), the person is told where the page is.
bool open(const QString& text);
/// Who tells the person where a page is that no browser opened: the app's notice, set once at
/// its start (called on the GUI thread with the address). Nobody until then.
void setUnopened(std::function<void(const QString& address)> tell);
/// Opens a web address and tells `then`, on the GUI thread while `receiver` lives, whether a
/// program took it (false too for a text that is no web address).
void open(const QString& text, QObject* receiver, std::function<void(bool opened)> then);
/// Opens a local file with its default application (the shipped documents).
bool openFile(const QString& path);
/// Opens the Xcode workspace or project that `folder` holds with its default application, looked
/// for off the GUI thread; nothing when the folder holds none.
void openInXcode(const std::string& folder);
}  // namespace Links

}  // namespace pevra
