#pragma once
#include "Toast.h"
#include "ViewerGuard.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace pevra {

class GuiPost;
class ModalState;
class ReadOnlyLines;
class TextLines;
class SessionPort;

/// One project file in the viewer: read once on the pool, edited as text, saved atomically on the
/// pool and hot reloaded into the running app when it is a Swift file. A save never overwrites
/// changes made on disk since the file was read. Docked, the app-wide dismiss (the editor's
/// Escape) asks to close it; in a modal panel, the panel does. GUI thread.
class FileViewerVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString folder READ folder CONSTANT)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY textChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(bool loadedBinary READ loadedBinary NOTIFY loadedChanged)
    Q_PROPERTY(bool showsImage READ showsImage NOTIFY loadedChanged)
    Q_PROPERTY(bool isMarkdown READ isMarkdown CONSTANT)
    Q_PROPERTY(QString language READ language CONSTANT)
    Q_PROPERTY(bool editing READ editing WRITE setEditing NOTIFY editingChanged)
    Q_PROPERTY(bool askClose READ askClose WRITE setAskClose NOTIFY askCloseChanged)
    Q_PROPERTY(QString saveShortcut READ saveShortcut CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    /// The editor's diagnostics (maps with "line", "severity" and "message"), for the header.
    Q_PROPERTY(QVariantList diagnostics READ diagnostics WRITE setDiagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(int errorCount READ errorCount NOTIFY diagnosticsChanged)
    Q_PROPERTY(int warningCount READ warningCount NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString diagnosticsTip READ diagnosticsTip NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool canPreview READ canPreview NOTIFY previewChanged)
    /// The 1-based line the editor reveals (selected, scrolled to the middle); 0 for none.
    Q_PROPERTY(int line READ line NOTIFY lineChanged)
    /// Past the editor's limits: the viewer offers the file read-only (when `showable`) or in Xcode.
    Q_PROPERTY(bool large READ large NOTIFY loadedChanged)
    Q_PROPERTY(bool showable READ showable NOTIFY loadedChanged)
    Q_PROPERTY(QString largeTitle READ largeTitle NOTIFY loadedChanged)
    Q_PROPERTY(QString largeNote READ largeNote NOTIFY loadedChanged)
    /// The large file's lines, once the person chose to read it here (a ReadOnlyLines).
    Q_PROPERTY(QObject* lines READ lines NOTIFY readOnlyChanged)
    Q_PROPERTY(bool readOnly READ readOnly NOTIFY readOnlyChanged)
public:
    /// The session a saved Swift file reloads into, and whether its app is ready.
    struct ReloadTarget {
        std::shared_ptr<SessionPort> session;
        bool ready = false;
    };

    FileViewerVM(QString path, bool docked, QObject* parent = nullptr);
    ~FileViewerVM() override;

    const QString& path() const { return path_; }
    QString name() const;
    /// The folder holding the file, with "~" for the home folder.
    QString folder() const;
    const QString& text() const { return text_; }
    void setText(const QString& text);
    const QString& saved() const { return saved_; }
    bool dirty() const { return text_ != saved_; }
    bool loaded() const { return loaded_; }
    bool loadedBinary() const { return loadedBinary_; }
    bool showsImage() const { return showsImage_; }
    bool isMarkdown() const;
    /// What the editor colours the file as ("swift", "objc", "json", "plain").
    QString language() const;
    bool isImage() const;
    bool editing() const { return editing_; }
    void setEditing(bool editing);
    bool askClose() const { return askClose_; }
    void setAskClose(bool ask);
    QString saveShortcut() const { return "Ctrl+S"; }
    /// The file's symbol, as a file row shows it.
    QString icon() const;
    const QVariantList& diagnostics() const { return diagnostics_; }
    void setDiagnostics(const QVariantList& list);
    int errorCount() const { return countOf(1); }
    int warningCount() const { return countOf(2); }
    /// The first six diagnostics, one a line: "Line <n>: <message>".
    QString diagnosticsTip() const;
    /// A Swift file with "#Preview" in its text, while its task's app is ready or reloading.
    bool canPreview() const;
    bool saving() const { return saving_; }
    int line() const { return line_; }
    /// Reveals `line` (1-based; 0 or less: none). Asking again for the same line reveals it again,
    /// for the same file opened a second time at the line the person scrolled away from.
    void revealLine(long long line);
    const std::shared_ptr<DirtyBox>& box() const { return box_; }
    bool large() const { return large_; }
    bool showable() const { return showable_; }
    QString largeTitle() const;
    QString largeNote() const;
    QObject* lines() const;
    bool readOnly() const { return lines_ != nullptr; }
    /// A large file's lines, read-only (a file too large to show stays as it is).
    Q_INVOKABLE void openReadOnly();

    /// Reads the file on the pool and installs the guards.
    Q_INVOKABLE void load();
    /// Writes the text when it changed; `then` runs on the GUI thread with the outcome.
    Q_INVOKABLE void save() { save({}); }
    void save(std::function<void(bool ok)> then);
    Q_INVOKABLE void requestClose();
    /// Escape: while the person is asked about the edits, "Keep Editing"; otherwise a close request.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void closeNow();
    /// Not docked: the modal panel that shows the viewer. While the viewer is dirty, closing that
    /// panel (backdrop, Escape, the app-wide dismiss) asks about the edits instead.
    void holdPanel(ModalState* panel);
    /// The viewer left the screen: its guards go, unless a newer viewer's replaced them.
    void leave();
    /// "Save and Close": closes only once the save left the viewer clean.
    Q_INVOKABLE void saveAndClose();
    /// "Open in Xcode": the file in its default application.
    Q_INVOKABLE void openExternally();
    /// Shows the file's #Preview on the task's phone.
    Q_INVOKABLE void showPreview();
    /// The task's app changed state: the preview button may come or go.
    void previewStateChanged() { emit previewChanged(); }

    /// Where reports go (the app's toast queue unless set).
    std::function<void(Toast)> toast;
    /// Writes the bytes atomically (on the pool); the failure's words, or empty on success.
    std::function<QString(const QString& path, const QByteArray& bytes)> write;
    /// The current task's session, asked at each save of a Swift file.
    std::function<ReloadTarget()> reloadTarget;
    /// Whether the task's app is ready or reloading, and how to show a file's preview on it.
    std::function<bool()> previewReady;
    std::function<void(const QString& path)> preview;

signals:
    void textChanged();
    void loadedChanged();
    void editingChanged();
    void askCloseChanged();
    void saveFinished(bool ok);
    void diagnosticsChanged();
    void previewChanged();
    void lineChanged();
    void readOnlyChanged();
    /// The host closes the viewer.
    void dismiss();

private:
    void finishSave(const QString& written, const QString& error, const std::function<void(bool)>& then);
    int countOf(int severity) const;

    QString path_;
    bool docked_;
    QString text_;
    QString saved_;
    bool loaded_ = false;
    bool loadedBinary_ = false;
    bool textual_ = false;  // read as text: only then may it be saved
    bool showsImage_ = false;
    bool editing_ = false;
    bool askClose_ = false;
    bool saving_ = false;
    int line_ = 0;
    bool large_ = false;      // past the editor's limits: never in the editor
    bool showable_ = true;    // small enough to read into memory and show read-only
    qint64 size_ = 0;
    int lineCount_ = 0;
    int longestLine_ = 0;
    std::shared_ptr<const TextLines> textLines_;
    ReadOnlyLines* lines_ = nullptr;
    QVariantList diagnostics_;
    std::shared_ptr<DirtyBox> box_ = std::make_shared<DirtyBox>();
    std::shared_ptr<GuiPost> post_;
    QPointer<ModalState> panel_;
};

}  // namespace pevra
