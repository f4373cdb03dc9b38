#pragma once
#include "shell/AppTimer.h"
#include "project/SessionPort.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QUuid>

#include <memory>
#include <optional>

namespace pevra {

class GuiPost;
class RunStatus;

/// The simulator's screen as the phone column shows it: the latest still picture and when it was
/// taken, the screen's size and orientation, and whether an agent is driving the app.
class PhoneScreen : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSizeF screenSize READ screenSize NOTIFY screenSizeChanged)
    Q_PROPERTY(QImage screenshot READ screenshot NOTIFY screenshotChanged)
    Q_PROPERTY(QDateTime screenshotDate READ screenshotDateValue NOTIFY screenshotChanged)
    Q_PROPERTY(QString screenshotSource READ screenshotSource NOTIFY screenshotChanged)
    Q_PROPERTY(QString deviceOrientation READ deviceOrientationText NOTIFY deviceOrientationChanged)
    Q_PROPERTY(bool agentDriving READ agentDriving NOTIFY agentDrivingChanged)
    Q_PROPERTY(QString agentAction READ agentAction NOTIFY agentActionChanged)

public:
    /// `id` names the pictures for the image provider; `status` tells when the app is ready.
    PhoneScreen(QUuid id, const std::shared_ptr<SessionPort>& session, std::shared_ptr<GuiPost> gui, const RunStatus& status,
                QObject* parent);
    ~PhoneScreen() override;

    QSizeF screenSize() const { return screenSize_; }
    const QImage& screenshot() const { return screenshot_; }
    const std::optional<QDateTime>& screenshotDate() const { return screenshotDate_; }
    /// The image provider's address of the current picture ("<model id>/<date ms>").
    QString screenshotSource() const;
    /// The picture of the model a `screenshotSource` names (the image provider's lookup); null
    /// when that model is gone.
    static QImage screenshotFor(const QString& source);
    bool screenshotInFlight() const { return screenshotInFlight_; }
    bool screenshotTimerRunning() const { return timer_ && timer_->isActive(); }
    const std::string& deviceOrientation() const { return deviceOrientation_; }
    bool agentDriving() const { return agentDriving_; }
    const QString& agentAction() const { return agentAction_; }

    Q_INVOKABLE void takeScreenshot();
    Q_INVOKABLE void refreshScreenSize();
    /// One more picture after `seconds` (the app's answer to an action shows by then).
    void shotLater(double seconds);
    /// The window shows still pictures of this screen now (not live frames).
    bool showsStills() const { return onScreen && !liveStreaming; }
    void startTimer();
    void stopTimer();
    /// Takes the screen's events (rotation, an agent's action); false for any other kind.
    bool take(const Session::Event& event);

    /// The task's screen is the one shown; the window draws live frames.
    bool onScreen = false;
    bool liveStreaming = false;
    bool autoScreenshot = true;

    static constexpr double agentIdleDelay = 2.5;
    static constexpr double screenshotInterval = 2;

signals:
    void screenSizeChanged();
    void screenshotChanged();
    void deviceOrientationChanged();
    void agentDrivingChanged();
    void agentActionChanged();
    /// An agent acted on the app (the text of its action).
    void agentActivity(const QString& action);

private:
    void noteAgentActivity(const QString& action);
    void setAgentDriving(bool on);
    /// Makes the model's pictures reachable by `screenshotFor`.
    void listForImages();
    QDateTime screenshotDateValue() const { return screenshotDate_.value_or(QDateTime()); }
    QString deviceOrientationText() const { return QString::fromStdString(deviceOrientation_); }

    const QUuid id_;
    const std::shared_ptr<SessionPort>& session_;
    const std::shared_ptr<GuiPost> gui_;
    const RunStatus& status_;
    QImage screenshot_;
    QSizeF screenSize_{402, 874};
    std::optional<QDateTime> screenshotDate_;
    bool screenshotInFlight_ = false;
    bool screenshotAgain_ = false;
    AppTimer::Handle timer_;
    std::string deviceOrientation_ = "portrait";
    bool agentDriving_ = false;
    QString agentAction_;
    AppTimer::Handle agentIdleTimer_;
};

}  // namespace pevra
