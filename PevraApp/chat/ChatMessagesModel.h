#pragma once
#include "chat/ChatMessage.h"

#include <QAbstractListModel>
#include <QVariantMap>

#include <vector>

namespace pevra {

/// The conversation's messages as list rows for the transcript view. The chat tells it each
/// append, edit and removal, so a row changes alone and the list is never reset mid-conversation
/// (only a whole new list, such as a load, resets it).
class ChatMessagesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, KindRole, TextRole, ShownRole, ToolNameRole, ToolInputRole, ToolResultRole,
        ToolErrorRole, ImageCountRole, StreamingRole, AttachmentsRole, HasRetryRole
    };
    explicit ChatMessagesModel(const std::vector<ChatMessage>& messages, QObject* parent = nullptr)
        : QAbstractListModel(parent), messages_(messages) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    /// An attachment as the views read it: kind, title, subtitle, number and path.
    static QVariantMap attachmentMap(const ChatAttached& attached);

    // Called by the chat around its changes.
    void beginAppend(int row) { beginInsertRows({}, row, row); }
    void endAppend() { endInsertRows(); }
    void beginPrepend(int count) { beginInsertRows({}, 0, count - 1); }
    void endPrepend() { endInsertRows(); }
    void beginRemove(int row) { beginRemoveRows({}, row, row); }
    void endRemove() { endRemoveRows(); }
    void rowChanged(int row) { emit dataChanged(index(row), index(row)); }
    void beginReplace() { beginResetModel(); }
    void endReplace() { endResetModel(); }

private:
    const std::vector<ChatMessage>& messages_;
};

}  // namespace pevra
