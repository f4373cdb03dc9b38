import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone

// The task's simulator with a popover to choose another, the scheme when there are several, and
// the simulator's own window.
Item {
    id: root
    property var task: null
    property var runner: null
    readonly property alias model: devices
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    DeviceListModel {
        id: devices
        task: root.task
        runner: root.runner
        Component.onCompleted: refresh()
    }


    Rectangle {
        id: button
        implicitWidth: row.implicitWidth + 19
        implicitHeight: row.implicitHeight + 12
        radius: 8
        color: area.containsMouse || devices.open ? Theme.fillHover : "transparent"
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 7
            Symbol { name: devices.deviceSymbol; font.pixelSize: 12; color: Theme.text2 }
            Text { objectName: "deviceName"; text: devices.device; textFormat: Text.PlainText; font.pixelSize: 13; font.weight: Font.Medium; color: Theme.text }
            Symbol { name: "chevron.up.chevron.down"; font.pixelSize: 8; color: Theme.text3 }
        }
        MouseArea { id: area; anchors.fill: parent; hoverEnabled: true; onClicked: devices.open = !devices.open }
    }

    PopoverPanel {
        objectName: "devicePopover"
        visible: devices.open
        onClosed: devices.open = false
        contentItem: Column {
            spacing: 2
            Repeater {
                model: devices.sections
                delegate: Column {
                    required property var modelData
                    required property int index
                    spacing: 2
                    Text { text: modelData.title; textFormat: Text.PlainText; font.pixelSize: 11; font.weight: Font.Medium; color: Theme.text3; leftPadding: 10; topPadding: index === 0 ? 6 : 12; bottomPadding: 4 }
                    Repeater {
                        model: modelData.rows
                        delegate: Rectangle {
                            required property var modelData
                            width: 260; height: modelData.kind === "device" ? 38 : 26; radius: 6
                            color: rowArea.containsMouse ? Theme.fillHover : "transparent"
                            Row {
                                x: 8; spacing: 9
                                anchors.verticalCenter: parent.verticalCenter
                                Symbol { width: 16; name: modelData.kind === "device" ? modelData.symbol : "checkmark"; opacity: modelData.kind === "device" || modelData.current ? 1 : 0; color: modelData.current ? Theme.text : Theme.text3 }
                                Column {
                                    Text { text: modelData.name; textFormat: Text.PlainText; font.pixelSize: 13; font.weight: modelData.current ? Font.Medium : Font.Normal; color: Theme.text }
                                    Text { visible: modelData.kind === "device"; text: modelData.detail || ""; textFormat: Text.PlainText; font.pixelSize: 11; color: Theme.text3 }
                                }
                            }
                            Rectangle {
                                id: dot
                                objectName: "bootedDot"
                                visible: !!modelData.booted
                                width: 6; height: 6; radius: 3
                                color: Theme.working
                                anchors.right: parent.right; anchors.rightMargin: 28; anchors.verticalCenter: parent.verticalCenter
                                Accessible.name: "booted"
                                ToolTip.visible: dotArea.containsMouse
                                ToolTip.text: "Booted"
                            }
                            Symbol {
                                objectName: "deviceCheck"
                                visible: modelData.kind === "device" && modelData.current
                                name: "checkmark"
                                font.pointSize: 10.5 * 0.75
                                font.weight: Font.DemiBold
                                color: Theme.text
                                anchors.right: parent.right; anchors.rightMargin: 8; anchors.verticalCenter: parent.verticalCenter
                            }
                            MouseArea {
                                id: rowArea
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: modelData.kind === "device" ? devices.chooseDevice(modelData.name) : devices.chooseScheme(modelData.name)
                            }
                            // Over the row's own area: the pointer on the dot says what it means;
                            // a click still chooses the row.
                            MouseArea {
                                id: dotArea
                                visible: dot.visible
                                anchors.centerIn: dot
                                width: 14; height: 14
                                hoverEnabled: true
                                acceptedButtons: Qt.NoButton
                            }
                        }
                    }
                }
            }
            Rectangle { width: 260; height: 1; color: Theme.line }
            Rectangle {
                width: 260; height: 32; color: openArea.containsMouse ? Theme.fillHover : "transparent"
                Row {
                    x: 12; spacing: 8; anchors.verticalCenter: parent.verticalCenter
                    Symbol { name: "macwindow"; font.pixelSize: 11; color: Theme.text3 }
                    Text { text: "Open in Simulator app"; font.pixelSize: 12; color: Theme.text2 }
                }
                MouseArea { id: openArea; anchors.fill: parent; hoverEnabled: true; onClicked: devices.openSimulatorApp() }
            }
        }
    }
}
