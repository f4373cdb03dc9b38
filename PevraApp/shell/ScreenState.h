#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace pevra {

/// Whether the login session's screen is locked and whether the machine is about to sleep,
/// followed through logind on the system bus: the session's Lock and Unlock signals and its
/// LockedHint, and the manager's PrepareForSleep. Without a bus or logind the screen counts as
/// unlocked and awake; nothing here blocks on the bus. Main thread.
class ScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool locked READ locked NOTIFY screenChanged)
    Q_PROPERTY(bool asleep READ asleep NOTIFY screenChanged)
public:
    static ScreenState& shared();
    explicit ScreenState(QObject* parent = nullptr) : QObject(parent) {}

    bool locked() const { return locked_; }
    bool asleep() const { return asleep_; }

    /// Starts following the system bus; once (a second call does nothing).
    void watch();
    /// The same on a given bus (tests use a private one).
    void watch(const QDBusConnection& bus);

    /// "PevraScreenChanged" from elsewhere: a recording of the app's window started or ended, so
    /// what the person sees is to be judged again.
    void post() { emit screenChanged(); }

signals:
    /// "PevraScreenChanged": after every lock, unlock, sleep and wake (also when the flag had
    /// that value) and every `post`.
    void screenChanged();

private slots:
    void onLock();
    void onUnlock();
    void onPrepareForSleep(bool sleeping);
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void followSession(const QString& path);
    void readLockedHint();

    bool watching_ = false;
    bool locked_ = false;
    bool asleep_ = false;
    QString sessionPath_;
    QDBusConnection bus_{QString()};
};

}  // namespace pevra
