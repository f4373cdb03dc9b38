import QtQuick
import Pevra.Theme

// A task's dot: colour and breathing from its status ("idle", "working", "needsReview",
// "done") and whether its agent is live.
Item {
    id: root
    property string status: "idle"
    property bool live: false
    readonly property var look: { Theme.dark; return StatusDots.look(root.status, root.live) }
    implicitWidth: 12
    implicitHeight: 12
    BreathingDot {
        anchors.centerIn: parent
        color: root.look.color
        animating: root.look.animating
        halo: true
        dot: 6
        pulse: false
    }
}
