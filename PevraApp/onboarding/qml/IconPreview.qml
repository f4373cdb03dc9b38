import QtQuick
import Pevra.Theme
import Pevra.Onboarding

// A project's icon tile at 72 points, rounded, with a hairline edge. A new first letter is a new
// tile: the old one fades under the new one; later letters change the tile in place.
Item {
    id: preview
    property string name
    width: 72
    height: 72

    /// True while the tile of the previous first letter is still fading out.
    readonly property bool changing: fade.running
    property string drawn: ""
    property bool ready: false

    function firstOf(text) {
        const letters = Array.from(text)
        return letters.length > 0 ? letters[0] : ""
    }

    onNameChanged: {
        if (ready && firstOf(name) !== firstOf(drawn) && !Motion.instant) {
            leaving.name = drawn
            fade.restart()
        }
        drawn = name
    }
    Component.onCompleted: {
        drawn = name
        ready = true
    }

    IconTile {
        id: leaving
        objectName: "leavingTile"
        anchors.fill: parent
        radius: 16
        visible: fade.running
    }
    IconTile {
        id: tile
        objectName: "tile"
        anchors.fill: parent
        radius: 16
        name: preview.name
    }
    ParallelAnimation {
        id: fade
        NumberAnimation { target: tile; property: "opacity"; from: 0; to: 1; duration: Motion.softDuration; easing: Motion.softEasing }
        NumberAnimation { target: tile; property: "scale"; from: 0.92; to: 1; duration: Motion.softDuration; easing: Motion.softEasing }
        NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: Motion.softDuration; easing: Motion.softEasing }
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.08)
    }
}
