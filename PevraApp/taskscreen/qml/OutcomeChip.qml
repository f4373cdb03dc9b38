import QtQuick
import Pevra.Theme

// A short outcome in a tinted capsule ("hot", "1.2 s").
Rectangle {
    id: root
    property string text
    property color tint: Theme.working
    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    Behavior on tint { enabled: !Motion.instant; ColorAnimation { duration: Motion.quickDuration } }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font: Theme.monoSmall
        color: root.tint
    }
}
