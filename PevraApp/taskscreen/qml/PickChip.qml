import QtQuick
import Pevra.Theme

// A picked element's chip: its number badge and title, as it flies into the composer.
Rectangle {
    id: root
    property string title
    property int number: 1
    implicitWidth: chipRow.implicitWidth + 18
    implicitHeight: 38
    width: implicitWidth
    height: implicitHeight
    radius: 10
    color: Theme.bg
    border.width: 1
    border.color: Theme.hairline
    Row {
        id: chipRow
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        PickBadge { number: root.number; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: root.title
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.text
            width: Math.min(implicitWidth, 190)
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
