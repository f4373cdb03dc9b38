import QtQuick
import Pevra.Theme

StyledButton {
    textColor: Theme.del
    restColor: Theme.delBg
    pressedColor: Qt.rgba(Theme.delBg.r, Theme.delBg.g, Theme.delBg.b, Theme.delBg.a * 0.7)
    radius: 8
    borderColor: Qt.rgba(Theme.del.r, Theme.del.g, Theme.del.b, 0.25)
}
