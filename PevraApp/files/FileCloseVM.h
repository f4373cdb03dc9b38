#pragma once
#include "files/ViewerGuard.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace pevra {

class ModalState;

/// The file viewer's way out: a close with unsaved edits asks the person first ("Save and Close",
/// "Discard Changes", "Keep Editing"). Docked, the app-wide dismiss (the editor's Escape) asks to
/// close it; in a modal panel, the panel does, held open while the viewer is dirty. GUI thread.
class FileCloseVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool askClose READ askClose WRITE setAskClose NOTIFY askCloseChanged)

public:
    /// What closing needs of its viewer.
    struct Viewer {
        std::shared_ptr<DirtyBox> box;
        std::function<bool()> dirty;
        std::function<void(std::function<void(bool ok)>)> save;
        std::function<void()> dismiss;
    };

    FileCloseVM(bool docked, Viewer viewer, QObject* parent = nullptr);

    bool askClose() const { return askClose_; }
    void setAskClose(bool ask);
    Q_INVOKABLE void requestClose();
    /// Escape: while the person is asked about the edits, "Keep Editing"; otherwise a close request.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void closeNow();
    /// "Save and Close": closes only once the save left the viewer clean.
    Q_INVOKABLE void saveAndClose();
    /// Not docked: the modal panel that shows the viewer. While the viewer is dirty, closing that
    /// panel (backdrop, Escape, the app-wide dismiss) asks about the edits instead.
    void holdPanel(ModalState* panel);
    /// The viewer left the screen: its guards go, unless a newer viewer's replaced them.
    void leave();

signals:
    void askCloseChanged();

private:
    bool docked_;
    Viewer viewer_;
    bool askClose_ = false;
    QPointer<ModalState> panel_;
};

}  // namespace pevra
