import QtQuick
import Pevra.Theme

// The person's message: a bubble at the trailing edge with its attachments' chips over the text.
MessageGroupView {
    id: root
    required property string text
    required property string bubble
    required property bool bubbleStyled
    required property var attachments
    implicitHeight: bubbleBox.height
    Rectangle {
        id: bubbleBox
        objectName: "userBubble"
        anchors.right: parent.right
        width: Math.min(Math.max(content.naturalWidth, chips.item ? chips.item.naturalWidth : 0) + 28, Math.min(680, parent.width - 80))
        height: content.height + (chips.active ? chips.height + 8 : 0) + 20
        radius: 12
        color: Theme.raised
        // Most messages have no attachments: the chips are made only for those that do.
        Loader {
            id: chips
            x: 14; y: 10
            width: bubbleBox.width - 28
            active: root.attachments.length > 0
            source: "SentChips.qml"
            onLoaded: item.items = Qt.binding(() => root.attachments)
        }
        SelectableText {
            id: content
            objectName: "bubbleText"
            x: 14
            y: chips.active ? chips.y + chips.height + 8 : 10
            width: bubbleBox.width - 28
            visible: root.text.length > 0
            height: visible ? naturalHeight : 0
            // Always HTML: runs of spaces fold as they always have in a bubble. Most
            // bubbles draw the same as styled text, which is laid out once.
            plain: false
            styled: root.bubbleStyled
            measured: true
            content: root.bubble
            font.pointSize: 13.5 * 0.75
            color: Theme.text
            onLinkActivated: (link) => { if (root.conversation) root.conversation.openLink(link) }
            hover: bubbleHover
            HoverHandler {
                id: bubbleHover
                cursorShape: content.editor && content.editor.hoveredLink ? Qt.PointingHandCursor : Qt.IBeamCursor
            }
        }
    }
}
