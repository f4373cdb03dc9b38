import QtQuick
import Pevra.Theme

// A short run-state label in a capsule, led by a pulsing dot while something happens.
Rectangle {
    id: root
    property string label
    property bool dark: true
    property bool active: false
    implicitWidth: row.implicitWidth + 18
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: dark ? Qt.rgba(1, 1, 1, 0.12) : Theme.raised
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        PulseDot { visible: root.active; anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: "chipLabel"
            text: root.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: root.dark ? "white" : Theme.text
        }
    }
}
