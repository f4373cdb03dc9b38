import QtQuick
import QtQuick.Controls
import Pevra.Theme

// "Ask Pevra": what should change in this hunk; Return or Send hands the trimmed note on.
Popup {
    focus: true  // Escape reaches it only with the keyboard
    id: pop
    objectName: "notePopover"
    signal sent(string note)
    // The note outlives a close without sending; only a send empties it.
    property alias note: field.text
    width: 340
    padding: 14
    margins: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle { color: Theme.panel; radius: 10; border.color: Theme.line }
    function send() {
        var trimmed = field.text.trim()
        if (trimmed.length === 0) return
        close()
        field.text = ""
        sent(trimmed)
    }
    contentItem: Column {
        spacing: 8
        Text { text: "What should change here?"; font.pointSize: 12.5 * 0.75; font.weight: Font.Medium; color: Theme.text }
        Rectangle {
            width: parent.width
            height: Math.min(Math.max(field.implicitHeight, 2 * 18), 5 * 18) + 16
            radius: 8
            color: Theme.bg
            TextArea {
                placeholderTextColor: Theme.text3
                id: field
                objectName: "noteField"
                anchors.fill: parent
                anchors.margins: 8
                padding: 0
                background: null
                wrapMode: TextEdit.Wrap
                placeholderText: "e.g. keep the old spacing, only change the colour"
                font.pointSize: 13 * 0.75
                color: Theme.text
                Keys.onReturnPressed: pop.send()
            }
        }
        Item {
            width: parent.width
            height: sendButton.implicitHeight
            InkButton {
                id: sendButton
                anchors.right: parent.right
                text: "Send"
                enabled: field.text.replace(/^[ \t]+|[ \t]+$/g, "").length > 0
                onClicked: pop.send()
            }
        }
    }
}
