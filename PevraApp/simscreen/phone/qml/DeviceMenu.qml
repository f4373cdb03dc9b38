import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone

// The "More" button and its menu of device actions: one panel of the kit, made once, its rows the
// model's entries of one level at a time (a submenu is gone into, and left by its first row).
Item {
    id: root
    property var runner: null
    property var task: null
    /// The task's card is the one in front: only then do the menu's keys act.
    property bool front: true
    // Paths of the task's changed files, when the task screen gives them.
    readonly property alias model: menuModel
    implicitWidth: 34
    implicitHeight: 30

    DeviceMenuModel { id: menuModel; runner: root.runner; task: root.task }
    DeviceMenuRows { id: rows; menu: menuModel; onChosen: panel.close() }

    // The keys shown beside the entries do what the entries do, while the window has the keyboard
    // and this task is on the screen, the menu open or not. Made once: the keys never change.
    Instantiator {
        model: menuModel.shortcuts
        delegate: Shortcut {
            required property var modelData
            sequence: modelData.key
            context: Qt.WindowShortcut
            enabled: root.front && root.visible && !!root.runner
            onActivated: {
                menuModel.trigger(modelData.path)
                panel.close()
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: area.containsMouse ? Theme.fillHover : "transparent"
        Symbol { anchors.centerIn: parent; name: "ellipsis"; font.pixelSize: 13; color: Theme.text2 }
        MouseArea { id: area; objectName: "moreButton"; anchors.fill: parent; hoverEnabled: true; onClicked: panel.opened ? panel.close() : panel.open() }
        // Not over its own open menu.
        ToolTip.visible: area.containsMouse && !panel.opened
        ToolTip.text: "More"
        Accessible.name: "More phone actions"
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
        visible: !!root.runner && root.runner.previews.previewsPickerShown
        onClosed: if (root.runner) root.runner.previews.previewsPickerShown = false
        contentItem: PreviewsPicker { id: picker; runner: root.runner; task: root.task }
    }
    PopoverPanel {
        id: panel
        objectName: "deviceMenu"
        alignRight: true
        onAboutToShow: rows.toTop()
        contentItem: ListView {
            id: list
            objectName: "deviceMenuRows"
            implicitWidth: 290
            implicitHeight: contentHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            model: rows
            delegate: Item {
                id: row
                required property int index
                required property string kind
                required property string title
                required property string shortcut
                required property bool available
                required property bool checked
                readonly property bool plain: kind === "header" || kind === "divider"
                width: ListView.view.width
                height: kind === "divider" ? 9 : kind === "header" ? 20 : 22
                Rectangle {
                    visible: row.kind === "divider"
                    x: 8; width: parent.width - 16; height: 1
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.line
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    visible: !row.plain
                    color: rowArea.containsMouse && row.available ? Theme.fillHover : "transparent"
                }
                Symbol {
                    id: mark
                    x: 6; width: 14
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.kind === "toggle" || row.kind === "back"
                    name: row.kind === "back" ? "chevron.left" : "checkmark"
                    opacity: row.kind === "back" || row.checked ? 1 : 0
                    font.pixelSize: 10
                    color: Theme.text
                }
                Text {
                    id: words
                    visible: row.kind !== "divider"
                    x: row.kind === "header" ? 8 : 24
                    width: parent.width - x - (keys.visible ? keys.implicitWidth + 14 : 0) - (more.visible ? 22 : 8)
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: row.kind === "header" ? 11 : 13
                    font.weight: row.kind === "header" || row.kind === "back" ? Font.Medium : Font.Normal
                    color: row.kind === "header" || !row.available ? Theme.text3 : Theme.text
                }
                Text {
                    id: keys
                    visible: row.shortcut !== ""
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.shortcut
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.text3
                }
                Symbol {
                    id: more
                    visible: row.kind === "submenu"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"
                    font.pixelSize: 10
                    color: Theme.text3
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    visible: !row.plain
                    enabled: row.available
                    hoverEnabled: true
                    onClicked: rows.activate(row.index)
                }
            }
        }
    }
}
