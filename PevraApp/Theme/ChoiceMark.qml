import QtQuick
import Pevra.Theme

// The round mark of a single-choice row: an ink disc with a check when selected, an empty ring
// in Theme.line otherwise.
Item {
    id: root
    property bool selected: false
    implicitWidth: 18
    implicitHeight: 18

    Rectangle {
        objectName: "disc"
        anchors.centerIn: parent
        width: 18
        height: 18
        radius: 9
        color: root.selected ? Theme.ink : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0)
        border.width: 1
        border.color: root.selected ? Theme.ink : Theme.line
        Behavior on color {
            enabled: !Motion.instant
            ColorAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration; easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing }
        }
        Behavior on border.color {
            enabled: !Motion.instant
            ColorAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration; easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing }
        }
    }
    Symbol {
        objectName: "check"
        anchors.centerIn: parent
        name: "checkmark"
        font.pixelSize: 9
        font.bold: true
        color: Theme.inkText
        opacity: root.selected ? 1 : 0
        Behavior on opacity {
            enabled: !Motion.instant
            NumberAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration; easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing }
        }
    }
}
