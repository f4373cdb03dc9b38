#pragma once
#include "chat/ChatMessage.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace pevra {

class ChatVM;
class Draft;
class ProjectVM;
class TaskVM;

/// A task's conversation as the pane lists it: runs of messages drawn as one group each (the tool
/// calls of a turn together, everything else alone), the older groups folded away in a long
/// conversation, which groups belong to the running turn, and the working row's words. A tool
/// message that joins the last group changes that row in place. GUI thread.
class ConversationModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int hidden READ hidden NOTIFY foldChanged)
    Q_PROPERTY(QString earlierText READ earlierText NOTIFY foldChanged)
    Q_PROPERTY(bool emptyState READ emptyState NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool writing READ writing NOTIFY stateChanged)
    Q_PROPERTY(bool agentDriving READ agentDriving NOTIFY stateChanged)
    Q_PROPERTY(QString workingText READ workingText NOTIFY stateChanged)
    Q_PROPERTY(bool needsSignIn READ needsSignIn NOTIFY stateChanged)
    Q_PROPERTY(QStringList examples READ examplesQ CONSTANT)

public:
    struct Group {
        std::string id;  // the first message's
        ChatMessage::Kind kind = ChatMessage::Kind::info;
        std::vector<ChatMessage> messages;
        bool operator==(const Group&) const = default;
    };
    enum Role {
        GroupIdRole = Qt::UserRole + 1,
        KindRole,
        TextRole,       // what the bubble or note shows
        BubbleRole,     // the person's text as rich text with its links
        StreamingRole,
        RetryRole,      // the error carries a prompt to send again
        AttachmentsRole,
        StepsRole,      // a tool group's calls
        LiveRole,
        CountRole,
        BubbleStyledRole,  // the bubble draws the same as styled text as it does as rich text
    };

    /// Folding: at 51 groups or more only the last 40 show until the person unfolds them.
    static constexpr int foldAt = 51;
    static constexpr int foldKeep = 40;
    static const std::vector<std::string>& examples();

    static std::vector<Group> grouped(const std::vector<ChatMessage>& messages);
    /// The person's text as rich text: escaped, line breaks kept, and links only for http,
    /// https and mailto.
    static QString bubbleHtml(const std::string& text);
    /// Whether a clicked link may open (http, https or mailto).
    Q_INVOKABLE static bool opensLink(const QString& url);
    /// Opens a clicked link of a bubble through the app's opener; other schemes open nothing.
    Q_INVOKABLE static bool openLink(const QString& url);

    explicit ConversationModel(TaskVM* task = nullptr, QObject* parent = nullptr);
    ConversationModel(ChatVM* chat, ProjectVM* run, TaskVM* task, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<Group>& shownGroups() const { return shown_; }
    int groupCount() const { return int(all_); }
    int hidden() const;
    QString earlierText() const;
    Q_INVOKABLE void showEarlier();
    bool emptyState() const;
    bool busy() const;
    bool writing() const;
    bool agentDriving() const;
    QString workingText() const;
    bool needsSignIn() const;
    QStringList examplesQ() const;

    /// Puts the reply's text, exactly, on the clipboard as plain text.
    Q_INVOKABLE void copyReply(int row);
    Q_INVOKABLE void retry(int row);
    Q_INVOKABLE void interrupt();
    /// An example prompt replaces the draft's text and focuses the composer.
    Q_INVOKABLE void pickExample(const QString& text);

signals:
    void foldChanged();
    void stateChanged();

private:
    void wire();
    void refresh();
    int lastUserRow() const;
    void emitLive(int oldLastUser, bool oldBusy);
    /// A bubble's HTML, kept for the last text asked: a bubble's row asks it twice (the HTML and
    /// whether styled text draws it), one role after the other.
    const QString& bubbleOf(const std::string& text) const;

    QPointer<TaskVM> task_;
    QPointer<ChatVM> chat_;
    QPointer<ProjectVM> run_;
    std::vector<Group> shown_;
    size_t all_ = 0;
    bool showEarlier_ = false;
    bool lastBusy_ = false;
    int lastUser_ = -1;
    mutable std::string bubbleText_;
    mutable QString bubbleHtml_;
    mutable bool bubbleKept_ = false;
};

}  // namespace pevra
