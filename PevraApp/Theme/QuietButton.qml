import QtQuick
import Pevra.Theme

StyledButton {
    property bool small: false
    fontSize: small ? 12.5 : 13
    textColor: Theme.text
    padH: small ? 11 : 14
    padV: small ? 5 : 7
    restColor: Theme.panel
    pressedColor: Theme.raised
    radius: 8
    borderColor: Theme.line
}
