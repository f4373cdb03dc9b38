import QtQuick
import Pevra.Theme

// A section's title (left out when the page title already says it) and its wrapping note.
Column {
    property string title
    property string note
    width: parent ? parent.width : 560
    spacing: 3
    Text {
        visible: parent.title.length > 0
        text: parent.title
        font.pointSize: 13.5 * 0.75
        font.weight: Font.DemiBold
        color: Theme.text
    }
    Text {
        visible: parent.note.length > 0
        width: parent.width
        text: parent.note
        wrapMode: Text.WordWrap
        lineHeight: 1.1
        font.pointSize: 12 * 0.75
        color: Theme.text3
    }
}
