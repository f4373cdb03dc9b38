import QtQuick
import Pevra.Theme

// A sideways jolt whenever `trigger` changes: use as `transform: Shake { trigger: count }`.
// Offsets -3, 2, -2, 0 px, 0.075 s each. Still under Reduce Motion.
Translate {
    id: root
    property int trigger: 0
    property SequentialAnimation jolt: SequentialAnimation {
        NumberAnimation { target: root; property: "x"; to: -3; duration: 75; easing.type: Easing.InOutCubic }
        NumberAnimation { target: root; property: "x"; to: 2; duration: 75; easing.type: Easing.InOutCubic }
        NumberAnimation { target: root; property: "x"; to: -2; duration: 75; easing.type: Easing.InOutCubic }
        NumberAnimation { target: root; property: "x"; to: 0; duration: 75; easing.type: Easing.InOutCubic }
    }
    onTriggerChanged: {
        if (Motion.reduceMotion || Motion.instant) return
        x = 0
        jolt.restart()
    }
}
