// The desktop app: one main window (more on request), the "Console" window, the menus, the
// status-area item. `--screenshot PATH` saves the main window once it has drawn and quits (the
// tests under Xvfb use it); `--first-frame` prints "first frame" at the first frame and quits (the
// launch benchmark).
#include "shell/AppMain.h"

#include "shell/AppDefaults.h"
#include "shell/AppIcon.h"
#include "shell/AppShell.h"
#include "shell/AppTimer.h"
#include "Theme/Appearance.h"
#include "shell/GuiPost.h"
#include "shell/LaunchMode.h"
#include "shell/LegacyFolder.h"
#include "shell/Links.h"
#include "shell/PevraCommand.h"
#include "shell/QuitGuard.h"
#include "shell/RenderChoice.h"
#include "shell/ScreenState.h"
#include "shell/SingleInstance.h"
#include "Theme/Theme.h"
#include "Theme/Toasts.h"
#include "shell/Updater.h"
#include "agents/MainQueue.h"
#include "git/GitHub.h"
#include "platform/Paths.h"
#include "support/SerialQueue.h"

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pevra {

namespace {

bool paletteIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

// "System" follows the platform palette: a dark window colour means a dark system.
class PaletteWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            Theme::shared().setSystemDark(paletteIsDark());
        return false;
    }
};

// Without a window manager (an X server of its own, as `make app` starts when there is no
// display) nothing gives a window the keyboard when the person clicks it: once another window has
// taken it, typing and the menus' keys go nowhere. (Qt may still count itself focused: it learns
// of a loss only from some kinds of focus change.) There, a press into a main window or dialog
// asks for the keyboard; asking again while holding it changes nothing.
class ClickToFocus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            if (auto* window = qobject_cast<QWindow*>(watched);
                window && window->isTopLevel() && (window->type() == Qt::Window || window->type() == Qt::Dialog) &&
                !windowManager())
                window->requestActivate();
        return false;
    }

private:
    // Asked once: a window manager that starts later is rare, and it then activates windows itself.
    bool windowManager() {
        if (!known_) {
            known_ = true;
            managed_ = hasWindowManager();
        }
        return managed_;
    }
    static bool hasWindowManager() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection()) return true;  // not X: the platform's own way stands
        xcb_connection_t* c = x11->connection();
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        if (!atom) return true;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool managed = atom->atom != XCB_ATOM_NONE && reply && xcb_get_property_value_length(reply) >= 4;
        free(atom);
        free(reply);
        return managed;
    }
    bool known_ = false;
    bool managed_ = true;
};

// Each window of the app on X, as soon as it has one there, joins the quit guard's watch for Ctrl+Q.
class QuitKeysWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated)
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isTopLevel())
                QuitGuard::shared().watchWindow(window->winId());
        return false;
    }
};

int runMode(const LaunchMode& mode, int& argc, char** argv) {
    // The modes draw nothing on screen; they need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (mode.kind == LaunchMode::Kind::benchTranscript) {
        if (auto& body = LaunchMode::benchTranscript()) body(mode.arguments[0]);
        else std::fprintf(stderr, "Pevra: --bench-transcript is not part of this build\n");
    } else {
        // A render that fails says why and exits 1.
        if (auto& body = LaunchMode::renderEditor()) return body(mode.arguments[0], mode.arguments[1]);
        std::fprintf(stderr, "Pevra: --render-editor is not part of this build\n");
    }
    return 0;
}

// How long the quit waits for the pool's work after the model has gone.
constexpr double quitWorkWait = 10;

// SIGINT and SIGTERM end the app the way Quit does, so the model shuts down and files are saved;
// the quit guard ends it all the same when the GUI thread no longer answers.
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    (void)!::write(signalPipe[1], "q", 1);
    QuitGuard::shared().quitAsked();
}

void quitOnSignals(QObject* owner) {
    QuitGuard::shared();  // made now: the handler must not be the first to ask
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        (void)!::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// A crash prints the stack to standard error before the default action ends the process, so a
// crash seen once (at quit, under load) leaves something to read in the log that caught it.
void onFatalSignal(int sig) {
    static const char head[] = "Pevra: fatal signal; stack:\n";
    (void)!::write(STDERR_FILENO, head, sizeof head - 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void reportCrashes() {
    void* warm[1];
    ::backtrace(warm, 1);  // loads libgcc now: the first call may allocate, which a handler must not
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::sigaction(sig, &action, nullptr);
}

// The window and status-area icons follow the appearance, redrawn only when darkness flips.
void followDarkness(AppShell& shell) {
    auto last = std::make_shared<int>(-1);
    auto refresh = [&shell, last] {
        const bool dark = Theme::shared().isDark();
        if (*last == int(dark)) return;
        *last = dark;
        const QIcon icon(QPixmap::fromImage(appIconImage(dark, 512)));
        // Qt hands the application's icon to the windows already open as their own, and only the
        // first time: each gets the new one itself, or a second change would leave the old one.
        for (QWindow* window : QGuiApplication::topLevelWindows()) window->setIcon(icon);
        QGuiApplication::setWindowIcon(icon);
        shell.tray().setDark(dark);
    };
    QObject::connect(&Theme::shared(), &Theme::changed, &shell, refresh);
    // Not on the first frame: drawn and sent to the window system after it.
    shell.afterFirstFrame(refresh);
}

// A stored GitHub token that no longer works is announced once at launch.
void checkGitHub(AppShell& shell) {
    GuiPost::of(&shell)->run(
        [] {
            try {
                return GitHub::token().has_value() && !GitHub::verify();
            } catch (const std::exception&) {
                return false;  // no secret store: nothing stored, nothing to announce
            }
        },
        [shell = QPointer<AppShell>(&shell)](bool expired) {
            if (!expired) return;
            Toast toast;
            toast.title = "GitHub sign-in has expired";
            toast.subtitle = "Reconnect in project settings";
            toast.icon = "link";
            toast.tint = "review";
            toast.duration = 6;
            toast.action = [shell] {
                if (shell && shell->model()) shell->model()->showSettingsPage(SettingsPage::project(SettingsPage::Tab::github));
            };
            Toasts::shared().show(std::move(toast));
        });
}

// A link no browser opened (none installed, say): the window says where the page is, and a click
// on the notice puts the address on the clipboard.
void tellUnopenedPages() {
    Links::setUnopened([](const QString& address) {
        Toast toast;
        toast.title = "No browser opened it \u00b7 click to copy";
        toast.subtitle = address;
        toast.icon = "link";
        toast.tint = "review";
        toast.duration = 12;
        toast.action = [address] {
            if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(address);
            Toast copied;
            copied.title = "Address copied";
            copied.subtitle = address;
            copied.icon = "checkmark";
            Toasts::shared().show(std::move(copied));
        };
        Toasts::shared().show(std::move(toast));
    });
}

QQuickWindow* firstMainWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->objectName() == "mainWindow")
            if (auto* quick = qobject_cast<QQuickWindow*>(window)) return quick;
    return nullptr;
}

void screenshotWhenDrawn(const QString& path) {
    auto* window = firstMainWindow();
    if (!window) return QCoreApplication::exit(2);
    // The window's content comes after its first frame: save the first frame drawn once it is there.
    const auto saveAfterNextFrame = [window, path] {
        QObject::connect(window, &QQuickWindow::frameSwapped, qApp, [window, path] {
            // Give the window system a moment to map it first.
            QTimer::singleShot(300, window, [window, path] {
                const bool saved = window->grabWindow().save(path);
                QCoreApplication::exit(saved ? 0 : 2);
            });
        }, Qt::SingleShotConnection);
        window->update();
    };
    if (window->property("contentReady").toBool()) return saveAfterNextFrame();
    const QMetaObject* meta = window->metaObject();
    const int made = meta->indexOfSignal("contentMade()");
    if (made < 0) return QCoreApplication::exit(2);
    // The QML signal reaches a functor through a single-shot timer's start slot.
    auto* relay = new QTimer(window);
    relay->setSingleShot(true);
    relay->setInterval(0);
    QObject::connect(relay, &QTimer::timeout, window, saveAfterNextFrame);
    QObject::connect(window, meta->method(made), relay,
                     relay->metaObject()->method(relay->metaObject()->indexOfSlot("start()")));
}

// The quit, after the model's shutdown at aboutToQuit (sessions stopped, writes drained): the
// windows and their view models, then the model, then the work still on the pool (a session's
// start giving up, a stop ending an app, a git run) finishes before the process's exit handlers
// run: one of them frees the crypto library's state while a worker may still be hashing with it.
void endInOrder(AppShell& shell, std::unique_ptr<QQmlApplicationEngine> engine, QPointer<QObject> model) {
    shell.setNewWindow({});
    engine.reset();
    shell.setModel(nullptr, {});
    delete model.data();
    if (!GlobalPool::waitIdle(quitWorkWait))
        std::fprintf(stderr, "Pevra: background work still running at quit after %g s\n", quitWorkWait);
}

}  // namespace

std::function<QObject*()>& modelInstaller() {
    static std::function<QObject*()> install;
    return install;
}

std::function<void(QQmlEngine&)>& engineInstaller() {
    static std::function<void(QQmlEngine&)> install;
    return install;
}

int runApp(int& argc, char** argv) {
    const LaunchMode mode = LaunchMode::parse(std::vector<std::string>(argv, argv + argc));
    if (mode.kind != LaunchMode::Kind::normal) return runMode(mode, argc, argv);

    adoptLegacySupportFolder(Paths::home() + "/Library/Application Support");
    QApplication app(argc, argv);
    // Before the first window: the renderer cannot change once a scene graph exists.
    if (RenderChoice::softwareRenderer(RenderChoice::Facts::current()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication::setApplicationName("Pevra");
    QGuiApplication::setOrganizationDomain("pevra.dev");
    QGuiApplication::setDesktopFileName("dev.pevra.Pevra");
    // Closing the last window keeps the app: the status-area item and a relaunch bring one back.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot("screenshot", "Save the main window to <path> once drawn, then quit.", "path");
    QCommandLineOption watchdog("watchdog", "Report stalls of the main thread.");
    QCommandLineOption firstFrame("first-frame", "Say \"first frame\" and quit once the main window has drawn (launch timing).");
    QCommandLineOption probe("probe-dir", "Write the window's picture and texts to <dir> at each request file there.",
                             "dir");
    parser.addOption(probe);
    parser.addOption(screenshot);
    parser.addOption(firstFrame);
    parser.addOption(watchdog);
    parser.process(app);

    // One app per state (home folder); a later launch hands over to the first and ends. A screenshot or timing
    // run is a test's own private instance.
    std::unique_ptr<SingleInstance> instance;
    if (!parser.isSet(screenshot) && !parser.isSet(firstFrame)) {
        try {
            instance = std::make_unique<SingleInstance>(QString::fromStdString(Paths::privateTemp()),
                                                        QString::fromStdString(Paths::home()));
            if (instance->claim() == SingleInstance::Claim::handedOver) return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Pevra: running without the single-instance handover: %s\n", e.what());
        }
    }

    MainQueue::setPoster([](std::function<void()> fn) {
        GuiPost::queue(qApp, std::move(fn));
    });

    auto& defaults = AppDefaults::shared();
    auto& theme = Theme::shared();
    theme.setSystemDark(paletteIsDark());
    PaletteWatch watch;
    app.installEventFilter(&watch);
    ClickToFocus clickToFocus;
    QuitKeysWatch quitKeys;
    if (QGuiApplication::platformName() == "xcb") {
        app.installEventFilter(&clickToFocus);
        app.installEventFilter(&quitKeys);
        QuitGuard::shared().start(qEnvironmentVariable("DISPLAY").toStdString());
    } else {
        QuitGuard::shared().start();
    }
    ScreenState::shared().watch();

    AppShell shell(defaults, QSystemTrayIcon::isSystemTrayAvailable());
    shell.applyAppearance();
    followDarkness(shell);
    quitOnSignals(&shell);
    reportCrashes();

    // Made and ended by hand: at quit the windows go first, then the model, while the shell stands.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath("qrc:/");
    if (auto& install = engineInstaller()) install(*engine);
    engine->rootContext()->setContextProperty("shell", &shell);
    engine->rootContext()->setContextProperty("commandBus", &CommandBus::shared());
    QPointer<QObject> model;
    if (auto& install = modelInstaller()) {
        model = install();
        engine->rootContext()->setContextProperty("appModel", model.data());
    }
    QObject::connect(engine.get(), &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    engine->load(QUrl("qrc:/Pevra/App/window/qml/Main.qml"));
    if (engine->rootObjects().isEmpty()) return 1;
    QObject* root = engine->rootObjects().first();
    shell.setNewWindow([root] { QMetaObject::invokeMethod(root, "newMainWindow"); });
    if (instance)
        QObject::connect(instance.get(), &SingleInstance::raiseRequested, &shell, [&shell] {
            shell.ensureWindow();
            if (auto* window = firstMainWindow()) {
                window->show();
                window->raise();
                window->requestActivate();
            }
        });
    // Work left on the shared pool may still read an image (a phone screenshot) through Qt's image
    // plugins, or use a view model: it ends before the windows and the model go (and again after,
    // in endInOrder, for what their going queued). A stuck job holds the quit no longer than the limit.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &shell, [&shell] {
        QuitGuard::shared().orderlyQuitBegan();
        shell.shutdown();
        if (!GlobalPool::waitIdle(quitWorkWait))
            std::fprintf(stderr, "Pevra: background work still running at quit after %g s\n", quitWorkWait);
    });

    tellUnopenedPages();
    // What the first frame does not show waits for it (the shell learns of it from the window).
    shell.afterFirstFrame([&shell] {
        Updater::shared().start();
        checkGitHub(shell);
    });
    auto ensure = AppTimer::after(0.8, &shell, [&shell] { shell.ensureWindow(); });

    if (parser.isSet(probe) && LaunchMode::probeDir()) LaunchMode::probeDir()(parser.value(probe).toStdString());
    if (parser.isSet(screenshot)) screenshotWhenDrawn(parser.value(screenshot));
    if (parser.isSet(firstFrame))
        if (auto* window = firstMainWindow())
            QObject::connect(
                window, &QQuickWindow::frameSwapped, qApp,
                [] {
                    // The benchmark's clock stops at this line, before the tearing down.
                    std::fputs("first frame\n", stdout);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                },
                Qt::SingleShotConnection);
    const int status = app.exec();
    endInOrder(shell, std::move(engine), model);
    return status;
}

}  // namespace pevra
