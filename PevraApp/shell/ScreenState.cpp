/*
 * Finds the login session with asynchronous D-Bus calls, then keeps two flags current from
 * signals. watch subscribes to sleep and asks for the session; the reply's path goes to
 * followSession, which subscribes to the session's signals before it reads the current hint, so a
 * change in between is not missed. A failed reply leaves the flags as they are.
 */
#include "shell/ScreenState.h"

#include "shell/SetIfChanged.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <unistd.h>

namespace pevra {

namespace {

const QString service = "org.freedesktop.login1";
const QString managerPath = "/org/freedesktop/login1";
const QString managerInterface = "org.freedesktop.login1.Manager";
const QString sessionInterface = "org.freedesktop.login1.Session";
const QString propertiesInterface = "org.freedesktop.DBus.Properties";

}  // namespace

ScreenState& ScreenState::shared() {
    static auto* state = new ScreenState;
    return *state;
}

void ScreenState::watch() { watch(QDBusConnection::systemBus()); }

void ScreenState::watch(const QDBusConnection& bus) {
    if (watching_) return;
    // Set before the bus is checked, so a call with an unconnected bus also uses up the one start.
    watching_ = true;
    if (!bus.isConnected()) return;  // no bus: unlocked and awake for good
    bus_ = bus;
    bus_.connect(service, managerPath, managerInterface, "PrepareForSleep", this, SLOT(onPrepareForSleep(bool)));
    // Which session is ours: the one of this process, else the user's display session ("auto").
    auto ask = [this](const QString& method, const QVariant& argument, std::function<void()> otherwise) {
        // An error and a timeout after 5 s both make the reply invalid, which leads to the
        // fallback if there is one.
        auto call = QDBusMessage::createMethodCall(service, managerPath, managerInterface, method);
        call << argument;
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, otherwise] {
            watcher->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *watcher;
            if (reply.isValid())
                followSession(reply.value().path());
            else if (otherwise)
                otherwise();
        });
    };
    // The fallback holds its own copy of ask, because the reply comes after watch has returned.
    // The second question has no fallback: if it fails too, sleep is still followed but the lock
    // is not. The uint matches the unsigned type logind expects for a process ID.
    ask("GetSessionByPID", QVariant::fromValue(uint(::getpid())),
        [ask] { ask("GetSession", QVariant::fromValue(QString("auto")), nullptr); });
}

void ScreenState::followSession(const QString& path) {
    sessionPath_ = path;
    bus_.connect(service, path, sessionInterface, "Lock", this, SLOT(onLock()));
    bus_.connect(service, path, sessionInterface, "Unlock", this, SLOT(onUnlock()));
    bus_.connect(service, path, propertiesInterface, "PropertiesChanged", this,
                 SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    readLockedHint();
}

void ScreenState::readLockedHint() {
    auto call = QDBusMessage::createMethodCall(service, sessionPath_, propertiesInterface, "Get");
    call << sessionInterface << QString("LockedHint");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (!reply.isValid()) return;
        const bool hint = reply.value().variant().toBool();
        setIfChanged(locked_, hint, this, &ScreenState::screenChanged);
    });
}

void ScreenState::onLock() {
    locked_ = true;
    emit screenChanged();
}

void ScreenState::onUnlock() {
    locked_ = false;
    emit screenChanged();
}

// logind sends true before the machine sleeps and false after it wakes, so one slot serves both.
void ScreenState::onPrepareForSleep(bool sleeping) {
    asleep_ = sleeping;
    emit screenChanged();
}

void ScreenState::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    // The signal reports changes of any interface on the session object, hence the filter. When
    // Lock comes first, the hint that follows finds locked_ already true and is dropped; when the
    // hint comes first, both emit.
    if (interface != sessionInterface || !changed.contains("LockedHint")) return;
    const bool hint = changed.value("LockedHint").toBool();
    if (hint == locked_) return;  // the Lock or Unlock signal already said so
    locked_ = hint;
    emit screenChanged();
}

}  // namespace pevra
