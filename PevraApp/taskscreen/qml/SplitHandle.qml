import QtQuick
import Pevra.Theme

// A 9 px handle with a 1 px line; each drag step reports the movement since the previous one.
Item {
    id: handle
    signal drag(real dx)
    width: 9
    Rectangle { anchors.horizontalCenter: parent.horizontalCenter; width: 1; height: parent.height; color: Theme.hairline }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.SplitHCursor
        property real lastX: 0
        onPressed: (mouse) => lastX = mapToItem(null, mouse.x, 0).x
        onPositionChanged: (mouse) => {
            const x = mapToItem(null, mouse.x, 0).x
            handle.drag(x - lastX)
            lastX = x
        }
    }
}
