import QtQuick
import Pevra.Theme

// The kit's small progress spinner: eight short strokes around a centre, fading behind the one
// that leads, turning while `running`. Hidden when not running.
Item {
    id: root
    property bool running: true
    property color color: Theme.text3
    implicitWidth: 16
    implicitHeight: 16
    visible: running

    Item {
        id: wheel
        width: Math.min(root.width, root.height)
        height: width
        anchors.centerIn: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                x: (wheel.width - width) / 2
                y: 0
                width: Math.max(1.5, wheel.width / 9)
                height: wheel.height * 0.28
                radius: width / 2
                color: root.color
                opacity: 1 - index * 0.1
                transform: Rotation { origin.x: width / 2; origin.y: wheel.height / 2; angle: -index * 45 }
            }
        }
        RotationAnimator on rotation {
            running: root.running && root.visible && !Motion.instant
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
