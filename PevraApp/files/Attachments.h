#pragma once
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace pevra {

class GuiPost;

/// One attachment of a message being composed: a file, folder or image, or a picked element
/// (which carries "/dev/null" as its path).
struct Attachment {
    QString path;
    std::optional<QString> elementId;  // the picked element's id
    QString elementTitle;
    QString elementSubtitle;  // the element's place, or where it is when it has no place

    QString id() const { return elementId ? *elementId : path; }
    /// By the name alone: nothing on disk is read.
    bool isImage() const;
    bool operator==(const Attachment&) const = default;
};

/// The attachments of one draft, in order; no two files with the same path. GUI thread.
class AttachmentList : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
public:
    using QObject::QObject;
    const std::vector<Attachment>& items() const { return items_; }
    int count() const { return int(items_.size()); }
    /// Appends a file unless it is attached already; true when added.
    Q_INVOKABLE bool add(const QString& path);
    void addElement(const QString& id, const QString& title, const QString& subtitle = {});
    Q_INVOKABLE void remove(int index);
    /// Replaces the whole list (emptying after a send, putting a failed send back, refining a
    /// pick in place); an equal list notifies nobody.
    void set(std::vector<Attachment> items);
    /// The chip's number of the element at `index`: counted among the elements only, as the sent
    /// message and the markers on the screen count them; 0 for files.
    Q_INVOKABLE int elementNumber(int index) const;
    /// For the chips: id, path, name, title, subtitle, element, image, number and icon of each attachment.
    QVariantList entries() const;

signals:
    void changed();

private:
    std::vector<Attachment> items_;
};

/// Turns what is dropped on the composer into attachments: files and folders as they are, image
/// data decoded and saved as a PNG of its own. Decoding and writing run on the pool; the list
/// changes on the GUI thread.
class AttachmentDropHandler : public QObject {
    Q_OBJECT
public:
    /// `folder`: where dropped pictures are saved (created when missing).
    AttachmentDropHandler(AttachmentList& list, QString folder, QObject* parent = nullptr);
    ~AttachmentDropHandler() override;

    /// The app's folder for dropped pictures.
    static QString defaultFolder();
    /// Handles a drop; true when it held anything (a drop is accepted even when nothing comes of it).
    Q_INVOKABLE bool drop(const QMimeData* data);
    Q_INVOKABLE bool dropUrls(const QList<QUrl>& urls);
    /// Picture bytes of any format Qt reads (a view's dropped image data), saved as a PNG.
    Q_INVOKABLE bool dropPicture(const QByteArray& bytes);
    /// A paste into the message box: files and pictures become attachments, and so does a text
    /// too long for the box (`tooLongForTheBox`), saved as a text file. False: the editor pastes.
    bool paste(const QMimeData* data);
    /// A text too long for the box is saved as a text file and attached: true. Otherwise false
    /// (the box takes it).
    Q_INVOKABLE bool takeLongText(const QString& text);
    /// Saves image bytes as a PNG under a name no other file has; the path, or none.
    static std::optional<QString> savePicture(const QByteArray& bytes, const QString& folder);
    /// Saves a pasted text as a UTF-8 text file under a name no other file has; the path, or none.
    static std::optional<QString> saveText(const QString& text, const QString& folder);
    /// Whether data offered to the composer holds a picture (and no files).
    static bool holdsPicture(const QMimeData* data);
    /// A text whose editing would stall the box: laying out a paragraph costs with its length
    /// (and with its square when nothing in it can break), so over 100,000 characters in all or a
    /// line over 4,000 goes in as a file.
    static bool tooLongForTheBox(const QString& text);

signals:
    /// A picture was saved or refused (tests wait on it).
    void pictureDone(bool saved);
    /// A pasted text was saved as a file or refused.
    void textDone(bool saved);

private:
    /// Runs `save` on the pool; on the GUI thread adds what it saved and tells `done`.
    void saveAndAttach(std::function<std::optional<QString>()> save, void (AttachmentDropHandler::*done)(bool));

    AttachmentList& list_;
    QString folder_;
    std::shared_ptr<GuiPost> post_;
};

/// The wrapping rule of sent chips: items fill a line from the leading edge and wrap when the
/// next would pass the width (equality fits); lines are top-aligned, `spacing` apart.
namespace FlowLayout {
struct Result {
    std::vector<QPointF> positions;
    QSizeF size;
};
/// `width` none: an open proposal, laid out as 400 wide.
Result arrange(const std::vector<QSizeF>& sizes, std::optional<double> width, double spacing);
}  // namespace FlowLayout

}  // namespace pevra
