import QtQuick
import QtQuick.Controls
import Pevra.Theme

// One line of the tree: chevron, symbol, name; folders open and close, files open.
Rectangle {
    id: row
    signal activated()
    signal attach()
    signal action(string name)      // "newFile", "newFolder", "rename", "trash", "reveal", "copyPath"
    height: 26
    radius: 6
    color: hover.hovered ? Theme.fillHover : "transparent"
    // The row takes the keyboard on a click or Tab: Return and Space then do what a click does.
    activeFocusOnTab: true
    border.width: activeFocus ? 1 : 0
    border.color: Qt.rgba(Theme.text3.r, Theme.text3.g, Theme.text3.b, 0.6)
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space) return
        row.activated()
        event.accepted = true
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: { row.forceActiveFocus(); row.activated() } }
    TapHandler { acceptedButtons: Qt.RightButton; onTapped: menu.popup() }
    // Dragged out as the entry's file address.
    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction
    Drag.mimeData: ({ "text/uri-list": "file://" + model.path })
    DragHandler { target: null; onActiveChanged: if (active) row.Drag.active = true; else row.Drag.active = false }
    Menu {
        id: menu
        MenuItem { text: "Attach to message"; visible: !model.isFolder; height: visible ? implicitHeight : 0; onTriggered: row.attach() }
        MenuItem { text: "New File"; onTriggered: row.action("newFile") }
        MenuItem { text: "New Folder"; onTriggered: row.action("newFolder") }
        MenuSeparator {}
        MenuItem { text: "Rename\u2026"; onTriggered: row.action("rename") }
        MenuItem { text: "Move to Trash\u2026"; onTriggered: row.action("trash") }
        MenuSeparator {}
        MenuItem { text: Platform.revealInFileManager; onTriggered: row.action("reveal") }
        MenuItem { text: "Copy Path"; onTriggered: row.action("copyPath") }
    }
    Accessible.role: Accessible.Button
    Accessible.name: model.name + (model.isFolder ? (model.open ? ", folder, open" : ", folder") : "")
    Row {
        id: line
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
            objectName: "rowName"
            anchors.verticalCenter: parent.verticalCenter
            text: model.name; font.pointSize: 12.5 * 0.75; color: Theme.text2
            elide: Text.ElideMiddle
            // Clear of the attach button that shows under the pointer.
            width: Math.max(0, Math.min(implicitWidth, line.width - 10 - 15 - 2 * line.spacing - 24))
        }
    }
    PressScaleButton {
        objectName: "attachButton"
        visible: hover.hovered && !model.isFolder
        anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
        width: 22; height: 22
        contentItem: Symbol { name: "plus.circle"; font.pixelSize: 12; color: Theme.text3 }
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Attach to the message"
        Accessible.name: "Attach to the message"
        onClicked: row.attach()
    }
}
