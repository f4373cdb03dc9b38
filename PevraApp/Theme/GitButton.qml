import QtQuick
import Pevra.Theme

StyledButton {
    textColor: Theme.inkText
    restColor: Theme.git
    pressedColor: Qt.rgba(Theme.git.r, Theme.git.g, Theme.git.b, 0.85)
    radius: 8
}
