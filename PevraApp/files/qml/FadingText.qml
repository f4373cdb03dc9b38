import QtQuick
import Pevra.Theme

// One line cut at `maxWidth`: when it does not fit, its trailing edge fades out instead of
// ending in an ellipsis.
Item {
    id: root
    property alias text: line.text
    property alias font: line.font
    property alias color: line.color
    property real maxWidth: 200
    // What the line is drawn over; the fade blends into it (every renderer draws a gradient).
    property color background: Theme.panel
    readonly property real natural: line.implicitWidth
    readonly property bool overflows: maxWidth < natural
    implicitWidth: Math.min(natural, maxWidth)
    implicitHeight: line.implicitHeight
    width: implicitWidth
    height: implicitHeight
    clip: true

    Text {
        id: line
        anchors.verticalCenter: parent.verticalCenter
    }
    Rectangle {
        objectName: "textFade"
        visible: root.overflows
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: Math.min(26, root.width)
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(root.background.r, root.background.g, root.background.b, 0) }
            GradientStop { position: 1; color: root.background }
        }
    }
}
