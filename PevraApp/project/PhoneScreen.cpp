#include "project/PhoneScreen.h"

#include "shell/GuiPost.h"
#include "project/RunStatus.h"
#include "platform/Paths.h"
#include "shell/SetIfChanged.h"
#include "support/Clock.h"

#include <QFile>

#include <atomic>
#include <map>
#include <mutex>

namespace pevra {

namespace {
/// The latest picture of every model that has one, copied so a QML loader thread may read it.
std::mutex imagesLock;
std::map<QString, QImage>& images() {
    static std::map<QString, QImage> all;
    return all;
}
}  // namespace

PhoneScreen::PhoneScreen(QUuid id, const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui,
                         const RunStatus& status, QObject* parent)
    : QObject(parent), id_(id), session_(session), gui_(std::move(gui)), status_(status) {}

PhoneScreen::~PhoneScreen() {
    std::lock_guard g(imagesLock);
    images().erase(id_.toString(QUuid::WithoutBraces));
}

void PhoneScreen::takeScreenshot() {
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

void PhoneScreen::startTimer() {
    stopTimer();
    timer_ = AppTimer::every(screenshotInterval, this, [this] {
        if (autoScreenshot && status_.state() == Session::State::ready && showsStills()) takeScreenshot();
    });
}

void PhoneScreen::stopTimer() {
    if (auto timer = std::exchange(timer_, nullptr)) timer->cancel();
}

void PhoneScreen::shotLater(double seconds) {
    // The timer dies with the model; the handle need not be kept.
    AppTimer::after(seconds, this, [this] { takeScreenshot(); });
}

void PhoneScreen::refreshScreenSize() {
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
            setIfChanged(screenSize_, size, this, &PhoneScreen::screenSizeChanged);
        });
    });
}

bool PhoneScreen::take(const Session::Event& event) {
    using K = Session::Event::Kind;
    if (event.kind == K::agentActivity) {
        const QString text = QString::fromStdString(event.text);
        noteAgentActivity(text);
        emit agentActivity(text);
        return true;
    }
    if (event.kind == K::rotated) {
        setIfChanged(deviceOrientation_, event.text, this, &PhoneScreen::deviceOrientationChanged);
        return true;
    }
    return false;
}

void PhoneScreen::setAgentDriving(bool on) {
    setIfChanged(agentDriving_, on, this, &PhoneScreen::agentDrivingChanged);
}

void PhoneScreen::noteAgentActivity(const QString& action) {
    setIfChanged(agentAction_, action, this, &PhoneScreen::agentActionChanged);
    setAgentDriving(true);
    if (agentIdleTimer_) agentIdleTimer_->cancel();
    agentIdleTimer_ = AppTimer::after(agentIdleDelay, this, [this] { setAgentDriving(false); });
}

// ---- The image provider's lookup ----

void PhoneScreen::listForImages() {
    std::lock_guard g(imagesLock);
    images()[id_.toString(QUuid::WithoutBraces)] = screenshot_;
}

QString PhoneScreen::screenshotSource() const {
    if (!screenshotDate_) return {};
    return id_.toString(QUuid::WithoutBraces) + '/' + QString::number(screenshotDate_->toMSecsSinceEpoch());
}

QImage PhoneScreen::screenshotFor(const QString& source) {
    std::lock_guard g(imagesLock);
    auto it = images().find(source.section('/', 0, 0));
    return it != images().end() ? it->second : QImage();
}

}  // namespace pevra
