import QtQuick
import Pevra.Theme

// The agent's reply: its text (revealed while it streams) and a copy button under it while the
// pointer is over the reply, or for 1.4 s after copying. Drawn by the row itself, with no item
// between: a long conversation makes many replies.
MessageGroupView {
    id: root
    required property string text
    required property bool streaming
    property bool copied: false
    implicitHeight: body.implicitHeight + 22
    // The list keeps rows that scrolled away for the next ones: a reused reply starts over for
    // its new message.
    ListView.onReused: {
        copied = false
        body.reset()
    }

    RevealText {
        id: body
        objectName: "replyText"
        width: Math.min(680, root.width)
        text: root.text
        streaming: root.streaming
        hover: replyHover
    }
    // One for the reply: it shows the copy button and makes the texts selectable.
    HoverHandler { id: replyHover }
    // Made only while it can show: a long conversation has many replies and few under the pointer.
    // The button times its check itself, so a reply that is never copied makes no timer.
    Loader {
        x: -5
        y: body.height + 1
        width: 24; height: 20
        active: (replyHover.hovered || root.copied) && !root.streaming
        source: "CopyReplyButton.qml"
        onLoaded: {
            item.copied = Qt.binding(() => root.copied)
            item.clicked.connect(() => {
                if (root.conversation) root.conversation.copyReply(root.index)
                root.copied = true
            })
            item.checkEnded.connect(() => root.copied = false)
        }
    }
}
