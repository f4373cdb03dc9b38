import QtQuick
import Pevra.Theme

StyledButton {
    id: control
    textColor: Theme.text
    padH: 12
    padV: 7
    restColor: Theme.panel
    pressedColor: Theme.raised
    radius: 10
    property real hoverLevel: hovered ? 1 : 0
    Behavior on hoverLevel {
        enabled: !Motion.instant
        NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing }
    }
    borderColor: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.08 + 0.04 * hoverLevel)
    shadowOpacity: 0.035 + 0.025 * hoverLevel
    shadowRadius: 3 + 2 * hoverLevel
}
