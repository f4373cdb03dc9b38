import QtQuick
import Pevra.Theme

// The pill's translucent dark background, in place of the platform's ultra-thin material:
// a translucent dark base, Theme.inverseSurface at 74% over it, and a faint white border
// inside the outline (the 22%-to-5% gradient border is drawn at its middle, 13%).
Item {
    id: root
    property real radius: height / 2
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(0.11, 0.11, 0.12, 0.55)
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(Theme.inverseSurface.r, Theme.inverseSurface.g, Theme.inverseSurface.b, 0.74)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.13)
    }
}
