import QtQuick
import Pevra.Theme

StyledButton {
    fontWeight: Font.Normal
    textColor: pressed ? Theme.text : Theme.text2
    padH: 0
    padV: 0
    radius: 0
    underlineColor: Theme.line
    background: null
}
