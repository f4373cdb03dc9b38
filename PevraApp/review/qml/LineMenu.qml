import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The context menu of a changed line: its entries come from the hunk's selection.
KeyedMenu {
    id: menu
    objectName: "lineMenu"
    signal picked(string action)
    property var entries: []
    function show(items) {
        entries = items
        popup()
    }
    Instantiator {
        model: menu.entries
        delegate: MenuItem {
            text: modelData.title
            onTriggered: menu.picked(modelData.action)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
