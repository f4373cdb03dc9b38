/*
 * Holds the state of two questions, naming and trashing, each open while its path is not empty.
 * Asking looks the entry up in the browser and does nothing if it is not there; confirming clears
 * the path, signals, and then hands the action to the browser. Titles and messages are worked out
 * from the path and the folder flag noted when asking.
 */
#include "files/FilePrompts.h"

#include "shell/SetIfChanged.h"

namespace pevra {

void FilePrompts::nameNew(const QString& path) {
    // Flagged before the alert opens, so that namingTitle already says "Name the file" when
    // namingChanged is emitted.
    fresh_.insert(path);
    startRename(path);
}

void FilePrompts::startRename(const QString& path) {
    auto node = browser_.entry(path);
    if (!node) return;
    namingPath_ = path;
    namingFolder_ = node->isDirectory();
    // The field is filled before namingChanged, so the alert opens with the current name in it.
    setNewName(node->name());
    emit namingChanged();
}

void FilePrompts::confirmRename() {
    if (namingPath_.isEmpty()) return;
    // The path is taken out first, so the alert is already closed when the browser acts and a
    // second confirm does nothing. The fresh flag is used up here, whatever the browser makes of
    // the name.
    const QString path = std::exchange(namingPath_, QString());
    const bool wasFresh = fresh_.erase(path) > 0;
    emit namingChanged();
    browser_.rename(path, newName_, wasFresh);
}

void FilePrompts::cancelRename() {
    if (namingPath_.isEmpty()) return;
    namingPath_.clear();
    emit namingChanged();
}

void FilePrompts::setNewName(const QString& name) {
    setIfChanged(newName_, name, this, &FilePrompts::newNameChanged);
}

QString FilePrompts::namingTitle() const {
    if (namingPath_.isEmpty()) return {};
    if (fresh(namingPath_)) return namingFolder_ ? QStringLiteral("Name the folder") : QStringLiteral("Name the file");
    return "Rename " + namingPath_.mid(namingPath_.lastIndexOf('/') + 1);
}

QString FilePrompts::namingMessage() const {
    if (namingPath_.isEmpty()) return {};
    return namingFolder_ ? QStringLiteral("Files inside keep their names. Xcode's project keeps its own references; a "
                                          "folder-based target follows the folder.")
                         : QStringLiteral("Xcode's project keeps its own reference to the file; a folder-based target "
                                          "follows the folder.");
}

void FilePrompts::askTrash(const QString& path) {
    auto node = browser_.entry(path);
    if (!node) return;
    trashPath_ = path;
    // Noted now, so trashMessage needs no further lookup of the entry.
    trashFolder_ = node->isDirectory();
    emit trashingChanged();
}

void FilePrompts::confirmTrash() {
    if (trashPath_.isEmpty()) return;
    const QString path = std::exchange(trashPath_, QString());
    emit trashingChanged();
    browser_.trash(path);
}

void FilePrompts::cancelTrash() {
    if (trashPath_.isEmpty()) return;
    trashPath_.clear();
    emit trashingChanged();
}

QString FilePrompts::trashTitle() const {
    if (trashPath_.isEmpty()) return {};
    return "Move " + trashPath_.mid(trashPath_.lastIndexOf('/') + 1) + " to the Trash?";
}

QString FilePrompts::trashMessage() const {
    if (trashPath_.isEmpty()) return {};
    return trashFolder_ ? QStringLiteral("Everything inside goes with it. Put it back from the Trash if you change your mind.")
                        : QStringLiteral("Put it back from the Trash if you change your mind.");
}

}  // namespace pevra
