#include "ProjectVM.h"

#include "support/SerialQueue.h"

#include <QDir>
#include <QFile>

namespace pevra {

void ProjectVM::takeScreenshot() {
    if (!session_ || !session_->device()) return;
    // One picture at a time: a second ask while one is taken is covered by the next tick.
    if (screenshotInFlight_) return;
    screenshotInFlight_ = true;
    const QString path = QDir::tempPath() + "/pevra-" + id_.toString(QUuid::WithoutBraces).toUpper() + ".png";
    QPointer<ProjectVM> model(this);
    GlobalPool::async([model, port = session_, path] {
        QImage image;
        try {
            port->screenshot(path.toStdString(), 0);
            image.load(path);
            QFile::remove(path);
        } catch (const std::exception&) {
            // No picture this time: the old one stays and nothing is reported.
        }
        onGui(model, [model, image = std::move(image)] {
            model->screenshotInFlight_ = false;
            if (image.isNull()) return;
            model->screenshot_ = image;
            emit model->screenshotChanged();
        });
    });
}

void ProjectVM::startScreenshotTimer() {
    // Each timer carries its number; a later start or a stop retires it.
    screenshotTimer_ = ++timerGeneration_;
    screenshotTick(screenshotTimer_);
}

void ProjectVM::screenshotTick(uint64_t number) {
    after(screenshotInterval, [this, number] {
        if (screenshotTimer_ != number) return;
        if (autoScreenshot && state_ == State::ready && onScreen && !liveStreaming) takeScreenshot();
        screenshotTick(number);
    });
}

void ProjectVM::stopScreenshotTimer() { screenshotTimer_ = 0; }

void ProjectVM::refreshScreenSize() {
    if (!session_) return;
    QPointer<ProjectVM> model(this);
    GlobalPool::async([model, port = session_] {
        JSONValue reply;
        try {
            reply = port->runtimeCommand(JSONValue{{"cmd", "screen"}}, 5);
        } catch (const std::exception&) {
            return;  // no answer: the size stays as it was
        }
        if (!reply.is_object() || !reply.contains("width") || !reply.contains("height")) return;
        if (!reply["width"].is_number() || !reply["height"].is_number()) return;
        QSizeF size(reply["width"].get<double>(), reply["height"].get<double>());
        onGui(model, [model, size] {
            if (model->screenSize_ == size) return;
            model->screenSize_ = size;
            emit model->screenSizeChanged();
        });
    });
}

}  // namespace pevra
