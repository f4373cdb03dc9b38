#pragma once
#include "shell/AppTimer.h"
#include "simscreen/DeviceGeometry.h"
#include "simscreen/phone/PhoneBodyModel.h"
#include "simscreen/phone/PhoneGeometry.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QVariantList>

#include <optional>
#include <vector>

namespace pevra {

class AppDefaults;
class ProjectVM;

/// The phone column's own state and what it derives from the task's run: the header's pill, the
/// phone's body in the space it has (a part of its own), which overlay covers the screen, the boxes drawn over it, the
/// reload glow and whether the console is open (shared by every column through "showConsole").
class PhoneColumnModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* runner READ runnerObject WRITE setRunnerObject NOTIFY runnerChanged)
    Q_PROPERTY(bool live READ live WRITE setLive NOTIFY liveChanged)
    Q_PROPERTY(QObject* body READ body CONSTANT)
    Q_PROPERTY(QString pill READ pill NOTIFY overlayChanged)
    Q_PROPERTY(QString overlay READ overlay NOTIFY overlayChanged)
    Q_PROPERTY(bool dimCard READ dimCard NOTIFY overlayChanged)
    Q_PROPERTY(bool showsFramebuffer READ showsFramebuffer NOTIFY overlayChanged)
    Q_PROPERTY(QString udid READ udid NOTIFY overlayChanged)
    Q_PROPERTY(QString chipLabel READ chipLabel NOTIFY overlayChanged)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY overlayChanged)
    Q_PROPERTY(QString noticeLine READ noticeLine NOTIFY overlayChanged)
    Q_PROPERTY(QVariantList markers READ markersList NOTIFY marksChanged)
    Q_PROPERTY(QVariant highlight READ highlightValue NOTIFY marksChanged)
    Q_PROPERTY(bool reloadGlow READ reloadGlow NOTIFY reloadGlowChanged)
    /// Whether the glow leaves with its fade: not when the next reload has begun, whose compile
    /// the fade's frames would slow.
    Q_PROPERTY(bool glowFades READ glowFades NOTIFY glowFadesChanged)
    Q_PROPERTY(bool showConsole READ showConsole WRITE setShowConsole NOTIFY showConsoleChanged)

public:
    explicit PhoneColumnModel(QObject* parent = nullptr);
    ~PhoneColumnModel() override;

    void setRunner(ProjectVM* runner);
    ProjectVM* runner() const { return runner_; }
    /// The defaults that hold "showConsole" (the app's own unless a test gives others); read once.
    void setDefaults(AppDefaults* defaults);

    bool live() const { return live_; }
    void setLive(bool live);
    PhoneBodyModel* body() { return &body_; }

    /// "agent", "pick", "audit" or empty: the one pill over the header.
    QString pill() const;
    /// "notice" (a build by Xcode), "chip" (a live app reloading, rebuilding or quit), "card" or empty.
    QString overlay() const;
    bool dimCard() const;
    bool showsFramebuffer() const;
    /// The simulator the session shows.
    QString udid() const;
    QString chipLabel() const;
    QString noticeTitle() const;
    QString noticeLine() const;
    std::vector<PickBox> markers() const;
    std::optional<PickBox> highlight() const;
    bool reloadGlow() const { return reloadGlow_; }
    bool glowFades() const { return glowFades_; }

    bool showConsole() const { return showConsole_; }
    void setShowConsole(bool on);
    /// The console pops out into its window: the column's pane closes.
    Q_INVOKABLE void popOut();
    /// The card's "Show log" without a log: the console opens.
    Q_INVOKABLE void openConsole() { setShowConsole(true); }
    /// The task's card came to the front again: follow a console opened or closed elsewhere.
    Q_INVOKABLE void deckReturn();
    /// Where the screen is in the task screen, for the picked elements' flight.
    Q_INVOKABLE void setScreenFrame(const QRectF& frame);

    /// The geometry line of the latest phone layout of any column.
    static QString debugInfo();

    static constexpr double glowSeconds = 0.9;

signals:
    void runnerChanged();
    void liveChanged();
    void overlayChanged();
    void marksChanged();
    void reloadGlowChanged();
    void glowFadesChanged();
    void showConsoleChanged();

private:
    QObject* runnerObject() const;
    void setRunnerObject(QObject* o);
    QVariantList markersList() const;
    QVariant highlightValue() const;
    void historyMoved();
    void setGlow(bool on, bool fades = true);
    void stateMoved();

    QPointer<ProjectVM> runner_;
    AppDefaults* defaults_ = nullptr;
    bool live_ = false;
    PhoneBodyModel body_;
    bool reloadGlow_ = false;
    bool glowFades_ = true;
    bool showConsole_ = false;
    int historyCount_ = 0;
    std::vector<AppTimer::Handle> glowTimers_;
    std::vector<QMetaObject::Connection> wires_;
};

}  // namespace pevra
