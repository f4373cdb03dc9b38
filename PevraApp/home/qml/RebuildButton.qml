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

    // One row of the menu: its words, a checkmark while `checked`, greyed while not `available`.
    component Choice: Item {
        id: choice
        property string text
        property bool checked: false
        property bool available: true
        signal triggered()
        implicitWidth: Math.max(200, words.implicitWidth + 32)
        implicitHeight: 26
        Rectangle {
            anchors.fill: parent
            radius: 5
            color: choiceArea.containsMouse && choice.available ? Theme.fillHover : "transparent"
        }
        Symbol {
            x: 6; width: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "checkmark"
            opacity: choice.checked ? 1 : 0
            font.pixelSize: 10
            color: Theme.text
        }
        Text {
            id: words
            x: 24
            width: parent.width - x - 8
            anchors.verticalCenter: parent.verticalCenter
            text: choice.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: choice.available ? Theme.text : Theme.text3
        }
        MouseArea {
            id: choiceArea
            anchors.fill: parent
            enabled: choice.available
            hoverEnabled: true
            onClicked: choice.triggered()
        }
    }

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
        onClicked: menu.opened ? menu.close() : menu.open()
        contentItem: Item {
            Symbol {
                anchors.centerIn: parent
                name: "chevron.down"
                font.pixelSize: 9
                font.weight: Font.DemiBold
                color: Theme.text2
            }
        }
        // The kit's popover under the button (above it where there is no room below).
        PopoverPanel {
            id: menu
            objectName: "rebuildMenu"
            edge: Qt.BottomEdge
            gap: 2
            contentItem: Column {
                id: choices
                spacing: 2
                // As wide as the longest choice, so none is cut.
                width: Math.max(other.implicitWidth, always.implicitWidth)
                Choice {
                    id: other
                    width: choices.width
                    objectName: "rebuildOther"
                    text: control.otherTitle
                    onTriggered: { menu.close(); control.rebuildOther() }
                }
                Rectangle { x: 8; width: parent.width - 16; height: 1; color: Theme.line }
                Choice {
                    id: always
                    width: choices.width
                    objectName: "alwaysReturn"
                    text: "Always Return to the Screen"
                    available: root.runner !== null
                    checked: root.runner ? root.runner.setup.returnToScreen : false
                    onTriggered: {
                        menu.close()
                        if (root.runner) root.runner.setup.returnToScreen = !root.runner.setup.returnToScreen
                    }
                }
            }
        }
    }
}
