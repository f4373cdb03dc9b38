/*
 * Keeps one viewer in step with the file the model shows. follow makes a viewer for a newly opened
 * file and, on closing, only clears open_, so the old viewer stays available until a later file
 * replaces it. The viewer's closing guard is tied to the panel's modal state, whichever of the two
 * arrives first.
 */
#include "window/FileViewerPanel.h"

#include "files/FileViewerVM.h"
#include "Theme/Modal.h"

namespace pevra {

QObject* FileViewerPanel::fileViewerObject() const { return viewer_.data(); }
QObject* FileViewerPanel::fileViewerModalObject() const { return modal_.data(); }

void FileViewerPanel::setFileViewerModalObject(QObject* panel) {
    auto* modal = qobject_cast<ModalState*>(panel);
    if (modal == modal_) return;
    modal_ = modal;
    if (viewer_ && open_) viewer_->closing()->holdPanel(modal);
    emit fileViewerChanged();
}

void FileViewerPanel::reveal(const std::string& file, long long line) {
    if (open_ && viewer_ && viewer_->path() == QString::fromStdString(file)) viewer_->revealLine(line);
}

// Another file (or the same file opened again) gets a viewer of its own, read afresh.
void FileViewerPanel::follow(const std::optional<std::string>& file, const std::optional<long long>& line) {
    const QString path = file ? QString::fromStdString(*file) : QString();
    if (open_ && viewer_ && viewer_->path() == path) return;
    if (path.isEmpty()) {
        // Closed: the guards go now, the viewer itself once another replaces it.
        if (open_ && viewer_) viewer_->closing()->leave();
        open_ = false;
        return;
    }
    FileViewerVM* old = viewer_;
    auto* viewer = new FileViewerVM(path, false, this);
    if (line) viewer->revealLine(*line);
    // A viewer that was replaced or already closed may still ask to be dismissed; the check keeps
    // it from closing its successor's panel.
    connect(viewer, &FileViewerVM::dismiss, this, [this, viewer] {
        if (viewer == viewer_ && open_ && close_) close_();
    });
    viewer->load();
    viewer->closing()->holdPanel(modal_);
    viewer_ = viewer;
    open_ = true;
    emit fileViewerChanged();
    // The old viewer goes after the signal, once listeners can read the new one; deleteLater puts
    // off its destruction to the event loop.
    if (old) {
        old->closing()->leave();
        old->deleteLater();
    }
}

}  // namespace pevra
