#include "FileViewerVM.h"

#include "Colouring.h"
#include "FileIcon.h"
#include "Links.h"
#include "ReadOnlyLines.h"
#include "TextLines.h"

#include "GuiPost.h"
#include "Modal.h"

#include <QCoreApplication>
#include "SessionPort.h"
#include "Toasts.h"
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

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // The mark at the start is kept, so the text written back is the bytes read.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString writeError(int code, const QString& path) {
    return QString::fromStdString(ErrorWords::write(PlatformError::fileWrite(code ? code : EIO, path.toStdString())));
}

}  // namespace

FileViewerVM::FileViewerVM(QString path, bool docked, QObject* parent)
    : QObject(parent), path_(std::move(path)), docked_(docked), post_(GuiPost::of(this)) {
    if (docked_) connect(&ModalGuard::shared(), &ModalGuard::dismissRequested, this, &FileViewerVM::cancel);
    toast = [](Toast t) { Toasts::shared().show(std::move(t)); };
    write = [](const QString& target, const QByteArray& bytes) {
        QSaveFile out(target);
        errno = 0;
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            return writeError(errno, target);
        return QString();
    };
}

void FileViewerVM::revealLine(long long line) {
    line_ = int(std::clamp<long long>(line, 0, std::numeric_limits<int>::max()));
    emit lineChanged();
}

FileViewerVM::~FileViewerVM() {
    post_->clear();
    leave();
}

QString FileViewerVM::name() const { return path_.mid(path_.lastIndexOf('/') + 1); }

QString FileViewerVM::folder() const {
    auto dir = QFileInfo(path_).absolutePath();
    const auto home = QDir::homePath();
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
    if (wasDirty && !dirty()) setAskClose(false);
    emit textChanged();
    emit previewChanged();
}

void FileViewerVM::setEditing(bool editing) {
    if (editing == editing_) return;
    editing_ = editing;
    emit editingChanged();
}

void FileViewerVM::setAskClose(bool ask) {
    if (ask == askClose_) return;
    askClose_ = ask;
    emit askCloseChanged();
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
    if (file.open(QIODevice::ReadOnly)) r.text = decodeUtf8(file.readAll());
    if (r.text) r.lines = std::make_shared<TextLines>(*r.text);
    return r;
}

QString count(qint64 n) { return QLocale(QLocale::English).toString(n); }
QString bytes(qint64 n) {
    if (n >= 1024 * 1024) return QString::number(double(n) / (1024 * 1024), 'f', 1) + " MB";
    if (n >= 1024) return QString::number(double(n) / 1024, 'f', 0) + " KB";
    return count(n) + " bytes";
}

}  // namespace

void FileViewerVM::load() {
    QPointer<FileViewerVM> self(this);
    box_->ask = [self] {
        if (self) self->setAskClose(true);
    };
    ViewerGuard::shared().install(box_);
    std::weak_ptr<GuiPost> post = post_;
    post_->run([this, post, path = path_, image = isImage()] {
        auto read = readFile(path, image);
        if (auto p = post.lock()) {
            p->post([this, read = std::move(read)] {
                showsImage_ = read.picture;
                size_ = read.size;
                showable_ = read.showable;
                if (read.lines) {
                    lineCount_ = read.lines->count();
                    longestLine_ = read.lines->longest();
                }
                large_ = !read.picture && (!read.showable || (read.text && (read.size > ViewerLimits::editBytes ||
                                                                            longestLine_ > ViewerLimits::editLineUnits)));
                if (read.text) {
                    textual_ = true;
                    saved_ = *read.text;
                    setText(*read.text);
                    if (large_) textLines_ = read.lines;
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

QString FileViewerVM::largeTitle() const {
    if (!large_) return {};
    return showable_ ? QStringLiteral("Too large to edit here") : QStringLiteral("Too large to show here");
}

QString FileViewerVM::largeNote() const {
    if (!large_) return {};
    if (!showable_)
        return QString("%1 is %2; Pevra shows files up to %3.").arg(name(), bytes(size_), bytes(ViewerLimits::showBytes));
    if (size_ > ViewerLimits::editBytes)
        return QString("%1 is %2 in %3 lines; the editor takes files up to %4.")
            .arg(name(), bytes(size_), count(lineCount_), bytes(ViewerLimits::editBytes));
    return QString("%1 has a line of %2 characters; the editor takes lines up to %3.")
        .arg(name(), count(longestLine_), count(ViewerLimits::editLineUnits));
}

QObject* FileViewerVM::lines() const { return lines_; }

void FileViewerVM::openReadOnly() {
    if (!large_ || lines_ || !textLines_) return;
    lines_ = new ReadOnlyLines(textLines_, editor::languageOf(path_), this);
    emit readOnlyChanged();
}

void FileViewerVM::save(std::function<void(bool)> then) {
    if (!dirty() || !textual_ || large_ || saving_) {
        if (then) then(!dirty());
        return;
    }
    saving_ = true;
    std::weak_ptr<GuiPost> post = post_;
    post_->run([this, post, path = path_, expected = saved_.toUtf8(), written = text_, then, write = write] {
        QString error;
        QFile current(path);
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
        if (then) then(false);
        return;
    }
    // What was written is clean; typing since the save started stays dirty.
    saved_ = written;
    box_->dirty = dirty();
    if (!dirty()) setAskClose(false);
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
    if (swift && target.session) target.session->reloadNow(std::vector<std::string>{path_.toStdString()});
    emit saveFinished(true);
    if (then) then(true);
}

QString FileViewerVM::icon() const { return FileIcon::of(path_, false); }

void FileViewerVM::setDiagnostics(const QVariantList& list) {
    if (list == diagnostics_) return;
    diagnostics_ = list;
    emit diagnosticsChanged();
}

int FileViewerVM::countOf(int severity) const {
    return int(std::count_if(diagnostics_.begin(), diagnostics_.end(),
                             [&](const QVariant& d) { return d.toMap().value("severity").toInt() == severity; }));
}

QString FileViewerVM::diagnosticsTip() const {
    QStringList lines;
    for (const auto& d : diagnostics_.mid(0, 6)) {
        const auto m = d.toMap();
        lines << "Line " + QString::number(m.value("line").toInt()) + ": " + m.value("message").toString();
    }
    return lines.join('\n');
}

bool FileViewerVM::canPreview() const {
    return path_.endsWith(".swift") && text_.contains("#Preview") && previewReady && previewReady();
}

void FileViewerVM::openExternally() {
    if (auto opener = UrlOpener::current()) opener->open(QUrl::fromLocalFile(path_));
}

void FileViewerVM::showPreview() {
    if (canPreview() && preview) preview(path_);
}

void FileViewerVM::requestClose() {
    if (!dirty()) return closeNow();
    setAskClose(true);
}

void FileViewerVM::cancel() {
    if (askClose_) return setAskClose(false);
    requestClose();
}

void FileViewerVM::closeNow() {
    leave();
    emit dismiss();
}

void FileViewerVM::holdPanel(ModalState* panel) {
    if (docked_ || panel == panel_) return;
    if (panel_) ModalGuard::shared().releaseHoldOpen(panel_, this);
    panel_ = panel;
    if (panel_) ModalGuard::shared().setHoldOpen(panel_, holdOpenCheck(box_), this);
}

void FileViewerVM::leave() {
    ViewerGuard::shared().release(box_);
    if (panel_) ModalGuard::shared().releaseHoldOpen(panel_, this);
    panel_ = nullptr;
}

void FileViewerVM::saveAndClose() {
    QPointer<FileViewerVM> self(this);
    save([self](bool) {
        if (self && !self->dirty()) self->closeNow();
    });
}

}  // namespace pevra
