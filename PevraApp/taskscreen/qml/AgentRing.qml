import QtQuick
import QtQuick.Shapes
import Pevra.Theme
import Pevra.TaskStatus

// A glowing band with a turning light along the phone's rounded outline while the agent drives
// the app. It takes no clicks, so the phone screen beneath gets them.
Item {
    id: ring
    property real cornerRadius: 40
    property bool on: false
    property color tint: Theme.review
    // What the ring last applied, and how often its light started (for tests).
    property bool applied: false
    property bool spinning: false
    property bool steady: false
    property int starts: 0
    property real angle: 360
    readonly property var geo: shape.geometry(width, height, cornerRadius)
    enabled: false
    opacity: 0

    RingShape { id: shape }

    function apply() {
        if (on === applied) return
        applied = on
        fade.stop()
        fade.from = opacity
        fade.to = on ? 1 : 0
        fade.start()
        if (on) {
            if (spinning || steady) return  // switched on again before the fade-out ended
            if (Motion.reduceMotion) {
                steady = true
            } else {
                spinning = true
                starts += 1
            }
        } else {
            settle.restart()
        }
    }
    onOnChanged: apply()
    Component.onCompleted: apply()

    NumberAnimation { id: fade; target: ring; property: "opacity"; duration: 350; easing.type: Easing.InOutQuad }
    // After the fade-out: the light stops unless the ring is on again by then.
    Timer {
        id: settle
        interval: 350
        onTriggered: if (!ring.applied) { ring.spinning = false; ring.steady = false }
    }
    NumberAnimation on angle { from: 360; to: 0; duration: 2200; loops: Animation.Infinite; running: ring.spinning }

    // The glow: translucent strokes stacked around the outline, breathing unless motion is reduced.
    Item {
        id: glow
        anchors.fill: parent
        property real breath: ring.steady ? 0.8 : 0.5
        SequentialAnimation on breath {
            running: ring.spinning
            loops: Animation.Infinite
            NumberAnimation { from: 0.4; to: 1; duration: 1400; easing.type: Easing.InOutQuad }
            NumberAnimation { from: 1; to: 0.4; duration: 1400; easing.type: Easing.InOutQuad }
        }
        Repeater {
            model: [10, 6, 3]
            delegate: Rectangle {
                required property real modelData
                anchors.fill: parent
                anchors.margins: -modelData
                radius: ring.geo.radius + modelData
                color: "transparent"
                border.width: 2 * modelData
                border.color: Qt.rgba(ring.tint.r, ring.tint.g, ring.tint.b, 0.07 * glow.breath)
            }
        }
    }

    // The band: two rounded rectangles filled odd-even, so only the 3 pt between them is painted.
    Shape {
        id: band
        objectName: "ringBand"
        anchors.fill: parent
        readonly property real r: ring.geo.radius
        readonly property real ix: ring.geo.innerX
        readonly property real iy: ring.geo.innerY
        readonly property real iw: ring.geo.innerWidth
        readonly property real ih: ring.geo.innerHeight
        readonly property real ir: ring.geo.innerRadius
        ShapePath {
            fillRule: ShapePath.OddEvenFill
            strokeWidth: -1
            strokeColor: "transparent"
            fillGradient: ConicalGradient {
                centerX: ring.width / 2
                centerY: ring.height / 2
                angle: ring.angle
                GradientStop { position: 0.0; color: Qt.rgba(ring.tint.r, ring.tint.g, ring.tint.b, 0.1) }
                GradientStop { position: 0.25; color: Qt.rgba(ring.tint.r, ring.tint.g, ring.tint.b, 1) }
                GradientStop { position: 0.5; color: Qt.rgba(ring.tint.r, ring.tint.g, ring.tint.b, 0.1) }
                GradientStop { position: 0.75; color: Qt.rgba(ring.tint.r, ring.tint.g, ring.tint.b, 0.1) }
                GradientStop { position: 1.0; color: Qt.rgba(ring.tint.r, ring.tint.g, ring.tint.b, 0.1) }
            }
            // Outer outline.
            startX: band.r; startY: 0
            PathLine { x: ring.width - band.r; y: 0 }
            PathArc { x: ring.width; y: band.r; radiusX: band.r; radiusY: band.r }
            PathLine { x: ring.width; y: ring.height - band.r }
            PathArc { x: ring.width - band.r; y: ring.height; radiusX: band.r; radiusY: band.r }
            PathLine { x: band.r; y: ring.height }
            PathArc { x: 0; y: ring.height - band.r; radiusX: band.r; radiusY: band.r }
            PathLine { x: 0; y: band.r }
            PathArc { x: band.r; y: 0; radiusX: band.r; radiusY: band.r }
            // Inner outline, 3 pt in.
            PathMove { x: band.ix + band.ir; y: band.iy }
            PathLine { x: band.ix + band.iw - band.ir; y: band.iy }
            PathArc { x: band.ix + band.iw; y: band.iy + band.ir; radiusX: band.ir; radiusY: band.ir }
            PathLine { x: band.ix + band.iw; y: band.iy + band.ih - band.ir }
            PathArc { x: band.ix + band.iw - band.ir; y: band.iy + band.ih; radiusX: band.ir; radiusY: band.ir }
            PathLine { x: band.ix + band.ir; y: band.iy + band.ih }
            PathArc { x: band.ix; y: band.iy + band.ih - band.ir; radiusX: band.ir; radiusY: band.ir }
            PathLine { x: band.ix; y: band.iy + band.ir }
            PathArc { x: band.ix + band.ir; y: band.iy; radiusX: band.ir; radiusY: band.ir }
        }
    }
}
