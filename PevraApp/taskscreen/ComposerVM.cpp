/*
 * Turns a task's draft into the message for the agent and sees it delivered. send() empties the
 * draft and then either hands the message to the chat or, when the runner can start, starts the
 * task and keeps a copy in held_. checkHeld(), driven by signals and a timer, drops that copy once
 * the message shows up in the conversation, or has restore() put it back when the run failed or
 * stopped. Picked elements move from the run into the draft, and the draft's elements go back to
 * the run as markers. chat_ and runner_ are set only for the concrete chat and runner types;
 * otherwise the task's general interface is used.
 */
#include "taskscreen/ComposerVM.h"

#include "shell/AppTimer.h"
#include "files/Attachments.h"
#include "chat/ChatVM.h"
#include "taskscreen/ComposerMenu.h"
#include "tasks/ProjectStore.h"
#include "project/ProjectVM.h"
#include "tasks/ProjectVMRunner.h"
#include "chat/TaskChat.h"
#include "tasks/TaskVM.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

namespace pevra {

namespace {

constexpr const char* pickedHeader =
    "Selected on the simulator screen, numbered as I picked them (what I mean by \"this\"; pevra_ui and "
    "pevra_view_at_point show them again):\n";

// Copies field by field into the task interface's own record type. The values are matched by
// position, so a change of field order in either struct must be followed here.
std::vector<TaskConversation::Attached> forTask(const std::vector<ChatAttached>& attached) {
    std::vector<TaskConversation::Attached> out;
    out.reserve(attached.size());
    for (const auto& a : attached) out.push_back({a.kind, a.title, a.subtitle, a.number, a.path});
    return out;
}

bool allImages(const std::vector<Draft::Item>& files) {
    // An empty list would count as all images; buildMessage() asks only when there are files.
    for (const auto& f : files)
        if (!f.attachment.isImage()) return false;
    return true;
}

}  // namespace

// Puts the text first, then the numbered picks, then the file paths, with a blank line between the
// parts that exist. " Fix this " with one pick and /tmp/a.png gives "Fix this", the header with
// "1. " and the pick's prompt, then "Look at the attached image:" and "- /tmp/a.png".
ComposerVM::Outgoing ComposerVM::buildMessage(const QString& text, const std::vector<Draft::Item>& items) {
    Outgoing out;
    out.trimmed = text.trimmed().toStdString();
    std::vector<PickedElement> picked;
    std::vector<Draft::Item> files;
    for (const auto& i : items) {
        // An item with an element id but no element has nothing to describe, so it goes into
        // neither list.
        if (i.attachment.elementId) {
            if (i.element) picked.push_back(*i.element);
        } else {
            files.push_back(i);
        }
    }
    // Counts from 1 over the same list as the message's "1.", "2." lines, so a shown record and
    // its line in the message carry the same number. Files keep 0.
    int number = 0;
    for (const auto& e : picked) {
        const QString place = e.place();
        out.attached.push_back({"element", e.title().toStdString(), (place.isEmpty() ? e.where() : place).toStdString(),
                                ++number, ""});
    }
    for (const auto& f : files) {
        const QString& path = f.attachment.path;
        out.attached.push_back({f.attachment.isImage() ? "image" : "file", QFileInfo(path).fileName().toStdString(), "",
                                0, path.toStdString()});
    }
    std::string message = out.trimmed;
    if (!picked.empty()) {
        if (!out.trimmed.empty()) message += "\n\n";
        message += pickedHeader;
        for (size_t i = 0; i < picked.size(); ++i) {
            if (i) message += "\n";
            message += std::to_string(i + 1) + ". " + picked[i].prompt().toStdString();
        }
    }
    if (!files.empty()) {
        if (!message.empty()) message += "\n\n";
        // One file that is not an image is enough to give the whole list the general wording.
        if (allImages(files))
            message += files.size() == 1 ? "Look at the attached image:\n" : "Look at the attached images:\n";
        else
            message += "Attached files (read them first):\n";
        for (size_t i = 0; i < files.size(); ++i) {
            if (i) message += "\n";
            message += "- " + files[i].attachment.path.toStdString();
        }
    }
    out.message = std::move(message);
    return out;
}

ComposerVM::ComposerVM(TaskVM& task, QObject* parent)
    : QObject(parent), task_(&task), draft_(&Draft::of(task)) {
    // A chat or runner of another type leaves the pointer null, and the code below then falls back
    // to the task's interface or does without. The menu gets null settings in that case.
    if (auto* c = dynamic_cast<TaskChat*>(&task.chat())) chat_ = &c->chat();
    if (auto* r = dynamic_cast<ProjectVMRunner*>(&task.runner())) runner_ = &r->vm();
    menu_ = new ComposerMenu(chat_ ? &chat_->settings() : nullptr, this);
    // Creates drops_, which the paste and drop methods use without a null test, so it has to
    // happen in the constructor.
    setAttachmentFolder(AttachmentDropHandler::defaultFolder());
    wire();
}

ComposerVM::~ComposerVM() {
    // The timer is shared, so it is cancelled outright and not merely released.
    if (heldTimer_) heldTimer_->cancel();
}

QObject* ComposerVM::menuObject() const { return menu_; }
ChatVM* ComposerVM::chat() const { return chat_.data(); }
ProjectVM* ComposerVM::runner() const { return runner_.data(); }

void ComposerVM::wire() {
    // Arrival, failure and stop of a held message are told by different objects, so checkHeld
    // hangs on several signals. It may run often, and returns at once when nothing is held.
    connect(draft_, &Draft::textChanged, this, &ComposerVM::faceChanged);
    connect(draft_, &Draft::attachmentsChanged, this, &ComposerVM::faceChanged);
    connect(draft_, &Draft::attachmentsChanged, this, &ComposerVM::mirrorMarkers);
    connect(task_, &TaskVM::recordChanged, this, &ComposerVM::placeholderChanged);
    connect(task_, &TaskVM::recordChanged, this, &ComposerVM::checkHeld);
    connect(task_, &TaskVM::lastErrorChanged, this, &ComposerVM::checkHeld);
    if (chat_) {
        connect(chat_, &ChatVM::busyChanged, this, &ComposerVM::faceChanged);
        connect(&chat_->conversation(), &ChatConversation::messagesChanged, this, &ComposerVM::checkHeld);
    }
    if (runner_) {
        // Only changes count: a pick already there when the card opens is not this composer's.
        connect(runner_->picks(), &ElementPicks::pickedChanged, this, &ComposerVM::takePick);
        connect(runner_->picks(), &ElementPicks::pickUpdateChanged, this, &ComposerVM::applyPickUpdate);
        connect(runner_->status(), &RunStatus::stateChanged, this, &ComposerVM::checkHeld);
        connect(runner_->status(), &RunStatus::runChanged, this, &ComposerVM::checkHeld);
    }
}

bool ComposerVM::hasContent() const {
    // An attachment is enough to send without text; text of nothing but spaces is not.
    if (draft_->attachments().count() > 0) return true;
    // Read in place: a pasted megabyte is not copied at every keystroke.
    for (const QChar c : draft_->text())
        if (!c.isSpace()) return true;
    return false;
}

bool ComposerVM::busy() const {
    if (chat_) return chat_->busy();
    return task_ && task_->chat().busy();
}

QString ComposerVM::face() const {
    // Content wins over a running reply: as soon as something is typed the button sends, and
    // Escape still stops the reply.
    if (busy() && !hasContent()) return "stop";
    return hasContent() ? "send" : "idle";
}

QString ComposerVM::placeholder() const {
    if (task_ && task_->record().status == TaskRecord::Status::done) return "This task is merged. Start a new one.";
    return "Reply, or ask for something else…";
}

void ComposerVM::send() {
    if (!task_) return;
    if (!hasContent()) {
        draft_->raiseShake();
        return;
    }
    const Outgoing out = buildMessage(*draft_);
    // Everything is taken before the draft is emptied below. The message count marks where the new
    // message can first appear, so an equal text sent earlier is not taken for it.
    Held taken{draft_->text(), draft_->items(), out.message, task_->chat().messages().size()};
    draft_->setText({});
    draft_->setItems({});
    emit sent();
    task_->nameFromFirstMessage(out.trimmed);
    if (task_->runner().canStart()) {
        // The message waits for the app; it is kept until it reaches the conversation, and put
        // back when the run fails or stops first.
        held_ = std::move(taken);
        // held_ is already set at this point, so a signal raised inside start() finds it. The
        // check right after it notices a start that has already ended or delivered.
        task_->start(out.message, out.trimmed, forTask(out.attached));
        checkHeld();
        // The timer backs up the signals, which are fewer when chat_ or runner_ is null. One still
        // running from an earlier send is reused, and checkHeld() ends it.
        if (held_ && !heldTimer_) {
            QPointer<ComposerVM> self(this);
            heldTimer_ = AppTimer::every(0.5, this, [self] {
                if (self) self->checkHeld();
            });
        }
        return;
    }
    if (chat_)
        chat_->send(out.message, true, out.trimmed, out.attached);
    else
        task_->chat().send(out.message, true, out.trimmed, forTask(out.attached));
    TaskRecord r = task_->record();
    // Reached only when the message went straight to the chat; a start has returned above without
    // touching the status here.
    r.status = TaskRecord::Status::working;
    task_->setRecord(r);
    task_->project().save();
}

// Settles the held message: delivered, put back, or still waiting. Safe to call at any time, since
// it does nothing without one.
void ComposerVM::checkHeld() {
    if (!held_ || !task_) return;
    const auto& messages = task_->chat().messages();
    const std::string want = QString::fromStdString(held_->message).trimmed().toStdString();
    // The conversation may have become shorter since the send: with 5 messages before and 3 now,
    // the search starts at 3 and reads nothing out of range.
    for (size_t i = std::min(held_->messagesBefore, messages.size()); i < messages.size(); ++i)
        if (messages[i].kind == TaskConversation::Message::Kind::user && messages[i].text == want) {
            held_.reset();
            break;
        }
    // Asked only after the search, so a message that did arrive is not put back when the run fails
    // later.
    if (held_) {
        const auto state = task_->runner().state();
        if (state == Session::State::failed || state == Session::State::stopped) restore();
    }
    // Both outcomes clear held_, so the timer ends here whichever it was.
    if (!held_ && heldTimer_) {
        heldTimer_->cancel();
        heldTimer_.reset();
    }
}

void ComposerVM::restore() {
    // Needs a held message. It is moved out and cleared first, so a checkHeld() set off by the
    // changes below finds nothing to restore a second time.
    Held h = std::move(*held_);
    held_.reset();
    // Text typed since the send is kept, not overwritten.
    if (draft_->text().isEmpty()) draft_->setText(h.text);
    auto items = h.items;
    // The held items come first, then those added since, without repeats: held a, b and now b, c
    // give a, b, c.
    for (const auto& now : draft_->items()) {
        bool dup = false;
        for (const auto& i : items) dup = dup || i.attachment == now.attachment;
        if (!dup) items.push_back(now);
    }
    draft_->setItems(items);
    draft_->raiseShake();
    emit restored();
}

bool ComposerVM::returnKey(int modifiers) {
    if (modifiers & Qt::ShiftModifier) return false;
    // The key counts as taken even when the draft is empty; send() then only shakes the box.
    send();
    return true;
}

bool ComposerVM::upKey() {
    // A single space is enough to leave the key to the editor, so moving the cursor in a text
    // never replaces it.
    if (!draft_->text().isEmpty() || !task_) return false;
    if (chat_) {
        const auto& messages = chat_->conversation().messages();
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->kind == ChatMessage::Kind::user) {
                // Prefers the text as it was shown, since the full one also holds the pick and
                // file lists added for the agent.
                draft_->setText(QString::fromStdString(it->shown.value_or(it->text)));
                return true;
            }
        return false;
    }
    const auto& messages = task_->chat().messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->kind == TaskConversation::Message::Kind::user) {
            draft_->setText(QString::fromStdString(it->text));
            return true;
        }
    return false;
}

bool ComposerVM::escapeKey() {
    if (!busy()) return false;
    interrupt();
    return true;
}

void ComposerVM::interrupt() {
    if (chat_)
        chat_->interrupt();
    else if (task_)
        task_->chat().interrupt();
}

void ComposerVM::attach(const QList<QUrl>& urls) {
    // An address that is no local file is added as its full text.
    for (const auto& u : urls) draft_->add(u.isLocalFile() ? u.toLocalFile() : u.toString());
}

bool ComposerVM::drop(const QList<QUrl>& urls, const QString& format, const QByteArray& bytes) {
    // Lives on the stack, so the handler must be done with it when drop() returns. Empty parts are
    // not set, so that it does not see a format without data.
    QMimeData data;
    if (!urls.isEmpty()) data.setUrls(urls);
    if (!format.isEmpty() && !bytes.isEmpty()) data.setData(format, bytes);
    return drops_->drop(&data);
}

void ComposerVM::setAttachmentFolder(const QString& folder) {
    // On the first call drops_ is null and the delete does nothing. A reference got from drops()
    // earlier is no longer valid after this.
    delete drops_;
    drops_ = new AttachmentDropHandler(draft_->attachments(), folder, this);
}

bool ComposerVM::paste() {
    // Without a GUI application there is no clipboard to ask; false then leaves the key to the
    // editor.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && paste(QGuiApplication::clipboard()->mimeData());
}

bool ComposerVM::paste(const QMimeData* data) { return drops_->paste(data); }
bool ComposerVM::dropPicture(const QByteArray& bytes) { return drops_->dropPicture(bytes); }
bool ComposerVM::tooLong(const QString& text) { return AttachmentDropHandler::tooLongForTheBox(text); }
bool ComposerVM::dropText(const QString& text) { return drops_->takeLongText(text); }

void ComposerVM::takePick() {
    if (!runner_ || !runner_->picks()->picked()) return;
    // Copied before the field is cleared, as clearing it destroys the value. Should clearing
    // signal again, the test above ends that call.
    PickedElement e = *runner_->picks()->picked();
    runner_->picks()->setPicked(std::nullopt);
    if (onPick) onPick(e);
    else draft_->addElement(e);
}

void ComposerVM::applyPickUpdate() {
    if (!runner_ || !runner_->picks()->pickUpdate()) return;
    const PickedElement e = *runner_->picks()->pickUpdate();
    // Used once: a flight or the draft's chip takes it and the field is cleared; a refinement of
    // a pick that is neither any more stays where it is and changes nothing.
    const bool flying = onPickUpdate && onPickUpdate(e);
    // The draft is asked only when no flight took the refinement, so it is applied in one place.
    if (flying || draft_->refine(e)) runner_->picks()->setPickUpdate(std::nullopt);
}

void ComposerVM::mirrorMarkers() {
    // Runs at every change of the attachments, so taking an element out of the draft also takes
    // its marker off the run.
    if (runner_) runner_->picks()->setPickMarkers(draft_->elements());
}

}  // namespace pevra
