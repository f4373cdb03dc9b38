import QtQuick
import QtQuick.Controls
import Pevra.Theme

// One changed file: tick for the next commit, name and folder, counts (discard button on hover).
Item {
    id: row
    property var file: ({})
    signal select()
    signal toggle()
    signal discard()

    width: parent ? parent.width : 234
    implicitHeight: 42
    readonly property bool hover: area.containsMouse

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: file.selected ? Theme.raised
             : row.hover ? Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.5) : "transparent"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.select()
        ToolTip.visible: containsMouse && !tick.containsMouse
        ToolTip.delay: 600
        ToolTip.text: row.file.path || ""
    }
    Row {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8
        ReviewSymbol {
            objectName: "fileTick"
            width: 16; height: 16
            anchors.verticalCenter: parent.verticalCenter
            name: row.file.included ? "checkmark.square.fill" : "square"
            size: 12
            color: row.file.included ? Theme.git : Theme.text3
            Accessible.name: "Include in the next commit"
            Accessible.description: row.file.included ? "included" : "left out"
            MouseArea {
                id: tick
                anchors.fill: parent
                hoverEnabled: true
                onClicked: row.toggle()
                ToolTip.visible: containsMouse
                ToolTip.delay: 600
                ToolTip.text: row.file.included ? "Leave this file out of the next commit" : "Include this file in the next commit"
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 16 - 8 - 8 - trailing.width
            spacing: 1
            Text {
                width: parent.width
                text: row.file.name || ""
                font.pointSize: 12.5 * 0.75
                font.weight: row.file.selected ? Font.Medium : Font.Normal
                color: !row.file.included ? Theme.text3 : row.file.selected ? Theme.text : Theme.text2
                elide: Text.ElideMiddle
            }
            Text {
                width: parent.width
                height: 14
                text: row.file.folder || ""
                font.pointSize: 11 * 0.75
                color: Theme.text3
                elide: Text.ElideMiddle
            }
        }
        Item {
            id: trailing
            width: Math.max(counts.implicitWidth, 20)
            height: parent.height
            Row {
                id: counts
                visible: !row.hover
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                spacing: 4
                MorphText { objectName: "addedCount"; text: "+" + (row.file.added || 0); font: Theme.monoSmall; color: Theme.add }
                MorphText { objectName: "removedCount"; text: "\u2212" + (row.file.removed || 0); font: Theme.monoSmall; color: Theme.del }
            }
            PressScaleButton {
                visible: row.hover
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                width: 20; height: 20
                contentItem: ReviewSymbol { name: "arrow.uturn.backward"; size: 10; color: Theme.text3 }
                onClicked: row.discard()
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Discard all changes to this file"
            }
        }
    }
}
