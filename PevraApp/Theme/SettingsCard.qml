import QtQuick
import Pevra.Theme

// A grouped list of settings rows on Theme.bg, rounded 10, with a hairline outline.
Rectangle {
    id: root
    default property alias rows: column.data
    color: Theme.bg
    radius: 10
    border.width: 1
    border.color: Theme.hairline
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    clip: true
    Column {
        id: column
        width: root.width
        spacing: 0
    }
}
