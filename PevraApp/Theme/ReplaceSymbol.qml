import QtQuick
import Pevra.Theme

// A symbol that trades its glyph in place: the old one shrinks and fades away, the new one grows
// back (under Reduce Motion they only fade). Set `wanted`; `name` is what shows.
Symbol {
    id: root
    property string wanted
    property bool made: false
    Component.onCompleted: { name = wanted; made = true }
    onWantedChanged: {
        if (!made) return
        if (Motion.instant) {
            swap.stop()
            name = wanted
            scale = 1
            opacity = 1
            return
        }
        swap.restart()
    }
    SequentialAnimation {
        id: swap
        ParallelAnimation {
            NumberAnimation { target: root; property: "scale"; to: Motion.reduceMotion ? 1 : 0.5; duration: Motion.quickDuration / 2; easing.type: Easing.InQuad }
            NumberAnimation { target: root; property: "opacity"; to: 0; duration: Motion.quickDuration / 2; easing.type: Easing.InQuad }
        }
        ScriptAction { script: root.name = root.wanted }
        ParallelAnimation {
            NumberAnimation { target: root; property: "scale"; to: 1; duration: Motion.quickDuration; easing: Motion.quickEasing }
            NumberAnimation { target: root; property: "opacity"; to: 1; duration: Motion.quickDuration / 2; easing.type: Easing.OutQuad }
        }
    }
}
