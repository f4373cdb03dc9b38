/*
 * Serves the chat's message vector to a list view one field at a time. A view asks rowCount() for
 * the size, then data() with a role, and roleNames() gives the names under which delegates read
 * those roles. The vector is held by reference and read live, so each change to it must sit
 * between the matching begin and end calls.
 */
#include "chat/ChatMessagesModel.h"


namespace pevra {

int ChatMessagesModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(messages_.size());
}

QVariant ChatMessagesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= messages_.size()) return {};
    const auto& m = messages_[size_t(index.row())];
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    switch (role) {
    case IdRole: return q(m.id);
    case KindRole: return q(ChatMessage::rawValue(m.kind));
    case TextRole: return q(m.text);
    // Only a missing value falls back to the full text; an empty one is shown as empty.
    case ShownRole: return q(m.shown.value_or(m.text));
    case ToolNameRole: return q(m.toolName);
    case ToolInputRole: return q(m.toolInput);
    case ToolResultRole: return q(m.toolResult);
    case ToolErrorRole: return m.toolError;
    case ImageCountRole: return qlonglong(m.imageCount);
    case StreamingRole: return m.streaming;
    case HasRetryRole: return m.retry.has_value();
    case AttachmentsRole: {
        QVariantList list;
        for (const auto& a : m.attachments) list.push_back(attachmentMap(a));
        return list;
    }
    default: return {};
    }
}

QVariantMap ChatMessagesModel::attachmentMap(const ChatAttached& a) {
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    return {{"kind", q(a.kind)}, {"title", q(a.title)}, {"subtitle", q(a.subtitle)}, {"number", qlonglong(a.number)},
            {"path", q(a.path)}};
}

QHash<int, QByteArray> ChatMessagesModel::roleNames() const {
    // A role left out here cannot be read by name in QML, even if data() answers it.
    return {{IdRole, "id"}, {KindRole, "kind"}, {TextRole, "text"}, {ShownRole, "shown"}, {ToolNameRole, "toolName"},
            {ToolInputRole, "toolInput"}, {ToolResultRole, "toolResult"}, {ToolErrorRole, "toolError"},
            {ImageCountRole, "imageCount"}, {StreamingRole, "streaming"}, {AttachmentsRole, "attachments"},
            {HasRetryRole, "hasRetry"}};
}

}  // namespace pevra
