#include "ProjectVM.h"

#include "GuiPost.h"
#include "platform/Paths.h"
#include "support/SerialQueue.h"

#include <QDir>
#include <QFile>

namespace pevra {

void ProjectVM::takeScreenshot() {
    if (!session_ || !session_->device()) return;
    // One picture at a time: a second ask while one is taken is covered by the next tick.
    if (screenshotInFlight_) return;
    screenshotInFlight_ = true;
    // A file of its own in the app's private folder, removed once read.
    const QString path = QString::fromStdString(Paths::privateTemp()) + "/pevra-" +
                         id_.toString(QUuid::WithoutBraces).toUpper() + ".png";
    GlobalPool::async([this, gui = gui_, port = session_, path] {
        QImage image;
        try {
            port->screenshot(path.toStdString(), 0);
            image.load(path);
            QFile::remove(path);
        } catch (const std::exception&) {
            // No picture this time: the old one stays and nothing is reported.
        }
        gui->post([this, image = std::move(image)] {
            screenshotInFlight_ = false;
            if (image.isNull()) return;
            screenshot_ = image;
            emit screenshotChanged();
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
    GlobalPool::async([this, gui = gui_, port = session_] {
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
