import QtQuick
import QtQuick.Controls
import Pevra.Theme

// Shown while pick mode is on: how to pick, how many are added, or what is under the pointer;
// "Done" ends pick mode.
Rectangle {
    id: pill
    property QtObject picks           // the task's run's picks (ElementPicks)
    readonly property var hover: picks ? picks.pickHover : undefined
    readonly property int count: picks ? picks.pickMarkers.length : 0
    readonly property var palette: Theme.markerPalette
    implicitWidth: row.implicitWidth + 16
    // The pill's words change, and it takes its new width, on the standard motion; a new count of
    // added elements rolls its number in instead.
    readonly property string words: hover ? hover.title + "\n" + hover.place : count === 0 ? "how" : "added"
    onWordsChanged: wordsIn.restart()
    Behavior on implicitWidth { NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing } }
    ParallelAnimation {
        id: wordsIn
        NumberAnimation { target: countText; property: "opacity"; from: 0; to: 1; duration: Motion.quickDuration; easing: Motion.quickEasing }
        NumberAnimation { target: hoverText; property: "opacity"; from: 0; to: 1; duration: Motion.quickDuration; easing: Motion.quickEasing }
    }
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(Theme.pick.r, Theme.pick.g, Theme.pick.b, 0.10)
    border.width: 1
    border.color: Qt.rgba(Theme.pick.r, Theme.pick.g, Theme.pick.b, 0.35)

    // A number that rolls to its new value: up when it grows, down when it shrinks.
    component RollingNumber: Item {
        id: roll
        property int value
        property int was: -1
        property int direction: 1
        // 0 as a change starts, 1 once the new number is in place.
        property real progress: 1
        objectName: "pickCount"
        clip: true
        implicitWidth: Math.max(now.implicitWidth, progress < 1 ? before.implicitWidth : 0)
        implicitHeight: now.implicitHeight
        Component.onCompleted: if (was < 0) was = value
        onValueChanged: {
            if (was < 0) return
            direction = value > was ? 1 : -1
            before.text = String(was)
            was = value
            progress = 0
            rolling.restart()
        }
        NumberAnimation { id: rolling; target: roll; property: "progress"; to: 1; duration: Motion.quickDuration; easing: Motion.quickEasing }
        Text {
            id: before
            visible: roll.progress < 1
            y: -roll.direction * roll.height * roll.progress
            font: now.font
            color: now.color
        }
        Text {
            id: now
            y: roll.direction * roll.height * (1 - roll.progress)
            text: String(roll.value)
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Theme.text2
        }
    }

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Symbol {
            name: "scope"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: pill.palette.length > 0 ? pill.palette[pill.count % pill.palette.length] : Theme.pick
            anchors.verticalCenter: parent.verticalCenter
        }
        Row {
            id: countText
            objectName: "pickPillText"
            readonly property string text: pill.count === 0 ? "Click an element to add it to your message"
                                                            : pill.count + " added \u00B7 click more, or again to remove"
            visible: !pill.hover
            anchors.verticalCenter: parent.verticalCenter
            RollingNumber {
                visible: pill.count > 0
                value: pill.count
            }
            Text {
                text: pill.count === 0 ? countText.text : " added \u00B7 click more, or again to remove"
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Theme.text2
            }
        }
        Column {
            id: hoverText
            objectName: "pickHover"
            visible: !!pill.hover
            spacing: 1
            width: Math.min(implicitWidth, 280)
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "pickHoverTitle"
                width: Math.min(implicitWidth, 280)
                text: pill.hover ? pill.hover.title : ""
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Theme.text
                elide: Text.ElideRight
            }
            Text {
                visible: text !== ""
                width: Math.min(implicitWidth, 280)
                text: pill.hover ? pill.hover.place : ""
                font.pixelSize: 11
                color: Theme.text3
                elide: Text.ElideRight
            }
        }
        ChipButton {
            objectName: "pickDone"
            text: "Done"
            on: false
            textColor: Theme.pick
            ToolTip.text: "Stop selecting (Esc)"
            ToolTip.visible: hovered
            ToolTip.delay: 600
            onClicked: pill.picks.pickMode = false
        }
    }
}
