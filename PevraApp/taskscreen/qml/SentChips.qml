import QtQuick
import Pevra.Theme

// The attachments of a sent message as wrapping chips: a numbered badge for a picked element,
// the file's name for a file or image.
Flow {
    id: root
    property var items: []
    spacing: 6
    Repeater {
        model: root.items
        Rectangle {
            objectName: "sentChip"
            height: 24
            width: chipRow.implicitWidth + 14
            radius: 7
            color: Theme.panel
            border.color: Theme.hairline
            Row {
                id: chipRow
                x: 7
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                PickBadge {
                    visible: modelData.kind === "element"
                    number: modelData.number
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: modelData.title
                    font.pointSize: 11.5 * 0.75
                    color: Theme.text2
                    width: Math.min(implicitWidth, 200)
                    elide: Text.ElideRight
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}
