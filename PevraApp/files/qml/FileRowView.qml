import QtQuick
import Pevra.Theme

// One line of the tree: chevron, symbol, name; folders open and close, files open.
Rectangle {
    id: row
    signal activated()
    signal attach()
    height: 26
    radius: 6
    color: hover.hovered ? Theme.fillHover : "transparent"
    HoverHandler { id: hover }
    TapHandler { onTapped: row.activated() }
    Accessible.role: Accessible.Button
    Accessible.name: model.name + (model.isFolder ? (model.open ? ", folder, open" : ", folder") : "")
    Row {
        anchors { fill: parent; leftMargin: model.depth * 14 + 4; rightMargin: 6 }
        spacing: 5
        Symbol {
            width: 10; anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"; font.pixelSize: 8; font.weight: Font.DemiBold; color: Theme.text3
            opacity: model.isFolder ? 1 : 0
            rotation: model.open ? 90 : 0
        }
        Symbol {
            width: 15; anchors.verticalCenter: parent.verticalCenter
            name: model.icon; font.pixelSize: 11; color: model.isFolder ? Theme.text : Theme.text2
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: model.name; font.pointSize: 12.5 * 0.75; color: Theme.text2
            elide: Text.ElideMiddle
        }
    }
    Symbol {
        visible: hover.hovered && !model.isFolder
        anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
        width: 22; height: 22
        name: "plus.circle"; font.pixelSize: 12; color: Theme.text3
        MouseArea { anchors.fill: parent; onClicked: row.attach() }
    }
}
