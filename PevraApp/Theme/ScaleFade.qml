import QtQuick
import Pevra.Theme

// Wraps what comes and goes: it fades together with a scale from `from` about its centre, on the
// quick motion, and is not drawn once faded out. Made while `shown`, it comes in the same way.
Item {
    id: root
    property bool shown: true
    property real from: 0.85
    // False until made, so that something made shown still comes in.
    property bool made: false
    readonly property bool on: shown && made
    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
    opacity: on ? 1 : 0
    scale: on ? 1 : from
    visible: opacity > 0
    Behavior on opacity { enabled: !Motion.instant; NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing } }
    Behavior on scale { enabled: !Motion.instant; NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing } }
    Component.onCompleted: made = true
}
