#pragma once
#include "shell/CommandTable.h"
#include "shell/TrayItem.h"
#include "shell/WindowFrame.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWindow;

namespace pevra {

class AppDefaults;
class AppTimer;

/// What the windows see of the shell (the QML context property `shell`): the menu commands, the
/// user defaults, the frame keeper, the status-area item, and how a window is brought back. The
/// app's model plugs in through `setModel`; until then the commands that need it are disabled
/// and quitting shuts nothing down. Main thread.
class AppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* commands READ commandsObject CONSTANT)
    Q_PROPERTY(QObject* defaults READ defaultsObject CONSTANT)
    Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool firstFrameDone READ firstFrameDone NOTIFY firstFrameDoneChanged)
public:
    AppShell(AppDefaults& defaults, bool trayAvailable, QObject* parent = nullptr);
    ~AppShell() override;
    /// The app's shell while it runs (the latest made); none before the app starts and in tests
    /// that make none.
    static AppShell* current();

    CommandTable& commands() { return commands_; }
    WindowFrame& frame() { return frame_; }
    TrayItem& tray() { return tray_; }
    AppDefaults& defaults() { return defaults_; }
    bool trayAvailable() const { return tray_.available(); }
    QString version() const;

    /// The model (not owned) and its shutdown, run once at quit.
    void setModel(MenuModel* model, std::function<void()> shutdown);
    MenuModel* model() const { return model_; }
    /// How a new main window is made (the QML side installs it).
    void setNewWindow(std::function<void()> make) { newWindow_ = std::move(make); }

    /// Keeps the window's frame; the first window kept also says when the first frame is drawn.
    Q_INVOKABLE void keepFrame(QWindow* window);
    /// A window wider than 300 that is visible is enough; else the first such window comes to
    /// the front; else a new main window opens.
    Q_INVOKABLE void ensureWindow();
    /// Runs `fn` on the main thread once the first main window has drawn its first frame, or at
    /// once when it has: work that frame does not show (the environment's warm-up, the GitHub
    /// check) stays off its way on a small machine.
    void afterFirstFrame(std::function<void()> fn);
    /// The first frame is on screen (or will never be, after a limit): the waiting work runs, in
    /// order, once.
    void firstFrameShown();
    bool firstFrameDone() const { return firstFrameDone_; }
    /// At quit: the frame, the model's shutdown, the defaults on disk.
    void shutdown();
    /// Gives the theme the stored appearance, from the mirror; again whenever it changes (the
    /// menu, the settings, or another process writing the defaults).
    void applyAppearance();

signals:
    void firstFrameDoneChanged();

private:
    QObject* commandsObject() { return &commands_; }
    QObject* defaultsObject();

    AppDefaults& defaults_;
    CommandTable commands_;
    WindowFrame frame_;
    TrayItem tray_;
    MenuModel* model_ = nullptr;
    std::function<void()> modelShutdown_;
    std::function<void()> newWindow_;
    bool shutDown_ = false;
    bool firstFrameDone_ = false;
    std::vector<std::function<void()>> afterFirstFrame_;
    std::shared_ptr<AppTimer> firstFrameLimit_;
};

}  // namespace pevra
