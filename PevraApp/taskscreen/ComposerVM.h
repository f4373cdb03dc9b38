#pragma once
#include "chat/ChatMessage.h"
#include "taskscreen/Draft.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QMimeData;

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppTimer;
class AttachmentDropHandler;
class ChatVM;
class ComposerMenu;
class ProjectVM;
class TaskVM;

/// The composer of one task card: turns the draft into the message for the agent, sends it or
/// starts the task with it, handles the message box's keys, and takes picked elements off the
/// task's run. GUI thread.
class ComposerVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* draft READ draftObject CONSTANT)
    Q_PROPERTY(QObject* menu READ menuObject CONSTANT)
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY faceChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY faceChanged)
    /// "stop" (a reply runs, nothing to send), "send", or "idle" (disabled).
    Q_PROPERTY(QString face READ face NOTIFY faceChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY placeholderChanged)

public:
    /// What a send hands on: the text to show, the text for the agent, the attachment records.
    struct Outgoing {
        std::string trimmed;
        std::string message;
        std::vector<ChatAttached> attached;
        bool operator==(const Outgoing&) const = default;
    };
    static Outgoing buildMessage(const QString& text, const std::vector<Draft::Item>& items);
    static Outgoing buildMessage(const Draft& draft) { return buildMessage(draft.text(), draft.items()); }

    ComposerVM(TaskVM& task, QObject* parent = nullptr);
    ~ComposerVM() override;

    Draft& draft() const { return *draft_; }
    ChatVM* chat() const;
    ProjectVM* runner() const;
    bool hasContent() const;
    bool busy() const;
    QString face() const;
    QString placeholder() const;
    /// Whether a failed start's message is still held for putting back.
    bool holding() const { return held_.has_value(); }

    Q_INVOKABLE void send();
    /// Return on the message box: false leaves it to the editor (Shift-Return: a new line).
    Q_INVOKABLE bool returnKey(int modifiers);
    /// Up Arrow: in an exactly empty box brings back the person's last message.
    Q_INVOKABLE bool upKey();
    /// Escape: stops a running reply; false (not taken) while none runs.
    Q_INVOKABLE bool escapeKey();
    Q_INVOKABLE void interrupt();
    /// Files chosen in the open panel, in its order; each path once.
    Q_INVOKABLE void attach(const QList<QUrl>& urls);
    /// A drop on the composer, taken as a copy: offered files as they are, else picture data
    /// (`format`, `bytes`) saved as a PNG of its own off the GUI thread.
    Q_INVOKABLE bool drop(const QList<QUrl>& urls, const QString& format, const QByteArray& bytes);
    /// The paste key on the message box: files, pictures and a text too long for the box become
    /// attachments (true); false leaves an ordinary text to the editor.
    Q_INVOKABLE bool paste();
    bool paste(const QMimeData* data);
    /// Picture bytes dropped on the box, saved as a PNG and attached.
    Q_INVOKABLE bool dropPicture(const QByteArray& bytes);
    Q_INVOKABLE static bool tooLong(const QString& text);
    /// Text dropped on the box: a text too long for it is attached as a file (true).
    Q_INVOKABLE bool dropText(const QString& text);
    /// Where pasted and dropped pictures and texts are saved (the app's folder unless a test says).
    void setAttachmentFolder(const QString& folder);
    AttachmentDropHandler& drops() const { return *drops_; }

    /// Where a pick goes instead of straight into the draft (the pick flights), and where a
    /// refined pick goes first (to a chip still in the air; true when one took it).
    std::function<void(const PickedElement&)> onPick;
    std::function<bool(const PickedElement&)> onPickUpdate;

signals:
    void faceChanged();
    void placeholderChanged();
    /// A message left the draft (the pane jumps to the end when scrolled away).
    void sent();
    /// A failed start's message came back into the draft.
    void restored();

private:
    struct Held {
        QString text;
        std::vector<Draft::Item> items;
        std::string message;
        size_t messagesBefore = 0;
    };
    void wire();
    void takePick();
    void applyPickUpdate();
    void mirrorMarkers();
    void checkHeld();
    void restore();
    QObject* draftObject() const { return draft_; }
    QObject* menuObject() const;

    QPointer<TaskVM> task_;
    Draft* draft_;
    QPointer<ChatVM> chat_;
    QPointer<ProjectVM> runner_;
    ComposerMenu* menu_;
    AttachmentDropHandler* drops_ = nullptr;
    std::optional<Held> held_;
    std::shared_ptr<AppTimer> heldTimer_;
};

}  // namespace pevra
