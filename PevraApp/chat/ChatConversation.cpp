/*
 * Keeps the message vector and its list model in step and gathers streamed pieces between flushes.
 * Structural changes to messages_ sit between the model's begin and end calls, while an edit
 * reports its row afterwards; messagesChanged goes out last. Streamed pieces wait in pendingText_
 * and pendingThought_ until the timer or a direct flushStream call moves them into a message or
 * the thinking line.
 */
#include "chat/ChatConversation.h"

#include "shell/AppTimer.h"
#include "chat/ChatMessagesModel.h"
#include "chat/ChatText.h"
#include "shell/SetIfChanged.h"

#include <cmath>

namespace pevra {

using namespace chattext;

ChatConversation::ChatConversation(QObject* parent) : QObject(parent) {
    list_ = new ChatMessagesModel(messages_, this);
}

ChatConversation::~ChatConversation() {
    if (flushTimer_) flushTimer_->cancel();
}

QObject* ChatConversation::messageList() const { return list_; }

void ChatConversation::setMessages(std::vector<Message> messages) {
    // Equality covers every field of a message, so lists that differ only in `streaming` or
    // `started` still reset the rows.
    if (messages == messages_) {
        messages_ = std::move(messages);
        return;
    }
    list_->beginReplace();
    messages_ = std::move(messages);
    list_->endReplace();
    emit messagesChanged();
}

void ChatConversation::append(Message m) {
    const int row = int(messages_.size());
    list_->beginAppend(row);
    messages_.push_back(std::move(m));
    list_->endAppend();
    emit messagesChanged();
}

// The change runs on a copy, so one that alters nothing sends no signals. A row past the end is
// ignored without calling `change`.
void ChatConversation::edit(size_t row, const std::function<void(Message&)>& change) {
    if (row >= messages_.size()) return;
    Message copy = messages_[row];
    change(copy);
    if (copy == messages_[row]) return;
    messages_[row] = std::move(copy);
    list_->rowChanged(int(row));
    emit messagesChanged();
}

void ChatConversation::remove(size_t row) {
    if (row >= messages_.size()) return;
    list_->beginRemove(int(row));
    messages_.erase(messages_.begin() + std::ptrdiff_t(row));
    list_->endRemove();
    emit messagesChanged();
}

void ChatConversation::prepend(std::vector<Message> loaded) {
    if (loaded.empty()) return;
    // Counted before the insert below, which makes `loaded` hold the old messages too: [a, b] in
    // front of [c] becomes [a, b, c] with two new rows.
    const int count = int(loaded.size());
    list_->beginPrepend(count);
    loaded.insert(loaded.end(), std::make_move_iterator(messages_.begin()), std::make_move_iterator(messages_.end()));
    messages_ = std::move(loaded);
    list_->endPrepend();
    emit messagesChanged();
}

std::optional<std::string> ChatConversation::lastUserText() const {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
        if (it->kind == Message::Kind::user) return it->text;
    return std::nullopt;
}

void ChatConversation::setInput(std::string v) {
    setIfChanged(input_, std::move(v), this, &ChatConversation::inputChanged);
}

void ChatConversation::setThought(std::string v) {
    setIfChanged(thought_, std::move(v), this, &ChatConversation::thoughtChanged);
}

void ChatConversation::clearThought() {
    setThought({});
    thoughtBuffer_.clear();
}

// ---- Streaming ----------------------------------------------------------------------------

void ChatConversation::streamText(const std::string& text) {
    clearThought();
    // A thought still waiting would otherwise bring the thinking line back at the next flush.
    pendingThought_.clear();
    pendingText_ += text;
    scheduleFlush();
}

void ChatConversation::streamThinking(const std::string& text) {
    thoughtBuffer_ += text;
    // Bounds the text rescanned for each piece; cutting to half the cap keeps the cut from
    // recurring on every piece.
    if (charCount(thoughtBuffer_) > 4000) thoughtBuffer_ = lastChars(thoughtBuffer_, 2000);
    std::string last;
    size_t begin = 0;
    // Runs one step past the end so that an unfinished sentence counts as well. "Look first. Then
    // edit the file." leaves "Then edit the file", whose 18 characters pass the minimum of 13. A
    // shorter last piece leaves the pending thought as it was.
    for (size_t i = 0; i <= thoughtBuffer_.size(); ++i) {
        if (i == thoughtBuffer_.size() || thoughtBuffer_[i] == '\n' || thoughtBuffer_[i] == '.') {
            if (i > begin) last = thoughtBuffer_.substr(begin, i - begin);
            begin = i + 1;
        }
    }
    last = trimmed(last);
    if (charCount(last) >= 13) {
        pendingThought_ = "Thinking · " + firstChars(last, 110);
        scheduleFlush();
    }
}

void ChatConversation::scheduleFlush() {
    // Later pieces join the flush already planned instead of postponing it, so a steady stream
    // still gets shown.
    if (flushScheduled_) return;
    flushScheduled_ = true;
    flushTimer_ = AppTimer::after(flushDelay, this, [this] {
        flushScheduled_ = false;
        flushStream();
    });
}

void ChatConversation::flushStream() {
    if (!pendingThought_.empty()) {
        setThought(std::move(pendingThought_));
        pendingThought_.clear();
    }
    if (pendingText_.empty()) return;
    // Emptied before messagesChanged is emitted, so a slot that flushes again cannot add the same
    // text twice.
    std::string taken = std::move(pendingText_);
    pendingText_.clear();
    // Only a streaming reply in the last row grows. Once another row follows it, such as a tool
    // call, further text starts a new message.
    if (!messages_.empty() && messages_.back().kind == Message::Kind::assistant && messages_.back().streaming) {
        edit(messages_.size() - 1, [&](Message& m) { m.text += taken; });
    } else {
        Message m = Message::make(Message::Kind::assistant, std::move(taken));
        m.streaming = true;
        append(std::move(m));
    }
}

// Status 429, a delay of 2600 ms and attempt 2 of 5 give "Rate limited · trying again in 3 s (2 of
// 5)". Delays under 1500 ms are not mentioned, and the count is left out when `of` is below 1.
std::string ChatConversation::retryLine(const AgentChat::Retrying& r) {
    std::string head;
    if (!r.status) head = "No answer from Anthropic's API";
    else if (*r.status == 429) head = "Rate limited";
    else if (*r.status == 529) head = "Anthropic's API is overloaded";
    else head = "Anthropic's API answered " + std::to_string(*r.status);
    std::string line = head + " · trying again";
    if (r.delayMs >= 1500) line += " in " + std::to_string(std::lround(r.delayMs / 1000.0)) + " s";
    if (r.of >= 1) line += " (" + std::to_string(r.attempt) + " of " + std::to_string(r.of) + ")";
    return line;
}

}  // namespace pevra
