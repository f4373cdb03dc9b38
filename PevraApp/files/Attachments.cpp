/*
 * Keeps the attachment list of a draft and turns drops and pastes into entries of it. Local file
 * URLs are added at once on the calling thread. Picture bytes and long texts go to a background
 * job, which saves them under a fresh name and posts the path back, where it joins the list and a
 * done signal tells the outcome. The jobs reach the handler only through a posted step, and the
 * handler's destructor clears its poster. A separate layout function places chips in wrapped
 * lines.
 */
#include "files/Attachments.h"

#include "files/FileIcon.h"
#include "shell/GuiPost.h"
#include "platform/Paths.h"
#include "shell/SetIfChanged.h"
#include "support/SerialQueue.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>

#include <algorithm>

namespace pevra {

bool Attachment::isImage() const {
    if (elementId) return false;
    const auto name = path.mid(path.lastIndexOf('/') + 1);
    const auto dot = name.lastIndexOf('.');
    // No dot gives -1 and a leading dot gives 0, so "png" and ".png" are no images, while "a.PNG"
    // is one.
    if (dot <= 0) return false;
    static const QStringList exts = {"png", "jpg", "jpeg", "heic", "gif", "webp", "tiff"};
    return exts.contains(name.mid(dot + 1).toLower());
}

bool AttachmentList::add(const QString& path) {
    // Paths are compared as plain strings, so "/a/b" and "/a/b/" would count as two; dropUrls
    // cleans its paths before calling this.
    if (std::any_of(items_.begin(), items_.end(), [&](const Attachment& a) { return a.path == path; })) return false;
    items_.push_back({path, std::nullopt, {}, {}});
    emit changed();
    return true;
}

void AttachmentList::addElement(const QString& id, const QString& title, const QString& subtitle) {
    // Picked elements share one path, so they skip the duplicate check of add, which would refuse
    // the second one.
    items_.push_back({"/dev/null", id, title, subtitle});
    emit changed();
}

void AttachmentList::remove(int index) {
    if (index < 0 || index >= count()) return;
    items_.erase(items_.begin() + index);
    emit changed();
}

void AttachmentList::set(std::vector<Attachment> items) {
    setIfChanged(items_, std::move(items), this, &AttachmentList::changed);
}

int AttachmentList::elementNumber(int index) const {
    if (index < 0 || index >= count() || !items_[index].elementId) return 0;
    // The range ends one past the index, so the element counts itself. With file, element, file,
    // element, index 1 gives 1 and index 3 gives 2.
    return int(std::count_if(items_.begin(), items_.begin() + index + 1, [](const Attachment& a) { return a.elementId.has_value(); }));
}

QVariantList AttachmentList::entries() const {
    QVariantList out;
    for (int i = 0; i < count(); ++i) {
        const auto& a = items_[i];
        const auto name = a.path.mid(a.path.lastIndexOf('/') + 1);
        out << QVariantMap{{"id", a.id()},
                           {"path", a.path},
                           {"name", name},
                           {"title", a.elementId ? a.elementTitle : name},
                           {"subtitle", a.elementId ? a.elementSubtitle : QString()},
                           {"element", a.elementId.has_value()},
                           {"image", a.isImage()},
                           {"number", elementNumber(i)},
                           // A chip always asks for a file's symbol: no disk is read on the GUI thread.
                           {"icon", FileIcon::of(a.path, false)}};
    }
    return out;
}

AttachmentDropHandler::AttachmentDropHandler(AttachmentList& list, QString folder, QObject* parent)
    : QObject(parent), list_(list), folder_(std::move(folder)), post_(GuiPost::of(this)) {}

AttachmentDropHandler::~AttachmentDropHandler() { post_->clear(); }

QString AttachmentDropHandler::defaultFolder() {
    return QString::fromStdString(Paths::applicationSupport()) + "/attachments";
}

namespace {

/// Writes `bytes` to a new file "<stem>.<ext>" in `folder`; two in one second get "… 2", "… 3":
/// each is created anew, never replaced.
std::optional<QString> saveNew(const QByteArray& bytes, const QString& folder, const QString& stem, const QString& ext) {
    // The result needs no check: without the folder the first open fails, no file exists there,
    // and the loop ends with none.
    QDir().mkpath(folder);
    for (int n = 1; n < 10000; ++n) {
        const QString path = folder + '/' + stem + (n == 1 ? QString() : ' ' + QString::number(n)) + '.' + ext;
        QFile file(path);
        // Testing and creating are one step, so two jobs saving in the same second cannot take the
        // same name. Only a name that exists moves on to the next number; other failures, such as
        // missing write permission, would repeat for each number and end the search.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists()) continue;
            return std::nullopt;
        }
        // A short write, as on a full disk, removes the file so that no truncated attachment stays
        // behind.
        if (file.write(bytes) != bytes.size()) {
            file.remove();
            return std::nullopt;
        }
        return path;
    }
    return std::nullopt;
}

QString now() { return QDateTime::currentDateTime().toString("yyyy-MM-dd HH.mm.ss"); }

}  // namespace

std::optional<QString> AttachmentDropHandler::savePicture(const QByteArray& bytes, const QString& folder) {
    QImage image;
    // Decoding comes before any file is created, so bytes that are no readable picture leave
    // nothing on disk.
    if (bytes.isEmpty() || !image.loadFromData(bytes)) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return saveNew(png, folder, "Image " + now(), "png");
}

std::optional<QString> AttachmentDropHandler::saveText(const QString& text, const QString& folder) {
    if (text.isEmpty()) return std::nullopt;
    return saveNew(text.toUtf8(), folder, "Pasted text " + now(), "txt");
}

bool AttachmentDropHandler::tooLongForTheBox(const QString& text) {
    constexpr qsizetype total = 100000, line = 4000;
    if (text.size() > total) return true;
    // Counts characters since the last line break. 4,000 in a row still fit and the next one makes
    // the text too long; a break after 4,000 starts again at zero.
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == '\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) run = 0;
        else if (++run > line) return true;
    }
    return false;
}

bool AttachmentDropHandler::holdsPicture(const QMimeData* data) {
    if (!data || data->hasUrls()) return false;
    if (data->hasImage()) return true;
    for (const auto& format : data->formats())
        if (format.startsWith("image/")) return true;
    return false;
}

// The job holds the poster weakly: once the handler has let go of it, the lock fails and the
// result is dropped. The list and the signal are touched only in the posted step, not in the job
// itself.
void AttachmentDropHandler::saveAndAttach(std::function<std::optional<QString>()> save, void (AttachmentDropHandler::*done)(bool)) {
    std::weak_ptr<GuiPost> post = post_;
    post_->run([this, post, save = std::move(save), done] {
        const auto saved = save();
        if (auto p = post.lock()) {
            p->post([this, saved, done] {
                if (saved) list_.add(*saved);
                emit(this->*done)(saved.has_value());
            });
        }
    });
}

bool AttachmentDropHandler::dropPicture(const QByteArray& bytes) {
    if (bytes.isEmpty()) return false;
    // Bytes and folder are copied into the job, so it reads no member of the handler from another
    // thread.
    saveAndAttach([bytes, folder = folder_] { return savePicture(bytes, folder); }, &AttachmentDropHandler::pictureDone);
    return true;
}

bool AttachmentDropHandler::takeLongText(const QString& text) {
    if (!tooLongForTheBox(text)) return false;
    saveAndAttach([text, folder = folder_] { return saveText(text, folder); }, &AttachmentDropHandler::textDone);
    return true;
}

bool AttachmentDropHandler::paste(const QMimeData* data) {
    if (!data) return false;
    if (data->hasUrls()) {
        bool any = false;
        // One local file is enough to treat the paste as files, and dropUrls then skips the other
        // links. With web links alone, holdsPicture refuses the data because it has URLs, so the
        // text decides.
        for (const auto& url : data->urls()) any = any || url.isLocalFile();
        if (any) return dropUrls(data->urls());
    }
    if (holdsPicture(data)) return drop(data);
    if (data->hasText()) return takeLongText(data->text());
    return false;
}

bool AttachmentDropHandler::dropUrls(const QList<QUrl>& urls) {
    for (const auto& url : urls) {
        if (url.isLocalFile()) list_.add(QDir::cleanPath(url.toLocalFile()));
    }
    // True even when each URL was remote or already attached; only an empty list gives false.
    return !urls.isEmpty();
}

bool AttachmentDropHandler::drop(const QMimeData* data) {
    if (!data) return false;
    if (data->hasUrls()) {
        // Offered files are files, even when picture data comes with them.
        dropUrls(data->urls());
        return true;
    }
    // The picture is copied out of the mime data here, before the job starts, so the job doesn't
    // depend on data owned by the drop.
    QByteArray bytes;
    if (data->hasImage()) {
        const auto image = qvariant_cast<QImage>(data->imageData());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    } else {
        for (const auto& format : data->formats()) {
            if (format.startsWith("image/")) {
                bytes = data->data(format);
                break;
            }
        }
    }
    // Data that offers formats but no picture, such as plain text, goes on with empty bytes:
    // savePicture returns none, pictureDone reports false, and the drop still counts as accepted.
    if (data->formats().isEmpty()) return false;
    std::weak_ptr<GuiPost> post = post_;
    post_->run([this, post, bytes, folder = folder_] {
        const auto saved = savePicture(bytes, folder);
        if (auto p = post.lock()) {
            p->post([this, saved] {
                if (saved) list_.add(*saved);
                emit pictureDone(saved.has_value());
            });
        }
    });
    return true;
}

namespace FlowLayout {

Result arrange(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing) {
    const double w = width.value_or(400);
    Result out;
    double x = 0, y = 0, lineHeight = 0;
    for (const auto& size : sizes) {
        // With width 100, spacing 10 and items 40, 50 and 30 wide, the second starts at 50 and
        // ends exactly at 100, so it stays; the third would start at 110 and wraps. Because x must
        // be above 0, an item wider than the line doesn't wrap away from an empty one.
        if (x > 0 && w < x + size.width()) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        out.positions.emplace_back(x, y);
        lineHeight = std::max(lineHeight, size.height());
        x += size.width() + spacing;
    }
    // The width is the one laid out for, not that of the longest line. The last line's height is
    // added here, since only a wrap adds to y; no items give height 0.
    out.size = QSizeF(w, y + lineHeight);
    return out;
}

}  // namespace FlowLayout

}  // namespace pevra
