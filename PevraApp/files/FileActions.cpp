/*
 * Creates, renames, trashes and reveals entries on disk for the file tree. The changing operations
 * act on the disk first and reload the affected folder's node only after success, so a failure
 * leaves the tree as it was and goes to the report callback, which may be empty. Creating also
 * flags the new node for naming, and a later rename with `fresh` set tells the caller which file
 * to open.
 */
#include "files/FileActions.h"

#include "shell/Links.h"
#include "Theme/Toasts.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace pevra::FileActions {

namespace {

Toast failure(const QString& title, const QString& reason) {
    Toast t;
    t.title = title;
    t.subtitle = reason;
    t.icon = "exclamationmark";
    t.tint = "review";
    t.duration = 5;
    return t;
}

// "/a/b.txt" gives "/a". An entry directly under the root gives an empty string, to which rename
// adds the slash itself.
QString parentOf(const QString& path) { return path.left(path.lastIndexOf('/')); }

void relist(const FileNode::Ptr& folder) {
    if (!folder || !folder->isDirectory()) return;
    folder->clearChildren();
    folder->load();
}

// The flag must be set after the relisting, since that drops the old children and the new entry
// appears only in the fresh listing. If the entry isn't listed, its path is still returned.
std::optional<QString> finishCreate(const QString& path, const FileNode::Ptr& folder) {
    relist(folder);
    if (folder->children()) {
        for (const auto& child : *folder->children()) {
            if (child->path() == path) child->wantsRename = true;
        }
    }
    return path;
}

}  // namespace

Report appToasts() {
    return [](Toast t) { Toasts::shared().show(std::move(t)); };
}

std::optional<QString> createFile(const QString& wanted, const FileNode::Ptr& folder, const Report& report) {
    const QString path = folder->path() + '/' + FileNode::freeName(wanted, folder->path());
    QFile file(path);
    // Created exclusively: a name taken since the free name was chosen is never overwritten.
    const QByteArray contents = path.endsWith(".swift") ? "import SwiftUI\n" : "";
    // Writes are buffered, so an error such as a full disk may show only at the flush; checking it
    // here keeps such a file from being reported as created.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(contents) != contents.size() || !file.flush()) {
        if (report) report(failure("Couldn't create the file", file.errorString()));
        return std::nullopt;
    }
    file.close();
    return finishCreate(path, folder);
}

std::optional<QString> createFolder(const QString& wanted, const FileNode::Ptr& folder, const Report& report) {
    const QString path = folder->path() + '/' + FileNode::freeName(wanted, folder->path());
    // mkdir fails when the name exists, so a name taken in the meantime is reported, not reused.
    // The process's umask narrows the mode.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        if (report) report(failure("Couldn't create the folder", QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    return finishCreate(path, folder);
}

Renamed rename(const FileNode::Ptr& node, const FileNode::Ptr& parent, const QString& newName, bool fresh,
               const Report& report) {
    QString name = newName;
    while (!name.isEmpty() && (name.front() == ' ' || name.front() == '\t')) name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t')) name.chop(1);
    const bool openAfter = fresh && !node->isDirectory();
    // Nothing is moved or reported here. A slash is refused because it would point into another
    // folder. Keeping the suggested name of a fresh file lands here too, so that file is still
    // handed back for opening.
    if (name.isEmpty() || name.contains('/') || name == node->name()) {
        return {false, openAfter ? std::optional<QString>(node->path()) : std::nullopt};
    }
    // The kernel checks the target and moves in one step, leaving no gap for another program to
    // take the name. On failure nothing is handed back for opening, even for a fresh file.
    const QString target = parentOf(node->path()) + '/' + name;
    // A plain move that never replaces what is there ("." and ".." exist, so they fail too).
    if (::renameat2(AT_FDCWD, QFile::encodeName(node->path()).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
        if (report) report(failure("Couldn't rename", QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    relist(parent);
    return {true, openAfter ? std::optional<QString>(target) : std::nullopt};
}

bool trash(const FileNode::Ptr& node, const FileNode::Ptr& parent, const Report& report) {
    QFile file(node->path());
    if (!file.moveToTrash()) {
        if (report) report(failure("Couldn't move to the Trash", file.errorString()));
        return false;
    }
    relist(parent);
    Toast t;
    t.title = "Moved " + node->name() + " to the Trash";
    t.icon = "trash";
    t.tint = "working";
    t.duration = 2.6;
    if (report) report(t);
    return true;
}

void copyPath(const QString& path) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(path);
}

void reveal(const QString& path) {
    auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes URIs, not plain paths, plus a startup id, which is left empty.
    message << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto bus = QDBusConnection::sessionBus();
    // Holds its own copy of the path because it may run after this function has returned, once the
    // reply fails.
    const auto fallback = [path] { UrlOpener::current()->open(QUrl::fromLocalFile(parentOf(path))); };
    if (!bus.isConnected()) return fallback();
    // Asked without waiting: the GUI thread never blocks on the bus.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 3000), qApp);
    // An error covers a missing file manager service as well as no answer within 3,000 ms; both
    // open the parent folder instead. The watcher is freed through deleteLater because this runs
    // inside its own signal.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [fallback](QDBusPendingCallWatcher* w) {
        if (w->isError()) fallback();
        w->deleteLater();
    });
}

}  // namespace pevra::FileActions
