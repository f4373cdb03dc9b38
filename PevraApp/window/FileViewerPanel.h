#pragma once
#include "files/FileViewerVM.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace pevra {

class ModalState;

/// The file viewer panel's viewer (not docked): made for each file the panel opens on, read
/// afresh, and kept after it closes while the panel fades. The panel's closing asks the viewer
/// first. Main thread.
class FileViewerPanel : public QObject {
    Q_OBJECT
    /// Null before the first file.
    Q_PROPERTY(QObject* fileViewer READ fileViewerObject NOTIFY fileViewerChanged)
    /// The panel's state, set by the window.
    Q_PROPERTY(QObject* fileViewerModal READ fileViewerModalObject WRITE setFileViewerModalObject NOTIFY fileViewerChanged)

public:
    /// `close`: the viewer asked to close (the model then shows no file).
    explicit FileViewerPanel(std::function<void()> close, QObject* parent = nullptr)
        : QObject(parent), close_(std::move(close)) {}

    FileViewerVM* fileViewer() const { return viewer_.data(); }
    QObject* fileViewerObject() const;
    QObject* fileViewerModalObject() const;
    void setFileViewerModalObject(QObject* panel);
    /// Follows the model's file while the panel shows it (none: the panel is closed).
    void follow(const std::optional<std::string>& file, const std::optional<long long>& line);
    /// The shown file opened again at a line: the same viewer goes there.
    void reveal(const std::string& file, long long line);

signals:
    void fileViewerChanged();

private:
    std::function<void()> close_;
    QPointer<FileViewerVM> viewer_;
    bool open_ = false;  // whether `viewer_` is the one the panel shows now
    QPointer<ModalState> modal_;
};

}  // namespace pevra
