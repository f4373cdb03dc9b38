/*
 * Holds one open file's text, from reading it to saving it. load and save copy what they need, do
 * the disk work in a job given to post_, and post the result back, where the members are changed.
 * saved_ is the text last read or written and text_ the text as edited; box_->dirty passes the
 * difference on to the closing question. A save starts only for changed text that was read as
 * text, is not large and has no other save running.
 */
#include "files/FileViewerVM.h"

#include "editor/Colouring.h"
#include "files/FileIcon.h"
#include "shell/Links.h"
#include "files/ReadOnlyLines.h"
#include "files/TextLines.h"

#include "shell/GuiPost.h"
#include "Theme/Modal.h"

#include <QCoreApplication>
#include "project/SessionPort.h"
#include "Theme/Toasts.h"
#include "shell/SetIfChanged.h"
#include "support/ErrorWords.h"
#include "support/PlatformError.h"
#include "support/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace pevra {

namespace {

const QStringList imageExtensions = {"png", "jpg", "jpeg", "heic", "gif", "pdf", "svg"};

QString lowerExtension(const QString& path) {
    const auto name = path.mid(path.lastIndexOf('/') + 1);
    const auto dot = name.lastIndexOf('.');
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

// Bytes that are not valid UTF-8 give no text at all, instead of text with replacement characters.
// The decoding must be reversible, because save encodes saved_ again and compares it with the
// bytes on disk.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // The mark at the start is kept, so the text written back is the bytes read.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// A failure that left no error number is reported as a general I/O error.
QString writeError(int code, const QString& path) {
    return QString::fromStdString(ErrorWords::write(PlatformError::fileWrite(code ? code : EIO, path.toStdString())));
}

}  // namespace

// preview_ gets a function, not a copy of the text, so its answer follows the edits.
FileViewerVM::FileViewerVM(QString path, bool docked, QObject* parent)
    : QObject(parent), path_(std::move(path)), post_(GuiPost::of(this)),
      closing_(docked,
               {box_, [this] { return dirty(); }, [this](std::function<void(bool)> then) { save(std::move(then)); },
                [this] { emit dismiss(); }},
               this),
      problems_(this), preview_(path_, [this] { return text_; }, this), largeFile_(path_, this) {
    toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    write = [](const QString& target, const QByteArray& bytes) {
        // QSaveFile writes to a temporary file and replaces the target on commit, so a failed
        // write leaves the old contents in place. errno is zeroed first so that an earlier error
        // is not reported as this one.
        QSaveFile out(target);
        errno = 0;
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            return writeError(errno, target);
        return QString();
    };
}

void FileViewerVM::revealLine(long long line) {
    // Clamped before narrowing to int: -3 becomes 0, and a number too large for int becomes the
    // largest int. The signal is sent even for the same line, so asking again reveals it again.
    line_ = int(std::clamp<long long>(line, 0, std::numeric_limits<int>::max()));
    emit lineChanged();
}

FileViewerVM::~FileViewerVM() {
    // Posted results use this object, so they are cleared before its members go away.
    post_->clear();
    closing_.leave();
}

QString FileViewerVM::name() const { return path_.mid(path_.lastIndexOf('/') + 1); }

QString FileViewerVM::folder() const {
    auto dir = QFileInfo(path_).absolutePath();
    const auto home = QDir::homePath();
    // With the home "/home/u", "/home/u/src" becomes "~/src", while "/home/user2" stays whole
    // because of the added slash.
    if (dir == home || dir.startsWith(home + '/')) dir = "~" + dir.mid(home.size());
    return dir;
}


QString FileViewerVM::language() const { return editor::languageName(editor::languageOf(path())); }

bool FileViewerVM::isMarkdown() const {
    const auto ext = lowerExtension(path_);
    return ext == "md" || ext == "markdown";
}

bool FileViewerVM::isImage() const { return imageExtensions.contains(lowerExtension(path_)); }

void FileViewerVM::setText(const QString& text) {
    if (text == text_) return;
    const bool wasDirty = dirty();
    text_ = text;
    box_->dirty = dirty();
    // Undoing the last change by hand leaves nothing to ask about, so an open closing question is
    // withdrawn.
    if (wasDirty && !dirty()) closing_.setAskClose(false);
    emit textChanged();
    // canPreview depends on the text, so the button must be told as well.
    emit preview_.changed();
}

void FileViewerVM::setEditing(bool editing) {
    setIfChanged(editing_, editing, this, &FileViewerVM::editingChanged);
}

namespace {

// What a read on the pool found.
struct Loaded {
    std::optional<QString> text;
    bool picture = false;
    qint64 size = 0;
    bool showable = true;
    std::shared_ptr<const TextLines> lines;
};

Loaded readFile(const QString& path, bool image) {
    // Judged by what the reader can decode, not by the extension alone. An SVG can be both picture
    // and text.
    Loaded r;
    // A picture that will not decode falls through to the text cases.
    r.picture = image && QImageReader(path).canRead();
    r.size = QFileInfo(path).size();
    // Too large to hold: never read.
    if (r.size > ViewerLimits::showBytes) {
        r.showable = false;
        return r;
    }
    QFile file(path);
    // A file that cannot be opened leaves the text empty, just like one that is not UTF-8, and
    // load treats both as not editable.
    if (file.open(QIODevice::ReadOnly)) r.text = decodeUtf8(file.readAll());
    // The lines are split here, in the job, so that a long file does not hold up the GUI thread.
    if (r.text) r.lines = std::make_shared<TextLines>(*r.text);
    return r;
}

}  // namespace

void FileViewerVM::load() {
    // The box is shared with the guard and may outlive this viewer, so its question checks that
    // the viewer still exists.
    QPointer<FileViewerVM> self(this);
    box_->ask = [self] {
        if (self) self->closing_.setAskClose(true);
    };
    ViewerGuard::shared().install(box_);
    std::weak_ptr<GuiPost> post = post_;
    // The job itself works on copies and uses this only inside the post; if the viewer's queue is
    // gone by then, the result is dropped.
    post_->run([this, post, path = path_, image = isImage()] {
        auto read = readFile(path, image);
        if (auto p = post.lock()) {
            p->post([this, read = std::move(read)] {
                showsImage_ = read.picture;
                largeFile_.measure(read.picture, read.size, read.showable, read.lines);
                if (read.text) {
                    textual_ = true;
                    // Set before setText, so the text just read counts as saved and not as an
                    // edit.
                    saved_ = *read.text;
                    setText(*read.text);
                } else if (!read.picture && read.showable) {
                    // Neither text nor a picture: nothing may be saved over it.
                    loadedBinary_ = true;
                }
                loaded_ = true;
                emit loadedChanged();
            });
        }
    });
}

void FileViewerVM::save(std::function<void(bool)> then) {
    // Nothing is written in these cases. The callback still gets an answer: true when there was
    // nothing to save, false when changes remain, including while another save is running.
    if (!dirty() || !textual_ || largeFile_.large() || saving_) {
        if (then) then(!dirty());
        return;
    }
    saving_ = true;
    std::weak_ptr<GuiPost> post = post_;
    // The text is copied as it is now, so typing can go on during the write. expected is what the
    // disk should still hold.
    post_->run([this, post, path = path_, expected = saved_.toUtf8(), written = text_, then, write = write] {
        QString error;
        QFile current(path);
        // A file that was removed or cannot be read counts as changed too, so edits made elsewhere
        // are not overwritten.
        if (!current.open(QIODevice::ReadOnly) || current.readAll() != expected) {
            error = "It changed on disk since you opened it.";
        } else {
            current.close();
            error = write(path, written.toUtf8());
        }
        if (auto p = post.lock()) p->post([this, written, error, then] { finishSave(written, error, then); });
    });
}

void FileViewerVM::finishSave(const QString& written, const QString& error, const std::function<void(bool)>& then) {
    // Cleared before the signals and callbacks, so that they can start another save.
    saving_ = false;
    if (!error.isEmpty()) {
        Toast t;
        t.title = "Couldn't save " + name();
        t.subtitle = error;
        t.icon = "exclamationmark";
        t.tint = "review";
        t.duration = 6;
        if (toast) toast(t);
        emit saveFinished(false);
        // saved_ is left alone on failure, so the text stays dirty and can be saved again.
        if (then) then(false);
        return;
    }
    // What was written is clean; typing since the save started stays dirty.
    saved_ = written;
    box_->dirty = dirty();
    if (!dirty()) closing_.setAskClose(false);
    // The text is the same, but what depends on its being saved has to be read again.
    emit textChanged();
    const bool swift = path_.endsWith(".swift");  // the extension as written: "SWIFT" does not reload
    ReloadTarget target;
    if (swift && reloadTarget) target = reloadTarget();
    const bool note = swift && target.session && target.ready;
    Toast t;
    t.title = "Saved " + name();
    if (note) t.subtitle = QString("Reloading in the simulator");
    t.icon = note ? "bolt" : "checkmark";
    t.tint = "working";
    t.duration = 2.6;
    if (toast) toast(t);
    // The reload is requested even when the target is not ready; only the toast's wording depends
    // on that.
    if (swift && target.session) target.session->reloadNow(std::vector<std::string>{path_.toStdString()});
    emit saveFinished(true);
    // Called last, after the state, toast and signal are done, since the callback may go on to
    // close the viewer.
    if (then) then(true);
}

QString FileViewerVM::icon() const { return FileIcon::of(path_, false); }

void FileViewerVM::openExternally() {
    if (auto opener = UrlOpener::current()) opener->open(QUrl::fromLocalFile(path_));
}

}  // namespace pevra
