import QtQuick
import Pevra.Theme

// A result chip: short text tinted with a Theme role colour on a faint capsule of it.
Rectangle {
    property string text
    property string tint: "text3"
    readonly property color ink: Theme[tint] !== undefined ? Theme[tint] : Theme.text3
    visible: text !== ""
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Qt.rgba(ink.r, ink.g, ink.b, 0.12)
    Text {
        id: label
        anchors.centerIn: parent
        text: parent.text
        color: parent.ink
        font.pixelSize: 11
        font.weight: Font.Medium
    }
}
