/*
 * Decides whether a file viewer may close at once or must first ask about unsaved edits. Both ways
 * of closing end in closeNow().
 */
#include "files/FileCloseVM.h"

#include "Theme/Modal.h"
#include "shell/SetIfChanged.h"

namespace pevra {

FileCloseVM::FileCloseVM(bool docked, Viewer viewer, QObject* parent)
    : QObject(parent), docked_(docked), viewer_(std::move(viewer)) {
    if (docked_) connect(&ModalGuard::shared(), &ModalGuard::dismissRequested, this, &FileCloseVM::cancel);
}

void FileCloseVM::setAskClose(bool ask) {
    setIfChanged(askClose_, ask, this, &FileCloseVM::askCloseChanged);
}

void FileCloseVM::requestClose() {
    if (!viewer_.dirty()) return closeNow();
    setAskClose(true);
}

void FileCloseVM::cancel() {
    if (askClose_) return setAskClose(false);
    requestClose();
}

void FileCloseVM::closeNow() {
    // Guards go before the dismissal: when edits are discarded the viewer is still dirty, and a
    // hold left on the panel could keep it open.
    leave();
    viewer_.dismiss();
}

void FileCloseVM::holdPanel(ModalState* panel) {
    if (docked_ || panel == panel_) return;
    if (panel_) ModalGuard::shared().releaseHoldOpen(panel_, this);
    panel_ = panel;
    if (panel_) ModalGuard::shared().setHoldOpen(panel_, holdOpenCheck(viewer_.box), this);
}

void FileCloseVM::leave() {
    ViewerGuard::shared().release(viewer_.box);
    if (panel_) ModalGuard::shared().releaseHoldOpen(panel_, this);
    panel_ = nullptr;
}

void FileCloseVM::saveAndClose() {
    QPointer<FileCloseVM> self(this);
    // The save may finish after this object is gone, hence the QPointer. dirty() decides rather
    // than the reported bool.
    viewer_.save([self](bool) {
        if (self && !self->viewer_.dirty()) self->closeNow();
    });
}

}  // namespace pevra
