import QtQuick
import QtQuick.Templates as T
import Pevra.Theme

// The kit's on/off switch: a capsule in ink when on and in the line colour when off, a round
// knob that slides across. Greyed while disabled.
T.Switch {
    id: control
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    padding: 0
    spacing: 8
    implicitWidth: leftPadding + indicator.width + (text ? spacing + contentItem.implicitWidth : 0) + rightPadding
    implicitHeight: Math.max(indicator.height, text ? contentItem.implicitHeight : 0) + topPadding + bottomPadding
    opacity: enabled ? 1 : 0.45

    indicator: Rectangle {
        objectName: "track"
        x: control.leftPadding
        y: (control.height - height) / 2
        width: 32
        height: 18
        radius: 9
        color: control.checked ? Theme.ink : (control.hovered ? Theme.selected : Theme.line)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.pick
        Behavior on color {
            enabled: !Motion.instant
            ColorAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration; easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing }
        }
        Rectangle {
            objectName: "knob"
            width: 14
            height: 14
            radius: 7
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: control.checked ? Theme.inkText : (Theme.dark ? Theme.text2 : "white")
            border.width: Theme.dark ? 0 : 0.5
            border.color: Qt.rgba(0, 0, 0, 0.08)
            Behavior on x {
                enabled: !Motion.instant
                NumberAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration; easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing }
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        visible: text.length > 0
        font.pixelSize: 13
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
    }
}
