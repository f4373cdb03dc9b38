import QtQuick
import Pevra.Theme

// A clickable text pill: a turn-down arrow and the title in a capsule.
PressScaleButton {
    id: control
    property string title
    // The widest the title may draw (a pill in a narrow flow): past it, it is cut at its tail.
    property real maxTitleWidth: 1e9
    readonly property bool hover: hovered
    property real hoverLevel: hovered ? 1 : 0
    Behavior on hoverLevel {
        enabled: !Motion.instant
        NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing }
    }
    leftPadding: 11
    rightPadding: 11
    topPadding: 6
    bottomPadding: 6
    contentItem: Row {
        spacing: 6
        Symbol {
            name: "arrow.turn.down.right"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: Theme.text3
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            width: Math.min(implicitWidth, control.maxTitleWidth)
            elide: Text.ElideRight
            text: control.title
            font.pointSize: 12.5 * 0.75  // 12.5 px at 96 dpi
            color: control.hover ? Theme.text : Theme.text2
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: height / 2
        color: Qt.tint(Theme.panel, Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, control.hoverLevel))
        border.width: 1
        border.color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07 + 0.03 * control.hoverLevel)
    }
}
