// The desktop app: opens the main window. `--screenshot PATH` saves the window once it has
// drawn and quits (used by the tests under Xvfb).
#include "AppMain.h"

#include "Appearance.h"
#include "EngineWiring.h"
#include "RenderChoice.h"
#include "Theme.h"
#include "agents/MainQueue.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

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

}  // namespace

int runApp(int& argc, char** argv) {
    QApplication app(argc, argv);
    // Before the first window: the renderer cannot change once a scene graph exists.
    if (RenderChoice::softwareRenderer(RenderChoice::Facts::current()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    MainQueue::setPoster([](std::function<void()> fn) {
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    });
    wireEngine();
    QGuiApplication::setApplicationName("Pevra");
    QGuiApplication::setOrganizationDomain("pevra.dev");

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot("screenshot", "Save the main window to <path> once drawn, then quit.", "path");
    parser.addOption(screenshot);
    parser.process(app);

    auto& theme = Theme::shared();
    theme.setSystemDark(paletteIsDark());
    PaletteWatch watch;
    app.installEventFilter(&watch);
    Appearance::apply();

    QQmlApplicationEngine engine;
    engine.addImportPath("qrc:/");
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    engine.load(QUrl("qrc:/Pevra/App/Main.qml"));
    if (engine.rootObjects().isEmpty()) return 1;

    if (parser.isSet(screenshot)) {
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        const QString path = parser.value(screenshot);
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [window, path] {
            // One frame is enough; give the window system a moment to map it first.
            QTimer::singleShot(300, window, [window, path] {
                const bool saved = window->grabWindow().save(path);
                QCoreApplication::exit(saved ? 0 : 2);
            });
        }, Qt::SingleShotConnection);
    }
    return app.exec();
}

}  // namespace pevra
