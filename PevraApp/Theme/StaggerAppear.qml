import QtQuick
import Pevra.Theme

// Wraps a list row so it fades and rises into place once, when its list first shows: rows
// admitted by AppearLedger start transparent, at 97% and 6 px low, and animate in after
// min(index, 24) x 0.02 s. Rows not admitted draw in place at once.
Item {
    id: root
    property string group
    property string rowId
    property int index: 0
    default property alias content: holder.data
    property bool shown: true
    // False until the row's first state is set, so that setting it does not animate.
    property bool started: false

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    readonly property int duration: Motion.reduceMotion ? 150 : Motion.softDuration
    readonly property var easing: Motion.reduceMotion ? Motion.easeOut : Motion.softEasing

    Item {
        id: holder
        anchors.fill: parent
        opacity: root.shown ? 1 : 0
        scale: root.shown ? 1 : 0.97
        transform: Translate {
            y: root.shown ? 0 : 6
            Behavior on y { enabled: root.started && !Motion.instant; NumberAnimation { duration: root.duration; easing: root.easing } }
        }
        Behavior on opacity { enabled: root.started && !Motion.instant; NumberAnimation { duration: root.duration; easing: root.easing } }
        Behavior on scale { enabled: root.started && !Motion.instant; NumberAnimation { duration: root.duration; easing: root.easing } }
    }
    Timer {
        id: entrance
        interval: Motion.ms(Math.min(root.index, 24) * 0.02)
        onTriggered: root.shown = true
    }
    Component.onCompleted: {
        shown = !AppearLedger.admit(group, rowId)
        started = true
        if (!shown) entrance.start()
    }
}
