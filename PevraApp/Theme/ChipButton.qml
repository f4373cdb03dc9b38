import QtQuick
import Pevra.Theme

StyledButton {
    id: control
    property bool on: false
    fontSize: 12
    fontWeight: Font.Normal
    textColor: on ? Theme.text : Theme.text2
    padH: 8
    padV: 4
    radius: 6
    restColor: on ? Theme.raised : "transparent"
    background: Item {
        Rectangle {
            anchors.fill: parent
            radius: 6
            color: control.restColor
        }
        HoverFill {
            anchors.fill: parent
            radius: 6
            pressed: control.pressed
        }
    }
}
