import QtQuick
import Pevra.Theme

// The agent's reply: its text (revealed while it streams) and a copy button under it while the
// pointer is over the reply, or for 1.4 s after copying.
Item {
    id: root
    property string text
    property bool streaming: false
    property bool copied: false
    signal copy()
    implicitHeight: body.implicitHeight + 22

    RevealText {
        id: body
        objectName: "replyText"
        width: Math.min(680, root.width)
        text: root.text
        streaming: root.streaming
    }
    HoverHandler { id: hover }
    Timer {
        id: copiedTimer
        interval: 1400
        onTriggered: root.copied = false
    }
    PressScaleButton {
        id: copyButton
        objectName: "copyReply"
        x: -5
        y: body.height + 1
        width: 24; height: 20
        visible: (hover.hovered || root.copied) && !root.streaming
        onClicked: {
            root.copy()
            root.copied = true
            copiedTimer.restart()
        }
        contentItem: Item {
            HoverFill { anchors.fill: parent; radius: 5 }
            Symbol {
                anchors.centerIn: parent
                name: root.copied ? "checkmark" : "doc.on.doc"
                font.pointSize: 10.5 * 0.75
                font.weight: Font.Medium
                color: root.copied ? Theme.working : Theme.text3
            }
        }
    }
}
