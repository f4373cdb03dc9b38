/*
 * Ties together the command table, window frame, tray item and user defaults, and steers the app
 * from first window to quit. The first window passed to keepFrame() starts a wait that ends with a
 * drawn frame or a time limit, and jobs given to afterFirstFrame() are held until then. A stored
 * appearance reaches the theme through the defaults' change signal. shutdown() closes the
 * sequence, after which new jobs are dropped.
 */
#include "shell/AppShell.h"

#include "shell/AppDefaults.h"
#include "shell/AppTimer.h"
#include "shell/AppVersion.h"
#include "Theme/Appearance.h"
#include "Theme/Theme.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

namespace pevra {

namespace {
AppShell* currentShell = nullptr;
}  // namespace

AppShell* AppShell::current() { return currentShell; }

AppShell::AppShell(AppDefaults& defaults, bool trayAvailable, QObject* parent)
    : QObject(parent), defaults_(defaults), commands_(defaults), frame_(defaults), tray_(defaults, trayAvailable) {
    currentShell = this;
    connect(&defaults_, &AppDefaults::changed, this, [this](const QString& key) {
        if (key == Appearance::defaultsKey) applyAppearance();
    });
    connect(&tray_, &TrayItem::openRequested, this, [this] {
        // ensureWindow() returns without activating when a wide window is already visible, and it
        // may just have made one, so the list is read again here and the first match gets the
        // focus.
        ensureWindow();
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->isVisible() && window->width() > 300) return window->requestActivate();
    });
}

AppShell::~AppShell() {
    // A newer shell may have taken the place already; it must stay registered when an older one
    // goes.
    if (currentShell == this) currentShell = nullptr;
}

namespace {
// How long work that waits for the first frame waits at most: a window may never draw (hidden).
constexpr double firstFrameWait = 3;
}  // namespace

void AppShell::keepFrame(QWindow* window) {
    frame_.keep(window);
    // A set limit timer means an earlier window is already being waited for. A window that is not
    // a QQuickWindow has no frame signal here, so the timer alone ends its wait.
    if (firstFrameDone_ || firstFrameLimit_) return;
    // Queued: the frame may be swapped on the render thread, and the work runs after it is out.
    if (auto* quick = qobject_cast<QQuickWindow*>(window))
        connect(quick, &QQuickWindow::frameSwapped, this, &AppShell::firstFrameShown,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    firstFrameLimit_ = AppTimer::after(firstFrameWait, this, [this] { firstFrameShown(); });
}

void AppShell::afterFirstFrame(std::function<void()> fn) {
    if (!fn || shutDown_) return;
    if (firstFrameDone_) return fn();
    afterFirstFrame_.push_back(std::move(fn));
}

void AppShell::firstFrameShown() {
    if (firstFrameDone_) return;
    // Set before the jobs run, because both the frame signal and the timer lead here and whichever
    // comes second must do nothing.
    firstFrameDone_ = true;
    if (firstFrameLimit_) firstFrameLimit_->cancel();
    // A job may add another: it runs at once, since the frame is now shown.
    auto waiting = std::move(afterFirstFrame_);
    afterFirstFrame_.clear();
    for (auto& fn : waiting) fn();
    emit firstFrameDoneChanged();
}

QString AppShell::version() const { return QString::fromStdString(AppVersion::display()); }

QObject* AppShell::defaultsObject() { return &defaults_; }

void AppShell::setModel(MenuModel* model, std::function<void()> shutdown) {
    model_ = model;
    modelShutdown_ = std::move(shutdown);
    commands_.setModel(model);
}

void AppShell::ensureWindow() {
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows)
        if (window->isVisible() && window->width() > 300) return;
    // No wide window is visible, so a hidden main window is brought back before a new one is made.
    for (QWindow* window : windows) {
        if (window->width() > 300 && window->objectName() == "mainWindow") {
            window->show();
            window->raise();
            window->requestActivate();
            return;
        }
    }
    if (newWindow_) newWindow_();
}

void AppShell::applyAppearance() {
    const auto stored = defaults_.value(Appearance::defaultsKey);
    // A missing or non-string value is passed to the parser as nullopt. The theme is updated
    // before the signal, so listeners find it already changed.
    Theme::shared().setAppearance(
        Appearance::parse(stored && stored->is_string() ? std::optional(stored->get<std::string>()) : std::nullopt));
    emit Appearance::shared().currentChanged();
}

void AppShell::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    afterFirstFrame_.clear();  // a quit before the first frame starts nothing more
    frame_.saveNow();
    if (modelShutdown_) modelShutdown_();
    // Comes last, so that defaults written by the steps before it are waited for too.
    defaults_.waitForWrites();
}

}  // namespace pevra
