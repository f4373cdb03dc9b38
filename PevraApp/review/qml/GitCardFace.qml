import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The face of a git card: symbol, title over subtitle, chevron; outlined in git colour when it
// has something to ship.
PressScaleButton {
    id: face
    property string symbolName
    property string title
    property string subtitle
    property bool actionable
    property bool open
    property string tooltip
    readonly property bool hover: hovered

    width: parent ? parent.width : 260
    Accessible.name: title + ", " + subtitle
    // The tip stays away while the card's menu is open: it would lie over the menu's rows.
    ToolTip.visible: hovered && tooltip.length > 0 && !open
    ToolTip.delay: 600
    ToolTip.text: tooltip
    contentItem: Item {
        implicitHeight: column.implicitHeight + 18
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: face.hover || face.open ? Theme.fillHover : Theme.panel
            border.width: 1
            border.color: face.actionable ? Qt.rgba(Theme.git.r, Theme.git.g, Theme.git.b, 0.35)
                                          : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
        }
        ReviewSymbol {
            id: symbol
            objectName: "cardIcon"
            x: 12
            width: 16
            anchors.verticalCenter: parent.verticalCenter
            name: face.symbolName
            size: 13
            font.weight: Font.Medium
            color: face.actionable ? Theme.git : Theme.text3
            // Gaining or losing something to ship, the symbol pulses once.
            Connections {
                target: face
                function onActionableChanged() { if (!Motion.instant && !Motion.reduceMotion) pulse.restart() }
            }
            SequentialAnimation {
                id: pulse
                objectName: "cardIconPulse"
                ParallelAnimation {
                    NumberAnimation { target: symbol; property: "scale"; to: 1.25; duration: Motion.quickDuration / 2; easing.type: Easing.OutQuad }
                    NumberAnimation { target: symbol; property: "opacity"; to: 0.5; duration: Motion.quickDuration / 2; easing.type: Easing.OutQuad }
                }
                ParallelAnimation {
                    NumberAnimation { target: symbol; property: "scale"; to: 1; duration: Motion.quickDuration / 2; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: symbol; property: "opacity"; to: 1; duration: Motion.quickDuration / 2; easing.type: Easing.InOutQuad }
                }
            }
        }
        Column {
            id: column
            x: 12 + 16 + 10
            width: parent.width - x - 12 - 10 - chevron.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            MorphText {
                objectName: "cardTitle"
                width: parent.width
                text: face.title
                font.pointSize: 12.5 * 0.75
                font.weight: Font.Medium
                color: Theme.text
            }
            MorphText {
                objectName: "cardSubtitle"
                width: parent.width
                text: face.subtitle
                font.pointSize: 11 * 0.75
                color: Theme.text3
            }
        }
        ReviewSymbol {
            id: chevron
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.down"
            size: 9
            font.weight: Font.DemiBold
            color: Theme.text3
            opacity: face.actionable || face.hover ? 1 : 0
        }
    }
}
