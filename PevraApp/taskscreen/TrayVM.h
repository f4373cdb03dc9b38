#pragma once
#include "project/ProjectVM.h"
#include "session/Session.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppTimer;

/// The status tray above the composer: which of its kinds shows (a missing project, held saves,
/// a waiting rebuild, a failed reload, relaunch values, a done flash), its words and its actions.
class TrayVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString kind READ kindName NOTIFY changed)
    Q_PROPERTY(QString key READ key NOTIFY changed)
    Q_PROPERTY(bool alert READ alert NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString openLabel READ openLabel NOTIFY changed)
    Q_PROPERTY(QString openHelp READ openHelp NOTIFY changed)
    Q_PROPERTY(QString relaunchHelp READ relaunchHelp NOTIFY changed)
    Q_PROPERTY(QString filesLabel READ filesLabel NOTIFY changed)
    Q_PROPERTY(QString about READ about NOTIFY changed)
    Q_PROPERTY(bool showRebuildFiles READ showRebuildFiles NOTIFY changed)
    Q_PROPERTY(QVariantList rebuildFiles READ rebuildFiles NOTIFY changed)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY changed)
    Q_PROPERTY(QString doneWords READ doneWords WRITE setDoneWords NOTIFY changed)

public:
    enum class Kind { none, failed, held, relaunch, done, missing, rebuild };

    /// Everything the choice reads.
    struct Inputs {
        std::optional<std::string> missingProject;
        std::optional<Session::Held> held;
        std::optional<Session::PendingRebuild> pendingRebuild;
        std::optional<RunActivity::ReloadFailure> reloadFailure;
        std::optional<std::vector<std::string>> relaunchApplies;
        bool returnToScreen = false;
        std::optional<int64_t> lastRebuildMs;
        bool operator==(const Inputs&) const = default;
    };

    /// What the buttons do; the host fills what it can (an empty one does nothing).
    struct Actions {
        std::function<void(const std::string& text, const std::string& shown)> send;  // echo on
        std::function<void()> dismissFailure;
        std::function<void()> applyNow;
        std::function<void()> relaunch;
        std::function<void(const std::string& file, std::optional<int64_t> line)> openFile;
        std::function<bool(const std::string& path)> showLog;  // false: the viewer keeps another file
        std::function<void()> closeProject;
        std::function<void()> locate;
    };

    explicit TrayVM(QObject* parent = nullptr);
    ~TrayVM() override;

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    Actions& actions() { return actions_; }
    /// Follows the run's fields and wires the run's own actions (dismiss, apply, relaunch).
    void bind(ProjectVM* runner);

    Kind kind() const { return kind_; }
    static std::string keyOf(Kind kind, const std::string& doneWords);
    QString key() const { return QString::fromStdString(keyOf(kind_, trayDone_.value_or(""))); }
    QString kindName() const;
    bool alert() const { return kind_ == Kind::failed || kind_ == Kind::missing; }
    QString symbol() const;
    QString headline() const;
    QString detail() const;
    QString openLabel() const;
    QString openHelp() const;
    QString relaunchHelp() const;
    QString filesLabel() const;
    QString about() const;
    bool showRebuildFiles() const { return showRebuildFiles_; }
    QVariantList rebuildFiles() const;

    /// A flash timed by its owner (the task pane): shown while set, gone when empty.
    QString doneWords() const { return QString::fromStdString(trayDone_.value_or("")); }
    void setDoneWords(const QString& words);
    /// Shows the words as a done flash for 1.8 s (unless other words replace them by then).
    Q_INVOKABLE void flashDone(const QString& words);
    Q_INVOKABLE void fix();
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void applyNow();
    Q_INVOKABLE void relaunch();
    Q_INVOKABLE void open();
    Q_INVOKABLE void toggleFiles();
    Q_INVOKABLE void closeProject();
    Q_INVOKABLE void locate();

signals:
    void changed();

private:
    void choose();
    void readRunner();

    Inputs inputs_;
    bool busy_ = false;
    bool showRebuildFiles_ = false;
    std::optional<std::string> trayDone_;
    Kind kind_ = Kind::none;
    Actions actions_;
    QPointer<ProjectVM> runner_;
    std::vector<std::shared_ptr<AppTimer>> flashes_;
};

}  // namespace pevra
