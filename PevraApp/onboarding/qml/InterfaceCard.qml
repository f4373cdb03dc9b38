import QtQuick
import Pevra.Theme

// One interface choice of the new-project sheet.
PressScaleButton {
    id: card
    property string title
    property string detail
    property string symbol
    property bool selected: false
    hoverEnabled: true
    padH: 14
    padV: 14
    background: Rectangle {
        radius: 10
        color: card.selected ? Theme.raised : card.hovered ? Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.5) : Theme.bg
        border.width: 1
        border.color: card.selected ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.35) : Theme.hairline
        Behavior on color { enabled: !Motion.instant; ColorAnimation { duration: Motion.quickDuration } }
    }
    contentItem: Column {
        spacing: 8
        Item {
            width: parent.width
            height: 18
            Symbol { name: card.symbol; font.pixelSize: 15; font.weight: Font.Medium; color: card.selected ? Theme.text : Theme.text2 }
            Symbol {
                objectName: "mark"
                anchors.right: parent.right
                name: card.selected ? "checkmark.circle.fill" : "circle"
                font.pixelSize: 14
                color: card.selected ? Theme.text : Qt.rgba(Theme.text3.r, Theme.text3.g, Theme.text3.b, 0.5)
            }
        }
        Text { text: card.title; font.pixelSize: 14; font.weight: Font.Medium; color: Theme.text }
        Text { width: parent.width; text: card.detail; wrapMode: Text.WordWrap; font.pixelSize: 12; color: Theme.text3 }
    }
}
