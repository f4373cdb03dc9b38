/*
 * Lets one process per state run the app and turns later launches into a request to it. `claim`
 * tries a file lock that the kernel drops when its holder dies; the winner listens on a socket
 * beside the lock file, while a loser sends the line `raise` through `askFirst` and waits for
 * `ok`. Lock and server last as long as the object, so it has to live as long as the claim should
 * hold.
 */
#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pevra {

SingleInstance::SingleInstance(QString folder, const QString& state, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    const QByteArray key = QCryptographicHash::hash(state.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    base_ = folder_ + "/Pevra-" + QString::fromLatin1(key);
}

SingleInstance::~SingleInstance() {
    // The server closes before the lock goes, so a launch that then wins the lock does not set up
    // its socket while this one is still being taken down.
    server_.close();
    if (lock_ >= 0) ::close(lock_);
}

SingleInstance::Claim SingleInstance::claim(int limitMs) {
    const QString lockPath = base_ + ".lock";
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
    // the lock after this process ends.
    lock_ = ::open(lockPath.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0) return Claim::absent;
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_);
        lock_ = -1;
        askFirst(limitMs);
        return Claim::handedOver;
    }
    // The lock is ours, so a socket file left here belongs to a process that is gone.
    const QString socketPath = base_ + ".socket";
    QLocalServer::removeServer(socketPath);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath)) return Claim::first;  // runs, just without the handover
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // A partial line stays buffered until more bytes arrive and this runs again.
                if (!peer->canReadLine()) return;
                const QByteArray line = peer->readLine().trimmed();
                if (line == "raise") emit raiseRequested();
                peer->write("ok\n");
                peer->disconnectFromServer();
            });
        }
    });
    return Claim::first;
}

bool SingleInstance::askFirst(int limitMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The first may still be starting and not listen yet: try again until the limit.
    while (elapsed.elapsed() < limitMs) {
        QLocalSocket socket;
        socket.connectToServer(base_ + ".socket");
        // At least 1 ms: with 3000 allowed and 3001 gone the difference is -1, which Qt takes as
        // no time limit.
        if (socket.waitForConnected(int(std::max<qint64>(1, limitMs - elapsed.elapsed())))) {
            socket.write("raise\n");
            socket.waitForBytesWritten(int(std::max<qint64>(1, limitMs - elapsed.elapsed())));
            while (!socket.canReadLine() && elapsed.elapsed() < limitMs)
                if (!socket.waitForReadyRead(int(std::max<qint64>(1, limitMs - elapsed.elapsed())))) break;
            return socket.canReadLine() && socket.readLine().trimmed() == "ok";
        }
        QThread::msleep(50);
    }
    return false;
}

}  // namespace pevra
