/*
 * Shows a chat as a list with one row per message, except that tool messages in a row share one.
 * refresh() runs at each change of the messages or the busy state, works out the groups, leaves
 * the older ones of a long chat folded until showEarlier(), and changes shown_ in as few steps as
 * it can so that views keep their rows. data(), copyReply() and retry() index into shown_. The
 * other properties are read live from the chat, the run and the task, each of which may be null,
 * and stateChanged tells views to read them again.
 */
#include "taskscreen/ConversationModel.h"

#include "chat/ChatMessagesModel.h"
#include "chat/ChatVM.h"
#include "taskscreen/Draft.h"
#include "files/FileIcon.h"
#include "chat/InlineMarkdown.h"
#include "chat/MarkdownBlocksModel.h"
#include "shell/Links.h"
#include "taskscreen/DoneWords.h"
#include "project/ProjectVM.h"
#include "tasks/ProjectVMRunner.h"
#include "chat/TaskChat.h"
#include "tasks/TaskVM.h"

#include <QDateTime>
#include "support/Linkify.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace pevra {

namespace {

QString kindName(ChatMessage::Kind k) { return QString::fromStdString(ChatMessage::rawValue(k)); }

QVariantList attachmentsOf(const ChatMessage& m) {
    QVariantList out;
    for (const auto& a : m.attachments) {
        QVariantMap map = ChatMessagesModel::attachmentMap(a);
        // A file's symbol comes from its name alone: no disk read here.
        map["icon"] = FileIcon::of(QString::fromStdString(a.path.empty() ? a.title : a.path), false);
        out.push_back(map);
    }
    return out;
}

QVariantList stepsOf(const ConversationModel::Group& g) {
    QVariantList out;
    // Only tool groups have steps.
    if (g.kind != ChatMessage::Kind::tool) return out;
    // A step is done once it has result text or an error; until then, a step with a start time
    // carries it and one without carries an empty value.
    for (const auto& m : g.messages)
        out.push_back(QVariantMap{{"id", QString::fromStdString(m.id)},
                                  {"name", QString::fromStdString(m.toolName)},
                                  {"input", QString::fromStdString(m.toolInput)},
                                  {"result", QString::fromStdString(m.toolResult)},
                                  {"error", m.toolError},
                                  {"imageCount", qint64(m.imageCount)},
                                  {"started", m.started ? QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                                             m.started->time_since_epoch()).count())
                                                        : QVariant()},
                                  {"done", !m.toolResult.empty() || m.toolError}});
    return out;
}

QString escaped(const QString& s) {
    // Escaping comes first: the other way round, the added "<br>" would be escaped too and appear
    // as text.
    return s.toHtmlEscaped().replace("\n", "<br>");
}

}  // namespace

const std::vector<std::string>& ConversationModel::examples() {
    static const std::vector<std::string> list = {"Make the title bigger and bolder",
                                                  "Add a settings screen with a dark mode switch",
                                                  "Show an empty state when the list is empty"};
    return list;
}

// User, tool, tool, assistant makes three groups. A group takes the id of its first message, so
// the id stays the same while more steps join it. refresh() applies the same rule by index, so the
// two must be changed together.
std::vector<ConversationModel::Group> ConversationModel::grouped(const std::vector<ChatMessage>& messages) {
    std::vector<Group> out;
    for (const auto& m : messages) {
        if (m.kind == ChatMessage::Kind::tool && !out.empty() && out.back().kind == ChatMessage::Kind::tool)
            out.back().messages.push_back(m);
        else
            out.push_back({m.id, m.kind, {m}});
    }
    return out;
}

// The same rule as the replies' markdown links: a bubble's link opens where a reply's would.
bool ConversationModel::opensLink(const QString& url) { return InlineMarkdown::allowedLink(url.toStdString()); }

bool ConversationModel::openLink(const QString& url) {
    // Tested before anything is opened, so a scheme that is not allowed never reaches the browser
    // or the opener.
    if (!opensLink(url)) return false;
    // A web page no browser opens is named in the window; mail goes to whatever takes it.
    if (Links::webAddress(url)) return Links::open(url);
    auto opener = UrlOpener::current();
    // With no opener set, the link counts as not opened.
    return opener && opener->open(QUrl(url));
}

// Walks the links from left to right and escapes the text before, inside and after each. Positions
// count from the start of the linked text as QString indexes, and `at` is the first character not
// yet written.
QString ConversationModel::bubbleHtml(const std::string& text) {
    const auto linked = Linkify::attributed(text);
    const QString t = QString::fromStdString(linked.text);
    QString html;
    qsizetype at = 0;
    for (const auto& link : linked.links) {
        const QString url = QString::fromStdString(link.url);
        // Skips a link that overlaps the one before or runs past the end: in 10 characters, one at
        // 8 with length 5 would reach 13. As `at` stays put, its text still comes out as plain
        // text later.
        if (link.location < at || link.location + link.length > t.size()) continue;
        if (!opensLink(url)) continue;  // other schemes stay text
        html += escaped(t.mid(at, link.location - at));
        // The address is escaped as well, so a quote in it cannot end the attribute early.
        html += "<a href=\"" + url.toHtmlEscaped() + "\">" + escaped(t.mid(link.location, link.length)) + "</a>";
        at = link.location + link.length;
    }
    html += escaped(t.mid(at));
    return html;
}

// Keeps the HTML of the last text only, which spares the second conversion when the bubble and its
// styled flag are asked one after the other. The reference is to a member and holds only until a
// call with another text. bubbleKept_ tells an empty cache from a kept empty text.
const QString& ConversationModel::bubbleOf(const std::string& text) const {
    if (!bubbleKept_ || bubbleText_ != text) {
        bubbleHtml_ = bubbleHtml(text);
        bubbleText_ = text;
        bubbleKept_ = true;
    }
    return bubbleHtml_;
}

ConversationModel::ConversationModel(TaskVM* task, QObject* parent) : QAbstractListModel(parent), task_(task) {
    if (task) {
        // Another kind of chat or runner leaves its pointer null, and the model then has no rows
        // or no run progress.
        if (auto* c = dynamic_cast<TaskChat*>(&task->chat())) chat_ = &c->chat();
        if (auto* r = dynamic_cast<ProjectVMRunner*>(&task->runner())) run_ = &r->vm();
    }
    wire();
}

// Takes the parts directly, without the casts above; any of them may be null.
ConversationModel::ConversationModel(ChatVM* chat, ProjectVM* run, TaskVM* task, QObject* parent)
    : QAbstractListModel(parent), task_(task), chat_(chat), run_(run) {
    wire();
}

void ConversationModel::wire() {
    if (chat_) {
        connect(&chat_->conversation(), &ChatConversation::messagesChanged, this, &ConversationModel::refresh);
        connect(chat_, &ChatVM::busyChanged, this, &ConversationModel::refresh);
        connect(&chat_->conversation(), &ChatConversation::thoughtChanged, this, &ConversationModel::stateChanged);
        connect(&chat_->recovery(), &ChatRecovery::needsSignInChanged, this, &ConversationModel::stateChanged);
    }
    if (run_) {
        connect(run_->status(), &RunStatus::progressChanged, this, &ConversationModel::stateChanged);
        connect(run_->screen(), &PhoneScreen::agentDrivingChanged, this, &ConversationModel::stateChanged);
    }
    if (task_) connect(task_, &TaskVM::recordChanged, this, &ConversationModel::stateChanged);
    // Fills the rows once at construction, since no signal announces messages that are already
    // there.
    refresh();
}

int ConversationModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant ConversationModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(shown_.size())) return {};
    const Group& g = shown_[size_t(index.row())];
    // Never reads an empty group, because refresh() gives each at least one message.
    const ChatMessage& m = g.messages.front();
    switch (role) {
    case GroupIdRole: return QString::fromStdString(g.id);
    case KindRole: return kindName(g.kind);
    case TextRole:
        // A user row shows the short text when there is one, not the full text the agent got.
        return QString::fromStdString(g.kind == ChatMessage::Kind::user ? m.shown.value_or(m.text) : m.text);
    case BubbleRole: return g.kind == ChatMessage::Kind::user ? bubbleOf(m.shown.value_or(m.text)) : QString();
    case StreamingRole: return m.streaming;
    case RetryRole: return m.retry.has_value();
    case AttachmentsRole: return attachmentsOf(m);
    case StepsRole: return stepsOf(g);
    // Rows after the last user message belong to the running reply: with that message at row 2,
    // rows 3 and 4 are live. With no user message the index is -1 and every row counts.
    case LiveRole: return busy() && index.row() > lastUser_;
    case CountRole: return int(g.messages.size());
    case BubbleStyledRole:
        return g.kind == ChatMessage::Kind::user
            && MarkdownBlocksModel::drawsAsStyled(bubbleOf(m.shown.value_or(m.text)), true);
    }
    return {};
}

QHash<int, QByteArray> ConversationModel::roleNames() const {
    return {{GroupIdRole, "groupId"},   {KindRole, "kind"},         {TextRole, "text"},
            {BubbleRole, "bubble"},     {StreamingRole, "streaming"}, {RetryRole, "canRetry"},
            {AttachmentsRole, "attachments"}, {StepsRole, "steps"}, {LiveRole, "live"},
            {CountRole, "count"},       {BubbleStyledRole, "bubbleStyled"}};
}

int ConversationModel::lastUserRow() const {
    for (int i = int(shown_.size()) - 1; i >= 0; --i)
        if (shown_[size_t(i)].kind == ChatMessage::Kind::user) return i;
    return -1;
}

void ConversationModel::refresh() {
    // Taken before all_ and shown_ change, to tell at the end whether the fold moved.
    const int hiddenBefore = hidden();
    // The groups' bounds first: only the groups shown are copied out of a long conversation (a
    // streaming reply refreshes this at every piece of text).
    static const std::vector<ChatMessage> none;
    const std::vector<ChatMessage>& messages = chat_ ? chat_->conversation().messages() : none;
    std::vector<std::pair<size_t, size_t>> bounds;
    for (size_t i = 0; i < messages.size(); ++i) {
        // The group's first message decides, since a group of several holds tool messages only.
        // Bounds are half-open, so a new group spans i to i + 1.
        if (messages[i].kind == ChatMessage::Kind::tool && !bounds.empty() &&
            messages[bounds.back().first].kind == ChatMessage::Kind::tool)
            bounds.back().second = i + 1;
        else
            bounds.emplace_back(i, i + 1);
    }
    all_ = bounds.size();
    // Below foldAt groups, or once showEarlier_ is set, everything is shown; otherwise only the
    // last foldKeep. foldKeep must not exceed foldAt, or the unsigned subtraction could wrap.
    const size_t first = int(all_) < foldAt || showEarlier_ ? 0 : all_ - size_t(foldKeep);
    std::vector<Group> next;
    next.reserve(all_ - first);
    for (size_t g = first; g < bounds.size(); ++g) {
        const auto [from, to] = bounds[g];
        next.push_back({messages[from].id, messages[from].kind,
                        std::vector<ChatMessage>(messages.begin() + std::ptrdiff_t(from), messages.begin() + std::ptrdiff_t(to))});
    }

    // Rows keep their place: the groups that stayed are updated where they are, new ones are
    // appended, and only a reshuffle resets the list.
    size_t drop = 0;
    while (drop < shown_.size() && (next.empty() || shown_[drop].id != next.front().id)) ++drop;
    // drop counts the old rows ahead of the new first group. With a, b, c shown and b, c, d next
    // it is 1: a is removed, b and c stay and d is appended. If it reaches the end of a list that
    // had rows, nothing matched and the list is reset.
    bool incremental = drop < shown_.size() || shown_.empty();
    if (incremental && !shown_.empty()) {
        const size_t keep = shown_.size() - drop;
        // Fewer groups than the rows that would stay means some went from the end, which is left
        // to a reset.
        if (keep > next.size()) incremental = false;
        for (size_t i = 0; incremental && i < keep; ++i)
            if (shown_[drop + i].id != next[i].id) incremental = false;
    }
    if (!incremental) {
        beginResetModel();
        shown_ = std::move(next);
        endResetModel();
    } else {
        // Each change of shown_ has to lie between its begin and end call, or attached views lose
        // track of their rows.
        if (drop > 0) {
            beginRemoveRows({}, 0, int(drop) - 1);
            shown_.erase(shown_.begin(), shown_.begin() + long(drop));
            endRemoveRows();
        }
        // After the removal both lists have the same ids at the same places, and next is at least
        // as long, so next[i] exists. Only rows that differ are copied and announced, so a
        // streaming reply touches just its own.
        for (size_t i = 0; i < shown_.size(); ++i)
            if (!(shown_[i] == next[i])) {
                shown_[i] = next[i];
                const auto idx = index(int(i));
                emit dataChanged(idx, idx);
            }
        if (next.size() > shown_.size()) {
            beginInsertRows({}, int(shown_.size()), int(next.size()) - 1);
            for (size_t i = shown_.size(); i < next.size(); ++i) shown_.push_back(std::move(next[i]));
            endInsertRows();
        }
    }
    emitLive(lastUser_, lastBusy_);
    if (hidden() != hiddenBefore) emit foldChanged();
    emit stateChanged();
}

void ConversationModel::emitLive(int oldLastUser, bool oldBusy) {
    const int nowUser = lastUserRow();
    const bool nowBusy = busy();
    if (nowUser != oldLastUser || nowBusy != oldBusy) {
        if (!shown_.empty()) emit dataChanged(index(0), index(int(shown_.size()) - 1), {LiveRole});
    }
    lastUser_ = nowUser;
    lastBusy_ = nowBusy;
}

// Counts folded groups, not messages.
int ConversationModel::hidden() const { return int(all_) - int(shown_.size()); }

QString ConversationModel::earlierText() const {
    return QString::fromStdString(PaneWords::showEarlier(hidden()));
}

void ConversationModel::showEarlier() {
    if (showEarlier_) return;
    showEarlier_ = true;
    // When groups were folded, the new first group is not among the shown rows, so refresh()
    // resets the list instead of adding rows at the front.
    refresh();
}

bool ConversationModel::emptyState() const {
    if (!chat_ || !chat_->conversation().messages().empty() || chat_->busy()) return false;
    // A missing task does not prevent the empty state; a merged one does, as its chat is over.
    return !task_ || task_->record().status != TaskRecord::Status::done;
}

bool ConversationModel::busy() const { return chat_ && chat_->busy(); }

bool ConversationModel::writing() const {
    // While the run reports progress, workingText() has that to show, so the reply does not count
    // as being written.
    if (run_ && !run_->status()->progress().empty()) return false;
    if (!chat_ || chat_->conversation().messages().empty()) return false;
    const auto& last = chat_->conversation().messages().back();
    return last.kind == ChatMessage::Kind::assistant && last.streaming;
}

bool ConversationModel::agentDriving() const { return run_ && run_->screen()->agentDriving(); }

// The run's progress comes before the agent's thought, and the fixed word is used only when both
// are empty.
QString ConversationModel::workingText() const {
    if (run_ && !run_->status()->progress().empty()) return QString::fromStdString(run_->status()->progress());
    if (chat_ && !chat_->conversation().thought().empty()) return QString::fromStdString(chat_->conversation().thought());
    return QStringLiteral("Thinking…");
}

bool ConversationModel::needsSignIn() const { return chat_ && chat_->recovery().needsSignIn(); }

QStringList ConversationModel::examplesQ() const {
    QStringList out;
    for (const auto& e : examples()) out << QString::fromStdString(e);
    return out;
}

void ConversationModel::copyReply(int row) {
    // The row comes from the view and may be outdated by the time of the click, so it is checked
    // first.
    if (row < 0 || row >= int(shown_.size())) return;
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(shown_[size_t(row)].messages.front().text));
    // The clipboard takes ownership of the data, so it is not deleted here.
    clipboard->setMimeData(data);
}

void ConversationModel::retry(int row) {
    if (!chat_ || row < 0 || row >= int(shown_.size())) return;
    chat_->retry(shown_[size_t(row)].messages.front());
}

void ConversationModel::interrupt() {
    if (chat_) chat_->interrupt();
}

// Replaces the draft's text and asks for focus without sending, so the example can still be
// edited. Without a task there is no draft to fill.
void ConversationModel::pickExample(const QString& text) {
    if (!task_) return;
    Draft& d = Draft::of(*task_);
    d.setText(text);
    d.requestFocus();
}

}  // namespace pevra
