import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The checkout's scheme with a popover to pick another; light in the header, dark on the card.
Item {
    id: root
    property var runner: null
    property var pick: function(name) {}
    property bool light: true
    property bool open: false
    readonly property var schemes: runner ? runner.setup.schemes : []
    readonly property string current: runner ? runner.setup.scheme : ""
    implicitWidth: schemes.length >= 2 ? button.implicitWidth : (light ? 0 : plain.implicitWidth)
    implicitHeight: schemes.length >= 2 ? button.implicitHeight : (light ? 0 : plain.implicitHeight)
    visible: schemes.length >= 2 || !light

    Text {
        id: plain
        visible: root.schemes.length < 2 && !root.light
        text: root.current !== "" ? root.current : "the app"
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Qt.rgba(1, 1, 1, 0.85)
    }
    Rectangle {
        id: button
        visible: root.schemes.length >= 2
        implicitWidth: row.implicitWidth + 20
        implicitHeight: row.implicitHeight + (root.light ? 12 : 10)
        radius: root.light ? 8 : 14
        color: root.light ? (root.open ? Theme.fillHover : "transparent") : Qt.rgba(1, 1, 1, 0.12)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            Symbol { name: "target"; visible: root.light; color: Theme.text2; font.pixelSize: 11 }
            Text {
                text: root.current !== "" ? root.current : "Choose a scheme"
                textFormat: Text.PlainText
                font.pixelSize: root.light ? 13 : 12
                font.weight: Font.Medium
                color: root.light ? Theme.text : "white"
            }
            Symbol { name: "chevron.up.chevron.down"; color: root.light ? Theme.text3 : "white"; font.pixelSize: 8 }
        }
        MouseArea { anchors.fill: parent; onClicked: root.open = !root.open }
    }
    PopoverPanel {
        objectName: "schemePopover"
        visible: root.open
        onClosed: root.open = false
        contentItem: Column {
            spacing: 2
            Text { text: "Scheme"; font.pixelSize: 11; font.weight: Font.Medium; color: Theme.text3; leftPadding: 10 }
            Repeater {
                model: root.schemes
                delegate: Rectangle {
                    required property string modelData
                    width: 248; height: 26
                    color: rowArea.containsMouse ? Theme.fillHover : "transparent"
                    radius: 6
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 8; spacing: 8
                        Symbol { name: "checkmark"; width: 12; opacity: modelData === root.current ? 1 : 0; color: Theme.text }
                        Text { text: modelData; textFormat: Text.PlainText; font.pixelSize: 13; color: Theme.text }
                    }
                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: { root.pick(modelData); root.open = false }
                    }
                }
            }
        }
    }
}
