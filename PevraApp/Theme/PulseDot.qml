import QtQuick
import Pevra.Theme

// A small dot in the working colour that always pulses.
Item {
    implicitWidth: 6
    implicitHeight: 6
    BreathingDot {
        anchors.centerIn: parent
        color: Theme.working
        animating: true
        halo: false
        dot: 6
        pulse: true
    }
}
