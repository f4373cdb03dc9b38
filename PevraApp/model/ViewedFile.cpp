/*
 * Keeps the viewed file together with a line that belongs to that file alone. open() records which
 * file the line is for, sets the line and then the file, so listeners to fileChanged() already
 * read the new line. setFile() drops a line recorded for another file.
 */
#include "model/ViewedFile.h"

#include "model/ProjectList.h"
#include "shell/SetIfChanged.h"

namespace pevra {

ViewedFile::ViewedFile(std::function<bool()> holdsOpen, QObject* parent)
    : QObject(parent), holdsOpen_(std::move(holdsOpen)) {}

void ViewedFile::setLine(std::optional<long long> line) {
    setIfChanged(line_, line, this, &ViewedFile::lineChanged);
}

void ViewedFile::open(const std::string& file, std::optional<long long> line) {
    const std::string path = ProjectList::standardPath(file);
    if (!mayReplace(path)) return;
    // Must precede setFile(), which would otherwise clear the line set just below.
    pendingLineFile_ = path;
    // The same line asked for again still tells the viewer: the person may have scrolled away.
    if (line && line_ == line) emit lineChanged();
    else setLine(line);
    setFile(path);
}

bool ViewedFile::mayReplace(const std::string& file) const {
    // The open file may be asked for again even while holdsOpen_ is true, since only the line
    // moves.
    if (!file_ || *file_ == file) return true;
    return !(holdsOpen_ && holdsOpen_());
}

void ViewedFile::setFile(const std::optional<std::string>& path) {
    const bool changed = file_ != path;
    file_ = path;
    if (!(file_ && file_ == pendingLineFile_)) {
        pendingLineFile_.reset();
        setLine(std::nullopt);
    }
    if (changed) emit fileChanged();
}

QUrl ViewedFile::fileUrl() const { return file_ ? QUrl::fromLocalFile(QString::fromStdString(*file_)) : QUrl(); }

void ViewedFile::setFileUrl(const QUrl& url) {
    setFile(url.isEmpty() ? std::nullopt : std::optional(url.toLocalFile().toStdString()));
}

}  // namespace pevra
