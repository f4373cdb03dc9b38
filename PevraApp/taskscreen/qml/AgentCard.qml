import QtQuick
import Pevra.Theme
import Pevra.Window

// The frame both agent cards share: the mascot beside a headline, a line, and the card's rows.
Rectangle {
    id: card
    property string headline
    property string line
    property bool thinking: false
    default property alias rows: rowsColumn.data
    implicitHeight: content.implicitHeight + 28
    radius: 12
    color: Theme.bg
    border.width: 1
    border.color: Theme.hairline

    Row {
        id: content
        x: 14
        y: 14
        width: card.width - 28
        spacing: 12
        MascotView {
            y: 2
            width: 30
            height: 0.82 * 30
            ink: Theme.ink
            paper: Theme.inkText
            mood: card.thinking ? 1 : 0   // thinking while the card's work runs, else ready
            animated: true
        }
        Column {
            id: rowsColumn
            width: content.width - 42
            spacing: 6
            Text {
                objectName: "cardHeadline"
                width: parent.width
                wrapMode: Text.Wrap
                text: card.headline
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Text {
                objectName: "cardLine"
                width: parent.width
                text: card.line
                textFormat: Text.PlainText
                visible: text !== ""
                font.pixelSize: 13
                color: Theme.text2
                lineHeight: 1.15
                wrapMode: Text.Wrap
            }
        }
    }
}
