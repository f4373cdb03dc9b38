import QtQuick
import Pevra.Theme

// A dot that breathes (slowly grows and shrinks, with a soft halo) while `animating`.
// The halo is a 12 px disc in the dot colour at alpha 0.22. With Reduce Motion (or the kit's
// instant switch) the dot and halo are drawn but stand still.
Item {
    id: root
    property color color: "transparent"
    property bool animating: false
    property bool halo: true
    property real dot: 6
    property bool pulse: false
    readonly property bool moving: animating && !Motion.reduceMotion && !Motion.instant

    implicitWidth: 12
    implicitHeight: 12

    Rectangle {
        id: haloDisc
        objectName: "halo"
        width: 12
        height: 12
        radius: 6
        anchors.centerIn: parent
        color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.22)
        visible: root.halo && root.animating
    }
    Rectangle {
        id: dotDisc
        objectName: "dot"
        width: root.dot
        height: root.dot
        radius: root.dot / 2
        anchors.centerIn: parent
        color: root.color
    }

    SequentialAnimation {
        running: root.moving && root.halo
        loops: Animation.Infinite
        onRunningChanged: if (!running) haloDisc.scale = 1
        NumberAnimation { target: haloDisc; property: "scale"; from: 0.7; to: 1.15; duration: 1300; easing.type: Easing.InOutQuad }
        NumberAnimation { target: haloDisc; property: "scale"; from: 1.15; to: 0.7; duration: 1300; easing.type: Easing.InOutQuad }
    }
    SequentialAnimation {
        running: root.moving
        loops: Animation.Infinite
        onRunningChanged: if (!running) dotDisc.scale = 1
        NumberAnimation { target: dotDisc; property: "scale"; from: root.pulse ? 0.85 : 1.0; to: root.pulse ? 1.25 : 1.08; duration: root.pulse ? 900 : 1300; easing.type: Easing.InOutQuad }
        NumberAnimation { target: dotDisc; property: "scale"; from: root.pulse ? 1.25 : 1.08; to: root.pulse ? 0.85 : 1.0; duration: root.pulse ? 900 : 1300; easing.type: Easing.InOutQuad }
    }
    SequentialAnimation {
        running: root.moving && root.pulse
        loops: Animation.Infinite
        onRunningChanged: if (!running) dotDisc.opacity = 1
        NumberAnimation { target: dotDisc; property: "opacity"; from: 0.55; to: 1; duration: 900; easing.type: Easing.InOutQuad }
        NumberAnimation { target: dotDisc; property: "opacity"; from: 1; to: 0.55; duration: 900; easing.type: Easing.InOutQuad }
    }
}
