import QtQuick
import Pevra.Onboarding

// A project's icon tile at 72 points, rounded, with a hairline edge.
Item {
    id: preview
    property string name
    width: 72
    height: 72
    IconTile { objectName: "tile"; anchors.fill: parent; radius: 16; name: preview.name }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.08)
    }
}
