import QtQuick
import Pevra.Theme

// One toast as a small dark pill: icon badge, title and subtitle, and an arrow when a click
// leads somewhere. It looks the same in light and dark appearance (tints in their dark value).
Item {
    id: root
    property var toast: ({})
    property bool pressed: false
    property bool landed: false
    readonly property bool hasSubtitle: !!toast.hasSubtitle
    readonly property bool hasAction: !!toast.hasAction

    Accessible.role: Accessible.AlertMessage
    Accessible.name: toast.announcement || ""
    implicitWidth: Math.min(420, row.implicitWidth + 7 + 16)
    implicitHeight: row.implicitHeight + 14
    width: implicitWidth
    height: implicitHeight

    SoftShadow { anchors.fill: parent; cornerRadius: height / 2; blur: 18; offsetY: 7; strength: 0.1 }
    SoftShadow { anchors.fill: parent; cornerRadius: height / 2; blur: 2; offsetY: 1; strength: 0.1 }
    DarkGlass {
        objectName: "glass"
        anchors.fill: parent
    }

    Row {
        id: row
        x: 7
        y: 7
        spacing: 11
        Item {
            id: badge
            objectName: "badge"
            width: 28
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            Rectangle { anchors.fill: parent; radius: 14; color: Qt.rgba(1, 1, 1, 0.13) }
            Rectangle { anchors.fill: parent; radius: 14; color: "transparent"; border.width: 1; border.color: Qt.rgba(1, 1, 1, 0.10) }
            Symbol {
                id: icon
                objectName: "icon"
                anchors.centerIn: parent
                name: root.toast.icon || ""
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Theme.resolved(root.toast.tint || "working", true)
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            readonly property real room: 420 - 7 - 16 - 28 - 11 - (root.hasAction ? 11 + arrow.width : 0)
            Text {
                objectName: "title"
                text: root.toast.title || ""
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: "white"
                width: Math.min(implicitWidth, texts.room)
                elide: Text.ElideRight
            }
            Text {
                objectName: "subtitle"
                visible: root.hasSubtitle
                text: root.toast.subtitle || ""
                font.pointSize: 11.5 * 0.75  // 11.5 px at 96 dpi
                color: Qt.rgba(1, 1, 1, 0.62)
                maximumLineCount: 1
                width: Math.min(implicitWidth, texts.room)
                elide: Text.ElideRight
            }
        }
        Symbol {
            id: arrow
            objectName: "arrow"
            visible: root.hasAction
            name: "arrow.up.right"
            leftPadding: 2
            font.pixelSize: 9
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.5)
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    scale: pressed ? 0.97 : 1
    Behavior on scale {
        enabled: !Motion.instant
        NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing }
    }

    // The icon bounces once, shortly after the pill lands.
    Timer { interval: 180; running: true; onTriggered: root.landed = true }
    onLandedChanged: if (!Motion.instant && !Motion.reduceMotion) bounce.restart()
    SequentialAnimation {
        id: bounce
        NumberAnimation { target: icon; property: "scale"; to: 1.25; duration: 120; easing.type: Easing.OutQuad }
        NumberAnimation { target: icon; property: "scale"; to: 1; duration: 220; easing.type: Easing.OutBack }
    }
}
