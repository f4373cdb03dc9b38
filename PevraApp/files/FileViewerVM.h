#pragma once
#include "files/FileCloseVM.h"
#include "files/FileDiagnostics.h"
#include "files/FilePreviewVM.h"
#include "files/LargeFileVM.h"
#include "Theme/Toast.h"
#include "files/ViewerGuard.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace pevra {

class GuiPost;
class SessionPort;

/// One project file in the viewer: read once on the pool, edited as text, saved atomically on the
/// pool and hot reloaded into the running app when it is a Swift file. A save never overwrites
/// changes made on disk since the file was read. Its closing, diagnostics, preview button and
/// large-file offer are parts of their own the views reach directly. GUI thread.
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
    Q_PROPERTY(QString saveShortcut READ saveShortcut CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    /// The 1-based line the editor reveals (selected, scrolled to the middle); 0 for none.
    Q_PROPERTY(int line READ line NOTIFY lineChanged)
    Q_PROPERTY(QObject* closing READ closing CONSTANT)
    Q_PROPERTY(QObject* problems READ problems CONSTANT)
    Q_PROPERTY(QObject* preview READ preview CONSTANT)
    /// Past the editor's limits: the viewer offers the file read-only or in Xcode.
    Q_PROPERTY(QObject* largeFile READ largeFile CONSTANT)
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
    QString saveShortcut() const { return "Ctrl+S"; }
    /// The file's symbol, as a file row shows it.
    QString icon() const;
    FileCloseVM* closing() { return &closing_; }
    FileDiagnostics* problems() { return &problems_; }
    FilePreviewVM* preview() { return &preview_; }
    LargeFileVM* largeFile() { return &largeFile_; }
    bool saving() const { return saving_; }
    int line() const { return line_; }
    /// Reveals `line` (1-based; 0 or less: none). Asking again for the same line reveals it again,
    /// for the same file opened a second time at the line the person scrolled away from.
    void revealLine(long long line);
    const std::shared_ptr<DirtyBox>& box() const { return box_; }
    /// Reads the file on the pool and installs the guards.
    Q_INVOKABLE void load();
    /// Writes the text when it changed; `then` runs on the GUI thread with the outcome.
    Q_INVOKABLE void save() { save({}); }
    void save(std::function<void(bool ok)> then);
    /// "Open in Xcode": the file in its default application.
    Q_INVOKABLE void openExternally();

    /// Where reports go (the app's toast queue unless set).
    std::function<void(Toast)> toast;
    /// Writes the bytes atomically (on the pool); the failure's words, or empty on success.
    std::function<QString(const QString& path, const QByteArray& bytes)> write;
    /// The current task's session, asked at each save of a Swift file.
    std::function<ReloadTarget()> reloadTarget;

signals:
    void textChanged();
    void loadedChanged();
    void editingChanged();
    void saveFinished(bool ok);
    void lineChanged();
    /// The host closes the viewer.
    void dismiss();

private:
    void finishSave(const QString& written, const QString& error, const std::function<void(bool)>& then);

    QString path_;
    QString text_;
    QString saved_;
    bool loaded_ = false;
    bool loadedBinary_ = false;
    bool textual_ = false;  // read as text: only then may it be saved
    bool showsImage_ = false;
    bool editing_ = false;
    bool saving_ = false;
    int line_ = 0;
    std::shared_ptr<DirtyBox> box_ = std::make_shared<DirtyBox>();
    std::shared_ptr<GuiPost> post_;
    FileCloseVM closing_;
    FileDiagnostics problems_;
    FilePreviewVM preview_;
    LargeFileVM largeFile_;
};

}  // namespace pevra
