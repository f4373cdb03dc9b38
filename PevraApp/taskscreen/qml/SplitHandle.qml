import QtQuick
import Pevra.Theme

// A 9 px handle with a 1 px line; each drag step reports the movement since the previous one.
Item {
    id: handle
    signal drag(real dx)
    width: 9
    readonly property bool hover: area.containsMouse || area.pressed
    Rectangle {
        objectName: "splitLine"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 1
        height: parent.height
        color: handle.hover ? Theme.line : Theme.lineSoft
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.SplitHCursor
        property real lastX: 0
        onPressed: (mouse) => lastX = mapToItem(null, mouse.x, 0).x
        onPositionChanged: (mouse) => {
            if (!pressed) return  // a hover, not a drag
            const x = mapToItem(null, mouse.x, 0).x
            handle.drag(x - lastX)
            lastX = x
        }
    }
}
