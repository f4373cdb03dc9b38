#include "shell/Links.h"

#include "shell/GuiPost.h"
#include "platform/Subprocess.h"
#include "platform/Shell.h"
#include "platform/Tools.h"
#include "support/SerialQueue.h"
#include "xcode/XcodeContainer.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace pevra {

namespace {

/// xdg-open, as the desktop's own link handling runs it: the stand-in root's where it has one.
/// A browser may keep xdg-open running as long as it runs, so a program that is still there after
/// a moment took the address; one that ended with a failure did not (no browser, say).
class DesktopOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override {
        openTelling(url, [](bool) {});
        return true;
    }
    void openTelling(const QUrl& url, std::function<void(bool)> done) override {
        const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
        GuiPost::detach([address, done = std::move(done)] {
            std::string program = Tools::path("/usr/bin/xdg-open");
            if (program == "/usr/bin/xdg-open") program = QStandardPaths::findExecutable("xdg-open").toStdString();
            if (program.empty()) return done(false);
            std::shared_ptr<Subprocess> child;
            // A browser started from it inherits its output: nothing of ours may fill up there.
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            try {
                Subprocess::Options o;
                o.executable = program;
                o.arguments = {address};
                o.environment = Shell::environment();
                if (quiet >= 0) o.outputFd = quiet;
                child = Subprocess::spawn(o);
            } catch (const std::exception&) {
                child.reset();  // no program to start
            }
            if (quiet >= 0) ::close(quiet);
            if (!child) return done(false);
            auto status = child->waitFor(tookLimit);
            if (!status) keep(child);
            done(!status || (*status == 0 && !child->exitedBySignal()));
        });
    }

private:
    static constexpr double tookLimit = 3.0;
    /// Openers still running (a browser in the foreground): reaped at a later open.
    static void keep(std::shared_ptr<Subprocess> child) {
        static std::mutex lock;
        static std::vector<std::shared_ptr<Subprocess>> running;
        std::lock_guard guard(lock);
        std::erase_if(running, [](const auto& c) { return c->poll(); });
        running.push_back(std::move(child));
    }
};

std::mutex openerLock;
std::shared_ptr<UrlOpener> installed;
std::function<void(const QString&)> unopened;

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
    if (!url) return false;
    const QString address = url->toString();
    UrlOpener::current()->openTelling(*url, [address](bool opened) {
        if (opened) return;
        GuiPost::queue(QCoreApplication::instance(), [address] {
            std::function<void(const QString&)> tell;
            {
                std::lock_guard lock(openerLock);
                tell = unopened;
            }
            if (tell) tell(address);
        });
    });
    return true;
}

void setUnopened(std::function<void(const QString& address)> tell) {
    std::lock_guard lock(openerLock);
    unopened = std::move(tell);
}

void open(const QString& text, QObject* receiver, std::function<void(bool)> then) {
    auto post = GuiPost::of(receiver);
    auto tell = [post, then = std::move(then)](bool opened) { post->post([then, opened] { then(opened); }); };
    if (auto url = webAddress(text)) UrlOpener::current()->openTelling(*url, tell);
    else tell(false);
}

bool openFile(const QString& path) { return UrlOpener::current()->open(QUrl::fromLocalFile(path)); }

void openInXcode(const std::string& folder) {
    GuiPost::detach([folder] {
        auto found = XcodeContainer::discover(folder);
        if (!found) return;
        GuiPost::queue(QCoreApplication::instance(), [path = QString::fromStdString(found->path)] { openFile(path); });
    });
}

}  // namespace Links
}  // namespace pevra
