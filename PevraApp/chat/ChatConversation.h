#pragma once
#include "chat/ChatMessage.h"
#include "chat/ChatPorts.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

class AppTimer;
class ChatMessagesModel;

/// What the conversation shows: its messages as list rows, the composer's text, and the agent's
/// streamed reply and thinking line, gathered and shown at most every `flushDelay` seconds so a
/// fast stream does not redraw the transcript per piece. GUI thread only.
class ChatConversation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* messageList READ messageList CONSTANT)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
    Q_PROPERTY(QString input READ inputQ WRITE setInputQ NOTIFY inputChanged)
    Q_PROPERTY(QString thought READ thoughtQ NOTIFY thoughtChanged)

public:
    using Message = ChatMessage;
    static constexpr double flushDelay = 0.1;

    explicit ChatConversation(QObject* parent = nullptr);
    ~ChatConversation() override;

    const std::vector<Message>& messages() const { return messages_; }
    /// A whole new list: the rows reset once (an equal list changes nothing).
    void setMessages(std::vector<Message> messages);
    void append(Message m);
    void edit(size_t row, const std::function<void(Message&)>& change);
    void remove(size_t row);
    /// Loaded messages go in front of those added meanwhile.
    void prepend(std::vector<Message> loaded);
    std::optional<std::string> lastUserText() const;
    QObject* messageList() const;
    int messageCount() const { return int(messages_.size()); }

    const std::string& input() const { return input_; }
    void setInput(std::string v);

    /// The agent's streamed pieces: reply text grows the streaming reply; thinking becomes the
    /// thinking line once a sentence of it is long enough.
    void streamText(const std::string& text);
    void streamThinking(const std::string& text);
    /// Shows what was gathered now (before any other event is applied).
    void flushStream();
    const std::string& thought() const { return thought_; }
    /// Ends the thinking line and forgets what was gathered of it.
    void clearThought();
    void setThought(std::string v);
    /// The thinking line while the API is retried.
    static std::string retryLine(const AgentChat::Retrying& r);

    QString inputQ() const { return QString::fromStdString(input_); }
    void setInputQ(const QString& v) { setInput(v.toStdString()); }
    QString thoughtQ() const { return QString::fromStdString(thought_); }

signals:
    void messagesChanged();
    void inputChanged();
    void thoughtChanged();

private:
    void scheduleFlush();

    std::vector<Message> messages_;
    ChatMessagesModel* list_;
    std::string input_;
    std::string thought_;
    std::string thoughtBuffer_;
    std::string pendingText_;
    std::string pendingThought_;
    bool flushScheduled_ = false;
    std::shared_ptr<AppTimer> flushTimer_;
};

}  // namespace pevra
