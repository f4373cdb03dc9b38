import QtQuick

// A blurred shadow drawn without shaders: a few widening rounded rectangles whose opacities
// add up to `strength` under the shape.
Item {
    id: root
    property real cornerRadius: 8
    property real blur: 4
    property real offsetX: 0
    property real offsetY: 0
    property real strength: 0.1
    readonly property int steps: Math.max(1, Math.min(6, Math.round(blur / 2)))

    Repeater {
        model: root.steps
        Rectangle {
            readonly property real grow: root.blur * (index + 1) / root.steps
            x: root.offsetX - grow / 2
            y: root.offsetY - grow / 2
            width: root.width + grow
            height: root.height + grow
            radius: root.cornerRadius + grow / 2
            color: Qt.rgba(0, 0, 0, root.strength / root.steps)
        }
    }
}
