#pragma once
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace pevra {

class CommandReceiver;
class ProjectVM;

/// The tool row under the phone: screenshot, pick, record, rotate, appearance, relaunch and the
/// console toggle with its count of unread errors. Also answers the window's console, screenshot
/// and pick commands while its task is the one in front.
class SimulatorBarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY changed)
    Q_PROPERTY(bool showConsole READ showConsole WRITE setShowConsole NOTIFY showConsoleChanged)
    Q_PROPERTY(bool front READ front WRITE setFront NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(bool pickMode READ pickMode NOTIFY changed)
    Q_PROPERTY(QString pickHelp READ pickHelp NOTIFY changed)
    Q_PROPERTY(QString recordSymbol READ recordSymbol NOTIFY changed)
    Q_PROPERTY(QString recordHelp READ recordHelp NOTIFY changed)
    Q_PROPERTY(QString rotateHelp READ rotateHelp NOTIFY changed)
    Q_PROPERTY(QString appearanceSymbol READ appearanceSymbol NOTIFY changed)
    Q_PROPERTY(QString appearanceHelp READ appearanceHelp NOTIFY changed)
    Q_PROPERTY(QString consoleHelp READ consoleHelp NOTIFY showConsoleChanged)
    Q_PROPERTY(QString badge READ badge NOTIFY changed)
    /// The tools ("snapshot", "rotate", "appearance") clicked and not answered yet: waiting for the
    /// app to run, or for the phone to answer. They show pressed meanwhile.
    Q_PROPERTY(QStringList waiting READ waiting NOTIFY changed)

public:
    explicit SimulatorBarModel(QObject* parent = nullptr);
    void setRunner(ProjectVM* runner);

    bool showConsole() const { return showConsole_; }
    void setShowConsole(bool on);
    bool front() const { return front_; }
    void setFront(bool front);
    bool recording() const { return recording_; }
    const QString& recordingPath() const { return recordingPath_; }
    bool pickMode() const;
    QString pickHelp() const;
    QString recordSymbol() const { return recording_ ? "stop.circle.fill" : "record.circle"; }
    QString recordHelp() const { return recording_ ? "Stop recording" : "Record video"; }
    QString rotateHelp() const;
    QString appearanceSymbol() const;
    QString appearanceHelp() const;
    QString consoleHelp() const { return showConsole_ ? "Hide console (Ctrl+Shift+Y)" : "Show console (Ctrl+Shift+Y)"; }
    QString badge() const;
    QStringList waiting() const;

    static constexpr const char* screenshotHelp = "Save a screenshot (Ctrl+Shift+S)";
    static constexpr const char* relaunchHelp = "Relaunch the app (Ctrl+L)";

    /// "yyyy-MM-dd HH.mm.ss" in local time.
    static QString stamp(const QDateTime& at);
    /// "<folder>/Pevra <stamp><ext>", or with " 2", " 3"... when that name is taken.
    static QString freeName(const QString& folder, const QString& stamp, const QString& ext);
    /// Where screenshots and videos go: the desktop folder (tests point it elsewhere).
    std::function<QString()> desktop;
    /// Shows a saved file in the file manager.
    std::function<void(const QString& path)> reveal;

    Q_INVOKABLE void snapshot();
    Q_INVOKABLE void togglePick();
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void rotate();
    Q_INVOKABLE void toggleAppearance();
    Q_INVOKABLE void relaunch();
    Q_INVOKABLE void toggleConsole() { setShowConsole(!showConsole_); }
    /// A window command by its raw value; false when this bar does not answer it.
    Q_INVOKABLE bool command(const QString& raw);

signals:
    void changed();
    void showConsoleChanged();

private:
    QObject* runnerObject() const;
    void setRunnerObject(QObject* o);
    void toast(const QString& title, const QString& subtitle, const QString& icon, const QString& tint, double duration,
               const QString& revealPath = {});

    /// Does `act` (which tells its `done` once answered) at once while the app runs, else once it
    /// runs; the tool shows pressed until then. A run that ends first takes the waiting ones along.
    void whenLive(const QString& tool, std::function<void(std::function<void()> done)> act);
    void runWaiting();
    void finished(const QString& tool);

    QPointer<ProjectVM> runner_;
    std::vector<std::pair<QString, std::function<void(std::function<void()>)>>> queued_;
    std::map<QString, int> busy_;
    CommandReceiver* receiver_ = nullptr;
    bool showConsole_ = false;
    bool front_ = true;
    bool recording_ = false;
    QString recordingPath_;
    std::vector<QMetaObject::Connection> wires_;
};

}  // namespace pevra
