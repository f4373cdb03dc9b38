import QtQuick

// The agent's reply.
MessageGroupView {
    id: root
    required property string text
    required property bool streaming
    implicitHeight: reply.implicitHeight
    // The list keeps rows that scrolled away for the next ones: a reused reply starts over for
    // its new message.
    ListView.onReused: reply.reset()
    ReplyView {
        id: reply
        width: root.width
        text: root.text
        streaming: root.streaming
        onCopy: if (root.conversation) root.conversation.copyReply(root.index)
    }
}
