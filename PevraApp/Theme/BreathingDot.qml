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
    // A dot nobody sees (its card or row hidden) stands still: its steps would repaint for nothing.
    readonly property bool moving: animating && visible && !Motion.reduceMotion && !Motion.instant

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

    // Stepped about twelve times a second, not on every frame: each step repaints the window, and a
    // dot breathing at the display's rate kept an idle app busy. A slow 12 px breath reads the same.
    property real phase: 0  // 0..1 over one breath
    readonly property real breath: (1 - Math.cos(2 * Math.PI * phase)) / 2  // 0 -> 1 -> 0, eased
    Timer {
        interval: 80
        repeat: true
        running: root.moving
        onTriggered: root.phase = (root.phase + interval / (root.pulse ? 1800 : 2600)) % 1
        onRunningChanged: if (!running) root.phase = 0
    }
    Binding { target: haloDisc; property: "scale"; value: 0.7 + 0.45 * root.breath; when: root.moving && root.halo }
    Binding {
        target: dotDisc
        property: "scale"
        value: root.pulse ? 0.85 + 0.4 * root.breath : 1.0 + 0.08 * root.breath
        when: root.moving
    }
    Binding { target: dotDisc; property: "opacity"; value: 0.55 + 0.45 * root.breath; when: root.moving && root.pulse }
}
