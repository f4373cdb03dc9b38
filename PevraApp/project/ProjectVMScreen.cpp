#include "project/ProjectVM.h"

#include "shell/GuiPost.h"
#include "platform/Paths.h"
#include "support/SerialQueue.h"

#include <QDir>
#include <QFile>

#include <atomic>

namespace pevra {

void ProjectVM::takeScreenshot() {
    if (!session_ || !session_->device()) return;
    // One picture at a time per model; an ask meanwhile is answered by one more picture after it.
    if (screenshotInFlight_) {
        screenshotAgain_ = true;
        return;
    }
    screenshotInFlight_ = true;
    // A file of its own in the app's private folder, so no other reader sees it half written;
    // removed once read.
    static std::atomic<uint64_t> serial{0};
    const QString path = QString::fromStdString(Paths::privateTemp()) + "/pevra-" +
                         id_.toString(QUuid::WithoutBraces).toUpper() + "-" + QString::number(++serial) + ".png";
    gui_->run([this, gui = gui_, port = session_, path] {
        QImage image;
        try {
            port->screenshot(path.toStdString(), 0);
            image.load(path);
        } catch (const std::exception&) {
            // No picture this time: the old one stays and nothing is reported.
        }
        QFile::remove(path);
        gui->post([this, image = std::move(image)] {
            screenshotInFlight_ = false;
            if (!image.isNull()) {
                screenshot_ = image;
                screenshotDate_ = QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     Clock::current().date().time_since_epoch())
                                                                     .count());
                listForImages();
                emit screenshotChanged();
            }
            if (std::exchange(screenshotAgain_, false)) takeScreenshot();
        });
    });
}

void ProjectVM::startScreenshotTimer() {
    stopScreenshotTimer();
    screenshotTimer_ = AppTimer::every(screenshotInterval, this, [this] {
        if (autoScreenshot && state_ == State::ready && onScreen && !liveStreaming) takeScreenshot();
    });
}

void ProjectVM::stopScreenshotTimer() {
    if (auto timer = std::exchange(screenshotTimer_, nullptr)) timer->cancel();
}

void ProjectVM::refreshScreenSize() {
    if (!session_) return;
    gui_->run([this, gui = gui_, port = session_] {
        JSONValue reply;
        try {
            reply = port->runtimeCommand(JSONValue{{"cmd", "screen"}}, 5);
        } catch (const std::exception&) {
            return;  // no answer: the size stays as it was
        }
        if (!reply.is_object() || !reply.contains("width") || !reply.contains("height")) return;
        if (!reply["width"].is_number() || !reply["height"].is_number()) return;
        QSizeF size(reply["width"].get<double>(), reply["height"].get<double>());
        gui->post([this, size] {
            if (screenSize_ == size) return;
            screenSize_ = size;
            emit screenSizeChanged();
        });
    });
}

}  // namespace pevra
