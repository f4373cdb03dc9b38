#pragma once
#include "project/SessionPort.h"
#include "xcode/StartFailure.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// Where the run stands, as the phone's state card and the run buttons show it: the session's
/// state, the checkout's preparation, the errors of the last preparation and start, and the words
/// and hints the window gives for them. The project sets it; it notifies only on change.
class RunStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ stateText NOTIFY stateChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY runChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
    Q_PROPERTY(QString prepareError READ prepareErrorText NOTIFY prepareErrorChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString bundleID READ bundleIDText NOTIFY bundleIDChanged)
    Q_PROPERTY(QStringList modules READ modulesList NOTIFY modulesChanged)
    Q_PROPERTY(QString progress READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QVariant failureWords READ failureWordsValue NOTIFY failureChanged)
    Q_PROPERTY(QString buildHint READ buildHintText NOTIFY failureChanged)
    Q_PROPERTY(QString prepareHint READ prepareHintText NOTIFY failureChanged)
    Q_PROPERTY(QString fixPrompt READ fixPromptText NOTIFY failureChanged)

public:
    using State = Session::State;

    /// `session` is the project's current session (none between runs).
    RunStatus(const std::shared_ptr<SessionPort>& session, QObject* parent);

    State state() const { return state_; }
    void setState(State state);
    bool canStart() const;
    bool isRunning() const;
    /// A start waits for the preparation: no start is offered meanwhile.
    void setPendingStart(bool pending);
    bool preparing() const { return preparing_; }
    void setPreparing(bool on);
    const std::optional<std::string>& prepareError() const { return prepareError_; }
    void setPrepareError(std::optional<std::string> error);
    const std::optional<std::string>& lastError() const { return lastError_; }
    void setLastError(std::optional<std::string> error);
    const std::string& bundleID() const { return bundleID_; }
    const std::vector<std::string>& modules() const { return modules_; }
    /// Reads the bundle and module names the session knows by now.
    void readSession();
    const std::string& progress() const { return progress_; }
    void setProgress(const std::string& text);

    std::optional<StartFailure::Words> failureWords() const;
    std::optional<std::string> buildHint() const;
    std::optional<std::string> prepareHint() const;
    std::optional<std::string> fixPrompt() const;

signals:
    void stateChanged();
    void runChanged();
    void preparingChanged();
    void prepareErrorChanged();
    void lastErrorChanged();
    void bundleIDChanged();
    void modulesChanged();
    void progressChanged();
    void failureChanged();

private:
    friend struct ProjectVMAccess;

    QString stateText() const { return QString::fromUtf8(SessionTypes::rawValue(state_)); }
    QString prepareErrorText() const { return QString::fromStdString(prepareError_.value_or("")); }
    QString lastErrorText() const { return QString::fromStdString(lastError_.value_or("")); }
    QString bundleIDText() const { return QString::fromStdString(bundleID_); }
    QStringList modulesList() const;
    QString progressText() const { return QString::fromStdString(progress_); }
    QVariant failureWordsValue() const;
    QString buildHintText() const { return QString::fromStdString(buildHint().value_or("")); }
    QString prepareHintText() const { return QString::fromStdString(prepareHint().value_or("")); }
    QString fixPromptText() const { return QString::fromStdString(fixPrompt().value_or("")); }

    const std::shared_ptr<SessionPort>& session_;
    State state_ = State::idle;
    bool pendingStart_ = false;
    bool preparing_ = false;
    std::optional<std::string> prepareError_;
    std::optional<std::string> lastError_;
    std::string bundleID_;
    std::vector<std::string> modules_;
    std::string progress_;
};

}  // namespace pevra
