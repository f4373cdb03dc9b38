import QtQuick
import Pevra.Theme

// One row of a git card's menu: a title over an optional detail, a checkmark when current.
Item {
    id: row
    property string title
    property string detail
    property bool current: false
    signal select()

    width: parent ? parent.width : 300
    implicitHeight: column.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: area.containsMouse ? Theme.fillHover : "transparent"
    }
    Column {
        id: column
        anchors.left: parent.left
        anchors.right: mark.left
        anchors.leftMargin: 10
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            width: parent.width
            text: row.title
            color: Theme.text
            font.pointSize: 13 * 0.75
            font.weight: row.current ? Font.Medium : Font.Normal
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            visible: row.detail.length > 0
            text: row.detail
            color: Theme.text3
            font.pointSize: 11 * 0.75
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
    ReviewSymbol {
        id: mark
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        name: "checkmark"
        size: 10.5
        font.weight: Font.DemiBold
        color: Theme.text
        visible: row.current
        width: row.current ? 12 : 0
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.select()
    }
}
