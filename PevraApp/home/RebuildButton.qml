import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window

// The rebuild bar's control for one task's run (`runner`, a ProjectVM): "Rebuild" follows the
// run's return-to-screen setting; the menu does the opposite once, or changes the setting.
Row {
    id: root
    objectName: "rebuildButton"
    property QtObject runner: null

    RebuildControl { id: control; runner: root.runner }

    InkButton {
        objectName: "rebuild"
        anchors.verticalCenter: parent.verticalCenter
        text: "Rebuild"
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: control.help
        onClicked: control.rebuild()
    }
    PressScaleButton {
        id: options
        objectName: "rebuildOptions"
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 26
        hoverEnabled: true
        Accessible.name: "Rebuild options"
        ToolTip.visible: hovered && !menu.visible
        ToolTip.delay: 600
        ToolTip.text: "Come back to this screen after the rebuild, or open on the first screen"
        onClicked: menu.visible ? menu.close() : menu.popup(options, 0, options.height)
        contentItem: Item {
            Symbol {
                anchors.centerIn: parent
                name: "chevron.down"
                font.pixelSize: 9
                font.weight: Font.DemiBold
                color: Theme.text2
            }
        }
        Menu {
            id: menu
            objectName: "rebuildMenu"
            MenuItem {
                objectName: "rebuildOther"
                text: control.otherTitle
                onTriggered: control.rebuildOther()
            }
            MenuSeparator {}
            MenuItem {
                objectName: "alwaysReturn"
                text: "Always Return to the Screen"
                checkable: true
                enabled: root.runner !== null
                checked: root.runner ? root.runner.returnToScreen : false
                onToggled: if (root.runner) root.runner.returnToScreen = checked
            }
        }
    }
}
