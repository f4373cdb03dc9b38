import QtQuick
import Pevra.Theme

StyledButton {
    textColor: Theme.inkText
    padH: 14
    padV: 7
    restColor: Theme.ink
    pressedColor: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.82)
    radius: 8
}
