import QtQuick
import QtQuick.Controls
import Pevra.Theme

// One search hit: symbol, file name, and its folder relative to the browsed root.
Rectangle {
    id: row
    property string path
    property string root
    property bool selected: false
    property string icon: "doc.fill"
    signal open()
    signal attach()
    signal reveal()
    readonly property string name: path.substring(path.lastIndexOf("/") + 1)
    readonly property string folder: {
        const parent = path.substring(0, path.lastIndexOf("/"))
        return parent.length > root.length ? parent.substring(root.length + 1) : ""
    }
    height: 36
    radius: 6
    color: selected ? Theme.selected : (hover.hovered ? Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.6) : "transparent")
    HoverHandler { id: hover }
    TapHandler { onTapped: row.open() }
    TapHandler { acceptedButtons: Qt.RightButton; onTapped: menu.popup() }
    // Dragged out as the file's address, as a tree row is.
    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction
    Drag.mimeData: ({ "text/uri-list": "file://" + row.path })
    DragHandler { target: null; onActiveChanged: row.Drag.active = active }
    Menu {
        id: menu
        MenuItem { text: "Attach to message"; onTriggered: row.attach() }
        MenuItem { text: Platform.revealInFileManager; onTriggered: row.reveal() }
    }
    Row {
        anchors { fill: parent; leftMargin: 6; rightMargin: 6 }
        spacing: 7
        Symbol {
            width: 15; anchors.verticalCenter: parent.verticalCenter
            name: row.icon; font.pixelSize: 11; color: Theme.text2
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text { objectName: "resultName"; text: row.name; font.pointSize: 12.5 * 0.75; color: Theme.text; elide: Text.ElideRight }
            Text {
                visible: row.folder.length > 0
                text: row.folder; font.pixelSize: 11; color: Theme.text3
                elide: Text.ElideMiddle; width: row.width - 40
            }
        }
    }
}
