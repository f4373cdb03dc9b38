import QtQuick
import Pevra.Theme

// The cover that slides down over a streaming reply: transparent at its top edge, opaque
// Theme.panel 22 px below. It takes no clicks. Once the text has stopped streaming for 0.45 s it
// says so (`settled`): its owner then drops it. It holds that timer, so a finished reply has none.
Item {
    id: root
    property real edge: 0
    property bool streaming: true
    signal settled()
    clip: true
    enabled: false

    Timer {
        interval: 450
        running: !root.streaming
        onTriggered: root.settled()
    }

    Item {
        id: band
        objectName: "band"
        width: root.width
        height: 20000
        y: root.edge - 22
        Behavior on y {
            enabled: !Motion.instant && !Motion.reduceMotion && root.visible
            NumberAnimation { duration: 350; easing: Motion.easeOut }
        }
        Rectangle {
            width: parent.width
            height: 22
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(Theme.panel.r, Theme.panel.g, Theme.panel.b, 0) }
                GradientStop { position: 1; color: Theme.panel }
            }
        }
        Rectangle {
            y: 22
            width: parent.width
            height: 20000 - 22
            color: Theme.panel
        }
    }
}
