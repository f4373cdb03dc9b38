import QtQuick
import Pevra.SimScreen

// The task's live simulator screen: the framebuffer, turned for the orientation, with the island,
// the notch, the pick highlight and the numbered markers on the upright screen.
Item {
    id: root
    property var vm: null
    property string udid: ""
    property string orientation: "portrait"
    property real inset: 0
    property var highlight: null      // {rect: Qt.rect(...), color: ...} in device points
    property var markers: []          // [{rect, color}, ...]
    signal available(bool live)
    signal geometry(real aspect, real cornerFraction)

    readonly property alias view: fbView
    readonly property alias item: screen

    FramebufferView {
        id: fbView
        vm: root.vm
        udid: root.udid
        orientation: root.orientation
        inset: root.inset
        onAvailable: live => root.available(live)
    }
    Connections {
        target: fbView.shape
        function onGeometryChanged() { root.geometry(fbView.shape.aspect, fbView.shape.cornerFraction) }
    }

    function angleOf(o) {
        return o === "landscapeLeft" ? -90 : o === "landscapeRight" ? 90 : o === "portraitUpsideDown" ? 180 : 0
    }

    FramebufferItem {
        id: screen
        anchors.fill: parent
        view: fbView
        focus: true
        displayAngle: root.angleOf(root.orientation)
        Behavior on displayAngle { NumberAnimation { duration: 360; easing.type: Easing.InOutQuad } }
        Accessible.role: Accessible.Graphic
        Accessible.name: "Simulator screen" + (root.vm && root.vm.setup.deviceName ? ", " + root.vm.setup.deviceName : "")
        Accessible.description: "Click to tap. Typing goes to the app. Control-Tab moves on."

        // The upright screen's overlays, turned with it.
        Item {
            id: upright
            x: screen.portraitRect.x
            y: screen.portraitRect.y
            width: screen.portraitRect.width
            height: screen.portraitRect.height
            rotation: screen.displayAngle
            readonly property real s: screen.screenScale

            Rectangle {
                id: island
                readonly property rect f: fbView.shape.island
                visible: f.width > 0
                color: "black"
                x: f.x * upright.width; y: f.y * upright.height
                width: f.width * upright.width; height: f.height * upright.height
                radius: height / 2
                z: 1
            }
            Image {
                visible: fbView.shape.sensorBar !== ""
                source: fbView.shape.sensorBar !== "" ? "file://" + fbView.shape.sensorBar : ""
                width: upright.width
                height: implicitWidth > 0 ? upright.width * implicitHeight / implicitWidth : 0
                z: 1
            }
            Rectangle {
                // The first highlight shows where it is; a moved one springs there; a removed one fades
                // out where it was.
                id: pick
                objectName: "pickHighlight"
                readonly property bool wanted: root.highlight !== null && root.highlight !== undefined
                property rect box: Qt.rect(0, 0, 0, 0)
                property color tint: "transparent"
                property bool placed: false
                function follow() {
                    if (!wanted) {
                        placed = false
                        fadeOut.restart()
                        return
                    }
                    fadeOut.stop()
                    box = root.highlight.rect
                    tint = root.highlight.color
                    opacity = 1
                    placed = true
                }
                Connections { target: root; function onHighlightChanged() { pick.follow() } }
                Component.onCompleted: follow()
                NumberAnimation { id: fadeOut; target: pick; property: "opacity"; to: 0; duration: 180; easing.type: Easing.OutQuad }
                visible: opacity > 0
                opacity: 0
                z: 2
                x: box.x * upright.s
                y: box.y * upright.s
                width: box.width * upright.s
                height: box.height * upright.s
                radius: 3
                border.width: 1.5
                border.color: tint
                color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
                Behavior on x { enabled: pick.placed; SpringAnimation { spring: 3; damping: 0.4 } }
                Behavior on y { enabled: pick.placed; SpringAnimation { spring: 3; damping: 0.4 } }
                Behavior on width { enabled: pick.placed; SpringAnimation { spring: 3; damping: 0.4 } }
                Behavior on height { enabled: pick.placed; SpringAnimation { spring: 3; damping: 0.4 } }
            }
            Repeater {
                model: root.markers
                delegate: Item {
                    required property var modelData
                    required property int index
                    objectName: "marker" + (index + 1)
                    z: 3
                    x: modelData.rect.x * upright.s; y: modelData.rect.y * upright.s
                    width: modelData.rect.width * upright.s; height: modelData.rect.height * upright.s
                    readonly property real d: Math.max(15, Math.min(22, 38 * upright.s))
                    Rectangle {
                        anchors.fill: parent
                        radius: 3
                        border.width: 1.5
                        border.color: modelData.color
                        color: Qt.rgba(border.color.r, border.color.g, border.color.b, 0.08)
                    }
                    Rectangle {
                        objectName: "badge" + (index + 1)
                        z: 4
                        width: parent.d; height: parent.d; radius: parent.d / 2
                        x: 3 - parent.d / 2; y: 3 - parent.d / 2
                        color: modelData.color
                        border.color: Qt.rgba(1, 1, 1, 0.9); border.width: 1
                        Text {
                            anchors.centerIn: parent
                            text: index + 1
                            color: "white"
                            font.bold: true
                            font.pixelSize: 0.6 * parent.width
                        }
                    }
                }
            }
        }
    }
}
