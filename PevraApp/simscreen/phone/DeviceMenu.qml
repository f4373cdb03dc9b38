import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone

// The "More" button and its menu of device actions, built from the model's entry tree.
Item {
    id: root
    property var runner: null
    property var task: null
    // Paths of the task's changed files, when the task screen gives them.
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
    // The #Preview picker hangs on the button while the run says it is shown.
    Popup {
        focus: true  // Escape reaches it only with the keyboard
        id: previews
        objectName: "previewsPopover"
        // Placed from the picker's own size, so the placement never feeds back into it.
        y: -(picker.implicitHeight + 6)
        x: root.width - picker.width
        padding: 0
        visible: !!root.runner && root.runner.previewsPickerShown
        onClosed: if (root.runner) root.runner.previewsPickerShown = false
        contentItem: PreviewsPicker { id: picker; runner: root.runner; task: root.task }
    }
    Component { id: separatorComponent; MenuSeparator {} }
    Component {
        id: headerComponent
        MenuItem { property string title; text: title; enabled: false; font.pixelSize: 11 }
    }
    Component { id: submenuComponent; Menu {} }

    // Every made object has an owner, so the script engine never collects one still shown.
    function fill(target, entries) {
        for (const e of entries) {
            if (e.kind === "section") {
                target.addItem(headerComponent.createObject(root, {title: e.title}))
                fill(target, e.children)
            } else if (e.kind === "divider") {
                target.addItem(separatorComponent.createObject(root))
            } else if (e.kind === "submenu") {
                const sub = submenuComponent.createObject(root, {title: e.title})
                fill(sub, e.children)
                target.addMenu(sub)
            } else {
                target.addItem(itemComponent.createObject(root, {entry: e}))
            }
        }
    }

    Menu {
        id: menu
        objectName: "deviceMenu"
        // Built afresh each time it opens, so its labels follow the run.
        onAboutToShow: {
            // The menu removes and destroys what it was given; submenus go with their items.
            while (count > 0) removeItem(itemAt(0))
            root.fill(menu, menuModel.entries)
        }
    }
}
