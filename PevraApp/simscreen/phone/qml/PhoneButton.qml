import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The card's pill button: primary (white pill, black text) or secondary (translucent, white text).
Rectangle {
    id: root
    property string text
    property string symbol: ""
    property bool primary: true
    property bool enabled: true
    /// Said while the pointer rests on it (its key, where it has one).
    property string help: ""
    signal clicked()
    implicitWidth: row.implicitWidth + 36
    implicitHeight: row.implicitHeight + 16
    radius: height / 2
    opacity: enabled ? 1 : 0.45
    color: primary ? Qt.rgba(1, 1, 1, area.containsMouse || area.pressed ? 0.86 : 1)
                   : Qt.rgba(1, 1, 1, area.containsMouse || area.pressed ? 0.2 : 0.12)
    scale: area.pressed ? 0.96 : 1
    Behavior on scale { NumberAnimation { duration: Motion.quickDuration } }
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    ToolTip.visible: root.help !== "" && area.containsMouse
    ToolTip.text: root.help
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Symbol { name: root.symbol; visible: root.symbol !== ""; color: label.color; font.pixelSize: 12 }
        Text {
            id: label
            text: root.text
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: root.primary ? "black" : "white"
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        onClicked: root.clicked()
    }
}
