import QtQuick
import Pevra.Theme

// The cover that slides down over a streaming reply: transparent at its top edge, opaque
// Theme.panel 22 px below. It takes no clicks.
Item {
    id: root
    property real edge: 0
    clip: true
    enabled: false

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
