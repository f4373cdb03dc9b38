import QtQuick
import Pevra.Theme

StyledButton {
    textColor: "white"
    restColor: Theme.git
    pressedColor: Qt.rgba(Theme.git.r, Theme.git.g, Theme.git.b, 0.85)
    radius: 8
}
