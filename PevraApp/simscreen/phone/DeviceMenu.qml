import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone

// The "More" button and its menu of device actions, built from the model's entry tree.
Item {
    id: root
    property var runner: null
    property var task: null
    readonly property alias model: menuModel
    implicitWidth: 34
    implicitHeight: 30

    DeviceMenuModel { id: menuModel; runner: root.runner; task: root.task }

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: area.containsMouse ? Theme.fillHover : "transparent"
        Symbol { anchors.centerIn: parent; name: "ellipsis"; font.pixelSize: 13; color: Theme.text2 }
        MouseArea { id: area; objectName: "moreButton"; anchors.fill: parent; hoverEnabled: true; onClicked: menu.popup() }
        ToolTip.text: "More"
        Accessible.name: "More phone actions"
    }

    Component {
        id: itemComponent
        MenuItem {
            property var entry
            text: entry.title + (entry.shortcut ? "\t" + entry.shortcut : "")
            enabled: entry.enabled
            checkable: entry.kind === "toggle"
            checked: entry.checked
            onTriggered: menuModel.trigger(entry.path)
        }
    }
    Component { id: separatorComponent; MenuSeparator {} }
    Component {
        id: headerComponent
        MenuItem { property string title; text: title; enabled: false; font.pixelSize: 11 }
    }
    Component { id: submenuComponent; Menu {} }

    function fill(menuItem, entries) {
        for (const e of entries) {
            if (e.kind === "section") {
                menuItem.addItem(headerComponent.createObject(null, {title: e.title}))
                fill(menuItem, e.children)
            } else if (e.kind === "divider") {
                menuItem.addItem(separatorComponent.createObject(null))
            } else if (e.kind === "submenu") {
                const sub = submenuComponent.createObject(null, {title: e.title})
                fill(sub, e.children)
                menuItem.addMenu(sub)
            } else {
                menuItem.addItem(itemComponent.createObject(null, {entry: e}))
            }
        }
    }

    Menu {
        id: menu
        objectName: "deviceMenu"
        onAboutToShow: {
            while (count > 0) takeItem(0)
            while (menu.menuAt && menu.menuAt(0)) removeMenu(menu.menuAt(0))
            root.fill(menu, menuModel.entries)
        }
    }
}
