#include "FramebufferView.h"

#include "ProjectVM.h"
#include "ScreenState.h"

#include "Toasts.h"
#include "WindowRecorder.h"
#include "AppDefaults.h"
#include "GuiPost.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVariant>

#include <cmath>
#include <mutex>

namespace pevra {

namespace {
struct Shared {
    std::mutex mutex;
    std::shared_ptr<SimScreenBridge> bridge;
    std::function<bool()> lockedOrAsleep;
};
Shared& shared() {
    static Shared s;
    return s;
}
QSet<QString> warnedUDIDs;
QString attachInfoText = QStringLiteral("not attached");
QString debugInfoText;
quint64 tickCount = 0;
quint64 damageCount = 0;
}  // namespace

void FramebufferView::setBridge(std::shared_ptr<SimScreenBridge> bridge) {
    std::lock_guard lock(shared().mutex);
    shared().bridge = std::move(bridge);
}
void FramebufferView::setLockedOrAsleep(std::function<bool()> source) {
    std::lock_guard lock(shared().mutex);
    shared().lockedOrAsleep = std::move(source);
}
QString FramebufferView::attachInfo() { return attachInfoText; }
QString FramebufferView::debugInfo() { return debugInfoText; }
quint64 FramebufferView::ticks() { return tickCount; }
quint64 FramebufferView::damages() { return damageCount; }
void FramebufferView::noteLayout(const QString& line) { debugInfoText = line; }
namespace {
std::mutex columnLock;
QString columnText;
}  // namespace
void FramebufferView::notePhoneColumn(const QString& line) {
    std::lock_guard lock(columnLock);
    columnText = line;
}
QString FramebufferView::phoneColumnInfo() {
    std::lock_guard lock(columnLock);
    return columnText;
}
JSONValue FramebufferView::diagnostics() {
    return {{"framebuffer", debugInfoText.toStdString()},
            {"attach", attachInfoText.toStdString()},
            {"phoneTicks", tickCount},
            {"phoneDamages", damageCount}};
}
void FramebufferView::forgetWarningsForTesting() { warnedUDIDs.clear(); }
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
    detach();
    releaseInput();
}

void FramebufferView::setVm(QObject* vm) {
    if (vm_ == vm) return;
    QObject::disconnect(vmScreenshot_);
    vm_ = vm;
    if (auto* project = qobject_cast<ProjectVM*>(vm))
        vmScreenshot_ = connect(project->screen(), &PhoneScreen::screenshotChanged, this, &FramebufferView::readScreenshot);
    readScreenshot();
    emit vmChanged();
    emit layoutChanged();
}

void FramebufferView::setUdid(const QString& udid) {
    if (udid == udid_) return;
    udid_ = udid;
    emit udidChanged();
    detach();
    tryAttach();
}

void FramebufferView::setOrientation(const QString& o) {
    if (o == orientation_) return;
    orientation_ = o;
    emit layoutChanged();
}

void FramebufferView::setInset(double inset) {
    if (inset == inset_) return;
    inset_ = inset;
    emit layoutChanged();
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
    g.pixelSize = display_ ? display_->pixelSize() : fallback_.isNull() ? QSizeF() : QSizeF(fallback_.size());
    g.screenPoints = screenPoints();
    g.orientation = orientation_;
    g.inset = inset_;
    return g;
}

const QImage& FramebufferView::frame() const {
    return display_ && shown_ >= 0 && !live_[shown_].isNull() ? live_[shown_] : fallback_;
}

void FramebufferView::readScreenshot() {
    if (auto* project = qobject_cast<ProjectVM*>(vm_.data())) setFallback(project->screen()->screenshot());
}

void FramebufferView::setFallback(const QImage& image) {
    if (image.cacheKey() == fallback_.cacheKey()) return;
    fallback_ = image;
    if (!display_) {
        ++frameNumber_;
        emit frameChanged();
        emit layoutChanged();
    }
}

// ---- attachment ----

void FramebufferView::tryAttach() {
    if (udid_.isEmpty()) return;
    unsigned generation = ++generation_;
    std::shared_ptr<SimScreenBridge> bridge;
    {
        std::lock_guard lock(shared().mutex);
        bridge = shared().bridge;
    }
    std::string udid = udid_.toStdString();
    auto post = post_;
    QPointer<FramebufferView> self(this);
    QThreadPool::globalInstance()->start([bridge, udid, post, generation, self] {
        auto source = bridge ? bridge : SimScreenBridge::real();
        std::string dev = SimScreenBridge::developerDir();
        std::string displayError, inputError;
        auto display = source->display(udid, dev, &displayError);
        auto input = source->input(udid, dev, &inputError);
        DeviceGeometry geometry;
        if (display) geometry = DeviceGeometry::measure(display->maskPath(), display->pixelSize());
        QString message = QStringLiteral("display: ") +
                          (display ? QStringLiteral("live")
                                   : QStringLiteral("screenshots (") + QString::fromStdString(displayError) + ")") +
                          QStringLiteral(" · input: ") +
                          (input ? QStringLiteral("device")
                                 : QStringLiteral("app only (") + QString::fromStdString(inputError) + ")") +
                          QStringLiteral(" · xcode: ") + QString::fromStdString(dev);
        if (!display || !input) qWarning("[pevra] framebuffer attach: %s", qPrintable(message));
        GuiPost::queue(QCoreApplication::instance(), [message] { attachInfoText = message; });
        QString qudid = QString::fromStdString(udid), qerror = QString::fromStdString(inputError);
        // Posted to the view's thread; dropped (and the objects released here) once the view is gone.
        post->post([self, generation, qudid, display, input, qerror, geometry] {
            if (self) self->attached(generation, qudid, display, input, qerror, geometry);
        });
    });
}

void FramebufferView::attached(unsigned generation, const QString& udid, std::shared_ptr<LiveDisplay> display,
                               std::shared_ptr<LiveInput> input, const QString& inputError, DeviceGeometry geometry) {
    // An answer for an earlier attempt or another device: let it go.
    if (generation != generation_ || udid != udid_) return;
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
        retry_ = AppTimer::after(retryInterval, this, [this] { tryAttach(); });
        return;
    }
    display_ = display;
    applyMask();
    auto post = post_;
    QPointer<FramebufferView> self(this);
    pacer_.setDamageObserved(display_->observe(
        [post, self] { post->post([self] { if (self) self->damaged(); }); },
        [post, self] { post->post([self] { if (self) self->surfaceReplaced(); }); }));
    startLink();
    setVmLive(true);
    cornerFraction_ = geometry.cornerFraction;
    aspect_ = geometry.aspect;
    emit liveChanged();
    emit geometryChanged();
    emit layoutChanged();
    emit available(true);
}

void FramebufferView::applyMask() {
    sensorBarPath_.clear();
    islandNeeded_ = false;
    islandFraction_.reset();
    if (auto bar = display_->sensorBarPath()) {
        QImage image(*bar);
        if (!image.isNull() && image.width() > 0) {
            bool ink = false;
            QImage a = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < a.height() && !ink; ++y) {
                const QRgb* row = reinterpret_cast<const QRgb*>(a.constScanLine(y));
                for (int x = 0; x < a.width(); ++x)
                    if (qAlpha(row[x]) > 8) {
                        ink = true;
                        break;
                    }
            }
            if (ink) {
                sensorBarPath_ = *bar;
            } else {
                islandNeeded_ = true;
                auto remembered = AppDefaults::shared().value(islandKey(display_->pixelSize()).toStdString());
                if (remembered && remembered->is_array() && remembered->size() == 4) {
                    bool numbers = true;
                    for (auto& v : *remembered) numbers = numbers && v.is_number();
                    if (numbers)
                        islandFraction_ = QRectF((*remembered)[0].get<double>(), (*remembered)[1].get<double>(),
                                                 (*remembered)[2].get<double>(), (*remembered)[3].get<double>());
                }
            }
        }
    }
    emit islandChanged();
}

Visibility FramebufferView::visibility() const {
    Visibility v = visibilitySource_ ? visibilitySource_() : Visibility{};
    v.recording = WindowRecorder::current() != nullptr;
    std::function<bool()> locked;
    {
        std::lock_guard lock(shared().mutex);
        locked = shared().lockedOrAsleep;
    }
    v.lockedOrAsleep = locked ? locked() : (ScreenState::shared().locked() || ScreenState::shared().asleep());
    return v;
}

void FramebufferView::startLink() {
    linked_ = true;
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
    ++tickCount;
    if (!display_) return;
    auto seed = display_->seed();
    auto t = pacer_.tick(seed);
    if (t.present) present(*seed);
    if (t.sleep) sleepLink();
    if (t.refresh && display_->refresh()) pacer_.forcePresent();
}

void FramebufferView::present(uint32_t seed) {
    auto now = Clock::current().now();
    if (islandNeeded_ && !islandFraction_ && now - lastIslandProbe_ > Clock::seconds(0.5)) {
        lastIslandProbe_ = now;
        if (auto found = display_->findIsland()) {
            islandFraction_ = found;
            QSizeF px = display_->pixelSize();
            AppDefaults::shared().set(islandKey(px).toStdString(),
                                      JSONValue::array({found->x(), found->y(), found->width(), found->height()}));
            emit islandChanged();
        }
    }
    // A spare only this view holds; failing that, the oldest one let go and made anew.
    int next = -1;
    for (int i = 1; i <= liveBuffers && next < 0; ++i) {
        const int k = (shown_ + i) % liveBuffers;
        if (k != shown_ && (live_[k].isNull() || live_[k].isDetached())) next = k;
    }
    if (next < 0) {
        next = (shown_ + 1) % liveBuffers;
        live_[next] = QImage();
    }
    if (!display_->copyFrame(live_[next])) return;
    clearCorners(live_[next]);
    shown_ = next;
    lastPresent_ = now;
    // A frame drawn during the copy may be torn: the next tick copies again.
    if (display_->seed() != seed) pacer_.forcePresent();
    else presentedSeed_ = seed;
    ++frameNumber_;
    emit frameChanged();
}

void FramebufferView::clearCorners(QImage& image) {
    // The software renderer clips nothing round, so the corners are cleared in the frame itself.
    const int w = image.width(), h = image.height();
    const double r = std::min({cornerFraction_ * w, w / 2.0, h / 2.0});
    if (r != cornerRadius_) {
        // Coverage of each pixel of a corner square by the quarter circle, sampled 4 x 4; only
        // the pixels not fully covered are kept.
        cornerRadius_ = r;
        corner_.clear();
        const int n = int(std::ceil(r));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        double dx = r - (x + (sx + 0.5) / 4), dy = r - (y + (sy + 0.5) / 4);
                        inside += (dx <= 0 || dy <= 0 || dx * dx + dy * dy <= r * r) ? 1 : 0;
                    }
                if (inside < 16) corner_.push_back({x, y, inside});
            }
    }
    for (const auto& c : corner_) {
        const int spots[4][2] = {{c.x, c.y}, {w - 1 - c.x, c.y}, {c.x, h - 1 - c.y}, {w - 1 - c.x, h - 1 - c.y}};
        for (auto& s : spots) {
            QRgb* p = reinterpret_cast<QRgb*>(image.scanLine(s[1])) + s[0];
            const int k = c.coverage;
            *p = qRgba(qRed(*p) * k / 16, qGreen(*p) * k / 16, qBlue(*p) * k / 16, qAlpha(*p) * k / 16);
        }
    }
}

void FramebufferView::sleepLink() {
    runLink(false);
    if (idleCheck_) idleCheck_->cancel();
    idleCheck_ = AppTimer::every(idleInterval, this, [this] {
        if (!display_ || !visibility().drawable()) return;
        auto seed = display_->seed();
        if (seed && *seed != pacer_.lastSeed()) damaged();
    });
}

void FramebufferView::damaged() {
    ++damageCount;
    bool wake = pacer_.damaged();
    if (!linked_ || !display_) return;
    if (wake) {
        if (!visibility().drawable()) return;
        if (idleCheck_) idleCheck_->cancel();
        idleCheck_.reset();
        runLink(true);
        tick();
        return;
    }
    // No vsync to wait for: a damage shows at once unless a frame went out within the last tick.
    if (Clock::current().now() - lastPresent_ >= Clock::seconds(linkInterval)) tick();
}

void FramebufferView::surfaceReplaced() {
    if (display_ && display_->refresh()) {
        pacer_.forcePresent();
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
    if (pacer_.running() && !idleCheck_) return;
    if (idleCheck_) idleCheck_->cancel();
    idleCheck_.reset();
    runLink(true);
    pacer_.forcePresent();
    tick();
}

void FramebufferView::stopTimers() {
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
    bool had = display_ != nullptr;
    display_.reset();
    for (auto& b : live_) b = QImage();
    shown_ = -1;
    if (had) {
        setVmLive(false);
        emit liveChanged();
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
