#pragma once
#include "files/Attachments.h"
#include "project/PickedElement.h"

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace pevra {

class TaskVM;

/// The message being written for one task: its text, its attachments (files, images and picked
/// screen elements) and the composer's three signals. Lives as long as its task's view model, so a
/// half-written message survives switching tasks; nothing of it is saved. Equal assignments
/// notify nobody. GUI thread.
class Draft : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QObject* attachments READ attachmentList CONSTANT)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY dropTargetedChanged)
    Q_PROPERTY(int shake READ shake NOTIFY shakeChanged)
    Q_PROPERTY(int focusRequests READ focusRequests NOTIFY focusRequestsChanged)

public:
    /// One attachment with its picked element, when it is one.
    struct Item {
        Attachment attachment;
        std::optional<PickedElement> element;
    };

    explicit Draft(QObject* parent = nullptr);
    /// The task's draft, made the first time it is asked for and owned by the task.
    static Draft& of(TaskVM& task);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    AttachmentList& attachments() { return list_; }
    const AttachmentList& attachments() const { return list_; }
    QObject* attachmentList() { return &list_; }
    /// The attachments with their elements, in order.
    std::vector<Item> items() const;
    void setItems(const std::vector<Item>& items);
    /// A file, unless one with that path is attached already.
    Q_INVOKABLE bool add(const QString& path);
    /// A picked element, as the attachment "/dev/null" with the element.
    void addElement(const PickedElement& element);
    /// A refined pick replaces its attachment in place (same position and number); false when
    /// no attachment holds that element.
    bool refine(const PickedElement& element);
    std::vector<PickedElement> elements() const;

    bool dropTargeted() const { return dropTargeted_; }
    void setDropTargeted(bool on);
    int shake() const { return shake_; }
    Q_INVOKABLE void raiseShake();
    int focusRequests() const { return focusRequests_; }
    Q_INVOKABLE void requestFocus();

signals:
    void textChanged();
    void dropTargetedChanged();
    void shakeChanged();
    void focusRequestsChanged();
    /// The attachments changed (any way).
    void attachmentsChanged();

private:
    QString text_;
    AttachmentList list_;
    std::map<QString, PickedElement> elements_;  // by element id
    bool dropTargeted_ = false;
    int shake_ = 0;
    int focusRequests_ = 0;
};

}  // namespace pevra
