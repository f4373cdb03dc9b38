/*
 * Attaches to one simulated device, copies its frames while they can be seen, and offers the view
 * model's screenshot when there is no live frame. tryAttach() looks for a display and an input
 * through the bridge, and attached() takes the answer if generation_ still matches. From then on
 * the link timer, damage notices and visibility changes all lead to tick(), where pacer_ decides
 * whether present() copies a frame or the link sleeps. linked_ guards the way in: it is set by
 * startLink() and cleared by stopTimers(), and without it notices start nothing.
 */
#include "simscreen/FramebufferView.h"

#include "project/ProjectVM.h"
#include "shell/ScreenState.h"

#include "Theme/Toasts.h"
#include "shell/SetIfChanged.h"
#include "simscreen/WindowRecorder.h"
#include "shell/AppDefaults.h"
#include "shell/GuiPost.h"
#include "simscreen/ScreenDiagnostics.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>

#include <cmath>
#include <mutex>

namespace pevra {

namespace {
// Settings shared by all views. Readers copy a member under the mutex and use the copy after
// releasing it.
struct Shared {
    std::mutex mutex;
    std::shared_ptr<SimScreenBridge> bridge;
    std::function<bool()> lockedOrAsleep;
};
Shared& shared() {
    static Shared s;
    return s;
}
// Devices whose limited input has been reported, so that repeated attempts do not show the toast
// again. It has no lock of its own and is not covered by the one in Shared.
QSet<QString> warnedUDIDs;
}  // namespace

// Used by attempts started later; a null bridge selects SimScreenBridge::real().
void FramebufferView::setBridge(std::shared_ptr<SimScreenBridge> bridge) {
    std::lock_guard lock(shared().mutex);
    shared().bridge = std::move(bridge);
}
void FramebufferView::setLockedOrAsleep(std::function<bool()> source) {
    std::lock_guard lock(shared().mutex);
    shared().lockedOrAsleep = std::move(source);
}
void FramebufferView::forgetWarningsForTesting() { warnedUDIDs.clear(); }
// Returned by reference so that a caller can put another sink in place of the shared toasts.
std::function<void(const Toast&)>& FramebufferView::showToast() {
    static std::function<void(const Toast&)> sink = [](const Toast& t) { Toasts::shared().show(t); };
    return sink;
}

FramebufferView::FramebufferView(QObject* parent) : QObject(parent), post_(GuiPost::of(this)) {
    // Locking, sleeping and recordings starting or ending ("PevraScreenChanged") all come here.
    connect(&ScreenState::shared(), &ScreenState::screenChanged, this, &FramebufferView::visibilityChanged);
}

FramebufferView::~FramebufferView() {
    post_->clear();
    // detach() leaves input_ and retry_ alone, so releaseInput() has to follow it.
    detach();
    releaseInput();
}

void FramebufferView::setVm(QObject* vm) {
    if (!assignIfChanged(vm_, vm)) return;
    // Cuts the former project's connection, whose screenshots would otherwise still replace this
    // one's.
    QObject::disconnect(vmScreenshot_);
    if (auto* project = qobject_cast<ProjectVM*>(vm))
        vmScreenshot_ = connect(project->screen(), &PhoneScreen::screenshotChanged, this, &FramebufferView::readScreenshot);
    readScreenshot();
    emit vmChanged();
    // The screen's size in points comes from the view model, so a new one can change the layout.
    emit layoutChanged();
}

void FramebufferView::setUdid(const QString& udid) {
    if (!setIfChanged(udid_, udid, this, &FramebufferView::udidChanged)) return;
    // Also makes the answer to an attempt for the former device void. With an empty udid
    // tryAttach() returns at once and the view stays detached.
    detach();
    tryAttach();
}

void FramebufferView::setOrientation(const QString& o) {
    setIfChanged(orientation_, o, this, &FramebufferView::layoutChanged);
}

void FramebufferView::setInset(double inset) {
    setIfChanged(inset_, inset, this, &FramebufferView::layoutChanged);
}

QSizeF FramebufferView::screenPoints() const {
    if (auto* project = qobject_cast<ProjectVM*>(vm_.data())) {
        QSizeF s = project->screen()->screenSize();
        if (s.width() > 0 && s.height() > 0) return s;
    }
    return {402, 874};
}

ScreenGeometry FramebufferView::geometry(QSizeF bounds) const {
    ScreenGeometry g;
    g.bounds = bounds;
    // A live display decides the pixel size; without one the screenshot does, and with neither the
    // size stays empty.
    g.pixelSize = display_ ? display_->pixelSize() : fallback_.isNull() ? QSizeF() : QSizeF(fallback_.size());
    g.screenPoints = screenPoints();
    g.orientation = orientation_;
    g.inset = inset_;
    return g;
}

const QImage& FramebufferView::frame() const {
    // Until the first copy succeeds shown_ is -1, so the screenshot stays up while a display is
    // being attached.
    return display_ && shown_ >= 0 && !live_[shown_].isNull() ? live_[shown_] : fallback_;
}

void FramebufferView::readScreenshot() {
    if (auto* project = qobject_cast<ProjectVM*>(vm_.data())) setFallback(project->screen()->screenshot());
}

void FramebufferView::setFallback(const QImage& image) {
    // Copies of an image that share their pixels have the same key, so an unchanged screenshot is
    // recognised without comparing pixels.
    if (image.cacheKey() == fallback_.cacheKey()) return;
    fallback_ = image;
    // With a display attached the image is only stored, ready for when the display goes. Otherwise
    // the frame number rises, which makes the item build a new texture.
    if (!display_) {
        ++frameNumber_;
        emit frameChanged();
        emit layoutChanged();
    }
}

// ---- attachment ----

void FramebufferView::tryAttach() {
    if (udid_.isEmpty()) return;
    // Each attempt takes a new number, so when two overlap only the later answer is used.
    unsigned generation = ++generation_;
    std::shared_ptr<SimScreenBridge> bridge;
    {
        std::lock_guard lock(shared().mutex);
        bridge = shared().bridge;
    }
    std::string udid = udid_.toStdString();
    struct Found {
        std::shared_ptr<LiveDisplay> display;
        std::shared_ptr<LiveInput> input;
        QString inputError;
        DeviceGeometry geometry;
    };
    post_->run(
        [bridge, udid] {
            // The work uses copies of the bridge and udid and does not touch the view, which may
            // change or go in the meantime.
            auto source = bridge ? bridge : SimScreenBridge::real();
            std::string dev = SimScreenBridge::developerDir();
            std::string displayError, inputError;
            Found found;
            found.display = source->display(udid, dev, &displayError);
            found.input = source->input(udid, dev, &inputError);
            found.inputError = QString::fromStdString(inputError);
            if (found.display)
                found.geometry = DeviceGeometry::measure(found.display->maskPath(), found.display->pixelSize());
            QString message = QStringLiteral("display: ") +
                              (found.display ? QStringLiteral("live")
                                             : QStringLiteral("screenshots (") + QString::fromStdString(displayError) + ")") +
                              QStringLiteral(" · input: ") +
                              (found.input ? QStringLiteral("device")
                                           : QStringLiteral("app only (") + QString::fromStdString(inputError) + ")") +
                              QStringLiteral(" · xcode: ") + QString::fromStdString(dev);
            if (!found.display || !found.input) qWarning("[pevra] framebuffer attach: %s", qPrintable(message));
            // Every attempt is told, also one whose view went meanwhile.
            GuiPost::queue(QCoreApplication::instance(), [message] { ScreenDiagnostics::noteAttach(message); });
            return found;
        },
        // Dropped, with the objects it holds, once the view is gone.
        [this, generation, qudid = udid_](Found found) {
            attached(generation, qudid, found.display, found.input, found.inputError, found.geometry);
        });
}

void FramebufferView::attached(unsigned generation, const QString& udid, std::shared_ptr<LiveDisplay> display,
                               std::shared_ptr<LiveInput> input, const QString& inputError, DeviceGeometry geometry) {
    // An answer for an earlier attempt or another device: let it go.
    if (generation != generation_ || udid != udid_) return;
    // Taken before the display is looked at, so input can work on top of screenshots.
    input_ = input;
    if (!input && !inputError.isEmpty() && !warnedUDIDs.contains(udid)) {
        warnedUDIDs.insert(udid);
        Toast toast;
        toast.title = QStringLiteral("Simulator input is limited");
        toast.subtitle = QStringLiteral("SimulatorKit: ") + inputError +
                         QStringLiteral(". Clicks reach the app only while it runs with Pevra's runtime.");
        toast.icon = QStringLiteral("hand.tap");
        toast.tint = QStringLiteral("review");
        toast.duration = 8;
        showToast()(toast);
    }
    if (!display) {
        emit available(false);
        if (retry_) retry_->cancel();
        // The whole attempt is repeated, input included, until a display is found or the view lets
        // go of the timer.
        retry_ = AppTimer::after(retryInterval, this, [this] { tryAttach(); });
        return;
    }
    display_ = display;
    shape_.readMask(*display_);
    // The notices hold post_ and a guarded pointer instead of a bare this; self is looked at only
    // inside the posted call, when the view may already be gone.
    auto post = post_;
    QPointer<FramebufferView> self(this);
    // The result tells the pacer whether damage notices will come. If not, the link keeps ticking,
    // since nothing would wake it promptly.
    pacer_.setDamageObserved(display_->observe(
        [post, self] { post->post([self] { if (self) self->damaged(); }); },
        [post, self] { post->post([self] { if (self) self->surfaceReplaced(); }); }));
    startLink();
    setVmLive(true);
    emit liveChanged();
    shape_.measured(geometry);
    emit layoutChanged();
    emit available(true);
}

Visibility FramebufferView::visibility() const {
    // The item's answer comes first; recording and lockedOrAsleep are then overwritten whatever it
    // said.
    Visibility v = visibilitySource_ ? visibilitySource_() : Visibility{};
    v.recording = WindowRecorder::current() != nullptr;
    std::function<bool()> locked;
    {
        std::lock_guard lock(shared().mutex);
        // Copied so that it runs outside the lock; the mutex is not recursive, and a function that
        // called setLockedOrAsleep() under it would deadlock.
        locked = shared().lockedOrAsleep;
    }
    v.lockedOrAsleep = locked ? locked() : (ScreenState::shared().locked() || ScreenState::shared().asleep());
    return v;
}

void FramebufferView::startLink() {
    linked_ = true;
    // When nothing can be seen yet the timer stays off, but linked_ is set, so visibilityChanged()
    // can start it later.
    runLink(visibility().drawable());
}

void FramebufferView::runLink(bool on) {
    // A paused link has no timer at all, so a still or hidden screen costs nothing.
    pacer_.setRunning(on);
    if (on && !link_) link_ = AppTimer::every(linkInterval, this, [this] { tick(); });
    if (!on && link_) {
        link_->cancel();
        link_.reset();
    }
}

void FramebufferView::tick() {
    ScreenDiagnostics::noteTick();
    if (!display_) return;
    auto seed = display_->seed();
    auto t = pacer_.tick(seed);
    // The pacer sets present only when it was given a seed, so the dereference has a value.
    if (t.present) present(*seed);
    if (t.sleep) sleepLink();
    // Comes after 360 unchanged ticks, about 5.8 s at 16 ms. A true result makes the next tick
    // copy even though the seed may look the same.
    if (t.refresh && display_->refresh()) pacer_.forcePresent();
}

void FramebufferView::present(uint32_t seed) {
    auto now = Clock::current().now();
    shape_.probeIsland(*display_, now);
    // A spare only this view holds; failing that, the oldest one let go and made anew.
    int next = -1;
    // The search starts behind the shown buffer and goes round; with shown_ at -1 it starts at 0.
    // isDetached() is false while someone else, such as a texture, still shares the pixels, and
    // writing there would first force a copy of them.
    for (int i = 1; i <= liveBuffers && next < 0; ++i) {
        const int k = (shown_ + i) % liveBuffers;
        if (k != shown_ && (live_[k].isNull() || live_[k].isDetached())) next = k;
    }
    if (next < 0) {
        next = (shown_ + 1) % liveBuffers;
        live_[next] = QImage();
    }
    // On failure shown_ and the frame number stay, so the previous picture remains up.
    if (!display_->copyFrame(live_[next])) return;
    shape_.clearCorners(live_[next]);
    shown_ = next;
    lastPresent_ = now;
    // A frame drawn during the copy may be torn: the next tick copies again.
    if (display_->seed() != seed) pacer_.forcePresent();
    else presentedSeed_ = seed;
    ++frameNumber_;
    emit frameChanged();
}

void FramebufferView::sleepLink() {
    runLink(false);
    if (idleCheck_) idleCheck_->cancel();
    // A slow poll that backs up the damage notices: if the seed has moved without one, damaged()
    // wakes the link.
    idleCheck_ = AppTimer::every(idleInterval, this, [this] {
        if (!display_ || !visibility().drawable()) return;
        auto seed = display_->seed();
        if (seed && *seed != pacer_.lastSeed()) damaged();
    });
}

void FramebufferView::damaged() {
    ScreenDiagnostics::noteDamage();
    // Told first, so that the pacer learns that notices arrive even if nothing can be drawn now.
    bool wake = pacer_.damaged();
    if (!linked_ || !display_) return;
    if (wake) {
        // Stays paused while out of sight; visibilityChanged() later resumes and forces a copy.
        if (!visibility().drawable()) return;
        if (idleCheck_) idleCheck_->cancel();
        idleCheck_.reset();
        runLink(true);
        // Draws now instead of waiting for the new timer's first interval.
        tick();
        return;
    }
    // No vsync to wait for: a damage shows at once unless a frame went out within the last tick.
    if (Clock::current().now() - lastPresent_ >= Clock::seconds(linkInterval)) tick();
}

void FramebufferView::surfaceReplaced() {
    if (display_ && display_->refresh()) {
        pacer_.forcePresent();
        // The new surface may have another pixel size, on which the geometry depends.
        emit layoutChanged();
    }
    damaged();
}

void FramebufferView::visibilityChanged() {
    if (!linked_) return;
    if (!visibility().drawable()) {
        runLink(false);
        if (idleCheck_) idleCheck_->cancel();
        idleCheck_.reset();
        return;
    }
    // A link that runs normally is left alone. One that is paused, or asleep with its idle check,
    // is started again.
    if (pacer_.running() && !idleCheck_) return;
    if (idleCheck_) idleCheck_->cancel();
    idleCheck_.reset();
    runLink(true);
    // The screen may have changed while nothing was watching, so a copy is made even for a seed
    // already seen.
    pacer_.forcePresent();
    tick();
}

void FramebufferView::stopTimers() {
    // From here on damaged() and visibilityChanged() return early and cannot start the timers
    // again.
    linked_ = false;
    if (link_) link_->cancel();
    if (idleCheck_) idleCheck_->cancel();
    link_.reset();
    idleCheck_.reset();
}

void FramebufferView::detach() {
    stopTimers();
    ++generation_;  // an attempt still under way belongs to what is detached now
    if (display_) display_->stopObserving();
    pacer_.reset();
    // Remembered before the reset; listeners are told only when a display was really attached.
    bool had = display_ != nullptr;
    display_.reset();
    for (auto& b : live_) b = QImage();
    shown_ = -1;
    if (had) {
        // Lets the view model take its own screenshots again, now that frame() returns the
        // fallback.
        setVmLive(false);
        emit liveChanged();
        // The picture has switched to the fallback, and without a new number the item would keep
        // the last live texture.
        ++frameNumber_;
        emit frameChanged();
    }
}

void FramebufferView::releaseInput() {
    input_.reset();
    if (retry_) retry_->cancel();
    retry_.reset();
}

void FramebufferView::setVmLive(bool live) {
    auto* project = qobject_cast<ProjectVM*>(vm_.data());
    if (!project) return;
    // While frames are live the view model takes no screenshots of its own.
    project->screen()->liveStreaming = live;
    // Equal values do not notify there.
    project->previews()->setPreviewMode(live ? QStringLiteral("framebuffer") : QStringLiteral("screenshots"));
}

}  // namespace pevra
