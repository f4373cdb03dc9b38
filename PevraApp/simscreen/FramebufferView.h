#pragma once
#include "simscreen/DeviceGeometry.h"
#include "simscreen/FramePacer.h"
#include "simscreen/ScreenGeometry.h"
#include "simscreen/ScreenShape.h"
#include "simscreen/SimScreenBridge.h"
#include "support/Json.h"
#include "shell/AppTimer.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace pevra {

class GuiPost;
struct Toast;

/// The live simulator screen of one task: attaches to the device's framebuffer in the background
/// (retrying every 2 s), copies each new frame once, paces itself on a 16 ms link that sleeps
/// while frames stop changing and wakes on damage, and tells the view model whether frames are
/// live. The item that draws and takes input reads it. GUI thread.
class FramebufferView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* vm READ vm WRITE setVm NOTIFY vmChanged)
    Q_PROPERTY(QString udid READ udid WRITE setUdid NOTIFY udidChanged)
    Q_PROPERTY(QString orientation READ orientation WRITE setOrientation NOTIFY layoutChanged)
    Q_PROPERTY(double inset READ inset WRITE setInset NOTIFY layoutChanged)
    Q_PROPERTY(bool live READ live NOTIFY liveChanged)
    /// The screen's corners, aspect and island.
    Q_PROPERTY(QObject* shape READ shape CONSTANT)
public:
    explicit FramebufferView(QObject* parent = nullptr);
    ~FramebufferView() override;

    QObject* vm() const { return vm_; }
    void setVm(QObject* vm);
    QString udid() const { return udid_; }
    /// A new device detaches the old one and attaches again.
    void setUdid(const QString& udid);
    QString orientation() const { return orientation_; }
    void setOrientation(const QString& o);
    double inset() const { return inset_; }
    void setInset(double inset);
    bool live() const { return display_ != nullptr; }
    ScreenShape* shape() { return &shape_; }

    /// The frame to draw (the live frame with its corners cleared, or the latest screenshot) and
    /// a count that grows with every new one.
    const QImage& frame() const;
    quint64 frameNumber() const { return frameNumber_; }
    /// The seed of the frame last presented.
    uint32_t presentedSeed() const { return presentedSeed_; }
    /// The geometry for a view of `bounds`.
    ScreenGeometry geometry(QSizeF bounds) const;
    QSizeF screenPoints() const;

    /// Touch routing for the input mapper.
    std::shared_ptr<LiveInput> input() const { return input_; }

    /// What may keep the screen from being drawn, asked of the item (hidden, window exposed).
    void setVisibilitySource(std::function<Visibility()> source) { visibilitySource_ = std::move(source); }

    void tryAttach();
    void detach();
    void releaseInput();

    /// Where displays come from (tests hand in a fake); the engine's bridge unless set.
    static void setBridge(std::shared_ptr<SimScreenBridge> bridge);
    /// Screen lock and sleep (the shell's ScreenState unless replaced, for tests).
    static void setLockedOrAsleep(std::function<bool()> source);

    static void forgetWarningsForTesting();
    /// Where the "input is limited" toast goes (the app's toast queue unless replaced).
    static std::function<void(const Toast&)>& showToast();

    static constexpr double linkInterval = 1.0 / 60;
    static constexpr double retryInterval = 2;
    static constexpr double idleInterval = 1;

public slots:
    /// Visibility changed: pause, or resume with a frame at once.
    void visibilityChanged();
    /// The view model's latest screenshot, shown while no live display is attached.
    void readScreenshot();

signals:
    void vmChanged();
    void udidChanged();
    void layoutChanged();
    void liveChanged();
    void frameChanged();
    /// After every attachment attempt.
    void available(bool live);

private:
    struct Attempt;
    void attached(unsigned generation, const QString& udid, std::shared_ptr<LiveDisplay> display,
                  std::shared_ptr<LiveInput> input, const QString& inputError, DeviceGeometry geometry);
    void startLink();
    void runLink(bool on);
    void tick();
    void present(uint32_t seed);
    void sleepLink();
    void damaged();
    void surfaceReplaced();
    void stopTimers();
    Visibility visibility() const;
    void setVmLive(bool live);
    void setFallback(const QImage& image);

    QPointer<QObject> vm_;
    QString udid_;
    QString orientation_ = QStringLiteral("portrait");
    double inset_ = 0;
    std::shared_ptr<LiveDisplay> display_;
    std::shared_ptr<LiveInput> input_;
    std::shared_ptr<SimScreenBridge> bridge_;
    std::shared_ptr<GuiPost> post_;
    unsigned generation_ = 0;
    FramePacer pacer_;
    AppTimer::Handle link_, idleCheck_, retry_;
    bool linked_ = false;  // attached: the link exists, running or paused
    // The live frames: the drawn one and spares to copy the next into. The scene graph keeps the
    // drawn frame's pixels until it draws the next, so a new frame goes into a spare nobody else
    // holds; writing into a held one would first copy all of it.
    static constexpr int liveBuffers = 3;
    QImage live_[liveBuffers];
    int shown_ = -1;
    QImage fallback_;
    quint64 frameNumber_ = 0;
    uint32_t presentedSeed_ = 0;
    std::chrono::steady_clock::time_point lastPresent_{};
    ScreenShape shape_{this};
    std::function<Visibility()> visibilitySource_;
    QMetaObject::Connection vmScreenshot_;
};

}  // namespace pevra
