import QtQuick
import Pevra.Theme

// Hover fills, list-row entrances, the shake, and the streaming reply's cover.
Rectangle {
    id: root
    color: Theme.bg
    width: 400
    height: 300
    property int shakes: 0
    property bool streaming: true
    property string reply: "First line"

    Row {
        x: 10
        y: 10
        spacing: 10
        Rectangle {
            width: 60; height: 30; color: "transparent"
            HoverFill { objectName: "hoverFill"; anchors.fill: parent; radius: 6 }
        }
        Rectangle {
            width: 60; height: 30; color: "transparent"
            HoverFill { objectName: "fixedFill"; anchors.fill: parent; radius: 6; fill: Theme.pick }
        }
        Rectangle {
            objectName: "shaken"
            width: 60; height: 30; color: Theme.git
            transform: Shake { objectName: "shake"; trigger: root.shakes }
        }
        ShimmerText { objectName: "shimmer"; text: "Thinking" }
    }
    Column {
        x: 10
        y: 60
        Repeater {
            model: 3
            StaggerAppear {
                objectName: "row" + index
                group: "gallery"
                rowId: "r" + index
                index: model.index
                Rectangle { width: 100; height: 20; color: Theme.raised }
            }
        }
    }
    RevealText {
        objectName: "reveal"
        x: 10
        y: 140
        width: 300
        text: root.reply
        streaming: root.streaming
    }
}
