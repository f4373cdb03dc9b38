import QtQuick
import Pevra.Theme

// One appearance to choose: the window's miniature in that appearance (System: light on the
// left half, dark on the right), its name, and a check mark on the chosen one.
Item {
    id: root
    property string appearance: "System"  // "System", "Light" or "Dark"
    property bool selected: false
    signal select()
    readonly property bool hover: hoverHandler.hovered

    implicitWidth: 120
    implicitHeight: 78 + 8 + label.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: appearance + " appearance"
    Accessible.selected: selected

    HoverHandler { id: hoverHandler }
    TapHandler { onTapped: root.select() }

    Item {
        id: miniature
        objectName: "miniature"
        width: root.width
        height: 78
        MiniWindow {
            objectName: "light"
            visible: root.appearance !== "Dark"
            width: parent.width
            height: parent.height
            radius: 9
            dark: false
        }
        Item {
            // The System card's right half shows the dark miniature.
            visible: root.appearance !== "Light"
            x: root.appearance === "System" ? Math.round(parent.width / 2) : 0
            width: parent.width - x
            height: parent.height
            clip: true
            MiniWindow {
                objectName: "dark"
                x: -parent.x
                width: miniature.width
                height: miniature.height
                radius: 9
                dark: true
            }
        }
    }
    Rectangle {
        objectName: "border"
        width: miniature.width
        height: miniature.height
        radius: 9
        color: "transparent"
        border.width: root.selected ? 2 : 1
        border.color: root.selected ? Theme.text
                                    : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, root.hover ? 0.2 : 0.1)
        Behavior on border.color {
            enabled: !Motion.instant
            ColorAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration; easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing }
        }
    }
    Text {
        id: label
        objectName: "label"
        y: 78 + 8
        text: root.appearance
        font.pointSize: 12.5 * 0.75
        font.weight: root.selected ? Font.Medium : Font.Normal
        color: root.selected ? Theme.text : Theme.text2
    }
    Symbol {
        objectName: "check"
        anchors.right: parent.right
        anchors.verticalCenter: label.verticalCenter
        name: "checkmark.circle.fill"
        font.pixelSize: 12
        color: Theme.text
        opacity: root.selected ? 1 : 0
        scale: root.selected ? 1 : 0.4
        Behavior on opacity { enabled: !Motion.instant; NumberAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration } }
        Behavior on scale { enabled: !Motion.instant; NumberAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration } }
    }
}
