/*
 * Checks how ScreenState follows the session's lock and the machine's sleep, using a private
 * dbus-daemon and a fake login service in place of the real ones. The fake answers the questions
 * asked at the start, and the test then sends signals from the same connection and waits for the
 * state to change. Both ends live on this thread, so nothing moves unless events are processed,
 * which settle() does. A second test gives it a connection that never opened.
 */
#include "shell/ScreenState.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

// The fake names this path as the app's session, so only Lock and Unlock sent from it should
// count.
const QString sessionPath = "/org/freedesktop/login1/session/_31";

/// A private message bus standing in for the system bus.
struct PrivateBus {
    QProcess daemon;
    QString address;
    // If the daemon does not start or stays silent, the address remains empty, and the test
    // asserts on that. With --nofork the daemon stays the direct child that the destructor kills.
    PrivateBus() {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted(int(testkit::waitSeconds(10) * 1000))) return;
        if (daemon.waitForReadyRead(int(testkit::waitSeconds(10) * 1000)))
            address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};

/// logind as far as the app asks it: which session this process is in, and its LockedHint.
class FakeLogind : public QDBusVirtualObject {
public:
    bool lockedHint = false;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetSessionByPID") {
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath))));
            return true;
        }
        // The arguments of a property Get are the interface and then the property name, hence
        // index 1.
        if (message.member() == "Get" && message.arguments().value(1).toString() == "LockedHint") {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(lockedHint))));
            return true;
        }
        // False leaves the call unhandled, and Qt answers the caller with an error.
        return false;
    }
};

void emitSignal(QDBusConnection& bus, const QString& path, const QString& interface, const QString& name,
                const QVariantList& args = {}) {
    auto message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(args);
    bus.send(message);
}

template <class F>
bool settle(F condition) {
    return testkit::eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    }, testkit::waitSeconds(10));
}

}  // namespace

TEST(ScreenState, FollowsLogindLockAndSleep) {
    if (!QFileInfo::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    auto logindBus = QDBusConnection::connectToBus(bus.address, "fake-logind");
    ASSERT_TRUE(logindBus.isConnected());
    FakeLogind logind;
    logind.lockedHint = true;  // the screen is locked as the app starts
    ASSERT_TRUE(logindBus.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(logindBus.registerVirtualObject("/org/freedesktop/login1", &logind,
                                                QDBusConnection::SubPath));

    ScreenState state;
    QSignalSpy changed(&state, &ScreenState::screenChanged);
    state.watch(QDBusConnection::connectToBus(bus.address, "app"));
    // No Lock signal has been sent yet, so this can only come from the LockedHint reply.
    EXPECT_TRUE(settle([&] { return state.locked(); }));
    // Start-up changes are dropped, so the counts below begin at zero.
    changed.clear();

    emitSignal(logindBus, sessionPath, "org.freedesktop.login1.Session", "Unlock");
    EXPECT_TRUE(settle([&] { return !state.locked() && changed.count() == 1; }));
    emitSignal(logindBus, sessionPath, "org.freedesktop.login1.Session", "Lock");
    EXPECT_TRUE(settle([&] { return state.locked() && changed.count() == 2; }));
    emitSignal(logindBus, sessionPath, "org.freedesktop.login1.Session", "Unlock");
    EXPECT_TRUE(settle([&] { return !state.locked() && changed.count() == 3; }));

    // Another session's signals are not ours.
    emitSignal(logindBus, "/org/freedesktop/login1/session/_99", "org.freedesktop.login1.Session", "Lock");
    // Sent after the foreign Lock on the same connection, and D-Bus keeps one sender's order. Once
    // sleep is seen, that Lock can no longer be on its way, which gives the locked() check its
    // meaning.
    emitSignal(logindBus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
    EXPECT_TRUE(settle([&] { return state.asleep(); }));
    EXPECT_FALSE(state.locked());
    emitSignal(logindBus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {false});
    EXPECT_TRUE(settle([&] { return !state.asleep(); }));
    // Three lock changes and two sleep changes; had the foreign Lock counted, there would be more.
    EXPECT_EQ(changed.count(), 5);

    // Qt keeps named connections for the whole process, so they are released by name.
    QDBusConnection::disconnectFromBus("fake-logind");
    QDBusConnection::disconnectFromBus("app");
}

TEST(ScreenState, WithoutABusTheScreenIsUnlockedAndAwake) {
    ScreenState state;
    state.watch(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nowhere"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.locked());
    EXPECT_FALSE(state.asleep());
    QDBusConnection::disconnectFromBus("nowhere");
}
