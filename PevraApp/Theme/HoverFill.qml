import QtQuick
import Pevra.Theme

// A fill behind content: `fill` when given, whatever the pointer does; otherwise
// Theme.fillHover while hovered or pressed and nothing at rest. Put it behind the content.
Rectangle {
    id: root
    property bool pressed: false
    property var fill: null
    readonly property bool hover: hoverHandler.hovered
    readonly property bool hasFill: fill !== null && fill !== undefined
    readonly property color clearHover: Qt.rgba(Theme.fillHover.r, Theme.fillHover.g, Theme.fillHover.b, 0)
    color: hasFill ? fill : ((hover || pressed) ? Theme.fillHover : clearHover)
    HoverHandler { id: hoverHandler }
    Behavior on color {
        enabled: !Motion.instant
        ColorAnimation {
            duration: Motion.reduceMotion ? 150 : Motion.quickDuration
            easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing
        }
    }
}
