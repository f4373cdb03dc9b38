import QtQuick
import Pevra.Theme

// One row of a popover menu: a title, an optional detail line under it, and a checkmark on the
// present choice. The whole row is the click area; it fills while hovered.
Item {
    id: row
    property string title
    property string detail
    property bool current: false
    signal select()

    implicitWidth: line.implicitWidth + 20
    implicitHeight: line.implicitHeight + 12

    HoverFill {
        anchors.fill: parent
        radius: 6
        pressed: false
    }
    Row {
        id: line
        x: 10; y: 6
        width: row.width - 20
        spacing: 9
        Column {
            id: words
            spacing: 1
            width: line.width - (check.visible ? check.width + line.spacing : 0) - 8
            Text {
                objectName: "menuRowTitle"
                width: parent.width
                text: row.title
                color: Theme.text
                font.pixelSize: 13
                font.weight: row.current ? Font.Medium : Font.Normal
                elide: Text.ElideRight
            }
            Text {
                objectName: "menuRowDetail"
                visible: row.detail.length > 0
                width: parent.width
                text: row.detail
                color: Theme.text3
                font.pixelSize: 11
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Item { width: 8; height: 1 }
        Symbol {
            id: check
            objectName: "menuRowCheck"
            visible: row.current
            name: "checkmark"
            color: Theme.text
            font.pointSize: 10.5 * 0.75
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.select()
    }
}
