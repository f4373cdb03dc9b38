import QtQuick
import Pevra.Theme

// A short run-state label in a capsule, led by a pulsing dot while something happens. A new label
// fades in after the old one; the chip comes and goes with a fade from a slightly smaller size.
ScaleFade {
    id: root
    property string label
    property bool dark: true
    property bool active: false
    Rectangle {
        implicitWidth: row.implicitWidth + 18
        implicitHeight: row.implicitHeight + 8
        width: implicitWidth
        height: implicitHeight
        radius: height / 2
        color: root.dark ? Qt.rgba(1, 1, 1, 0.12) : Theme.raised
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            PulseDot { visible: root.active; anchors.verticalCenter: parent.verticalCenter }
            MorphText {
                objectName: "chipLabel"
                text: root.label
                font.pixelSize: 12
                font.weight: Font.Medium
                color: root.dark ? "white" : Theme.text
            }
        }
    }
}
