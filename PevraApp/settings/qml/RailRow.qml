import QtQuick
import Pevra.Theme

// One page in the settings rail: the whole rounded row takes the click.
Item {
    id: root
    property string title
    property string icon
    property bool selected: false
    signal activated()
    readonly property bool hover: hoverHandler.hovered

    width: parent ? parent.width : 192
    height: 28
    Accessible.role: Accessible.Button
    Accessible.name: title

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: 8
        readonly property color clear: Qt.rgba(Theme.fillHover.r, Theme.fillHover.g, Theme.fillHover.b, 0)
        color: root.selected ? Theme.selected : (root.hover ? Theme.fillHover : clear)
        Behavior on color {
            enabled: !Motion.instant
            ColorAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration; easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing }
        }
    }
    HoverHandler { id: hoverHandler }
    TapHandler { onTapped: root.activated() }
    Symbol {
        objectName: "icon"
        x: 10
        width: 16
        anchors.verticalCenter: parent.verticalCenter
        name: root.icon
        font.pixelSize: 12
        font.weight: Font.Medium
        color: root.selected ? Theme.text : Theme.text3
    }
    Text {
        objectName: "title"
        x: 10 + 16 + 9
        width: root.width - x - 10
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        elide: Text.ElideRight
        font.pixelSize: 13
        font.weight: root.selected ? Font.Medium : Font.Normal
        color: root.selected ? Theme.text : Theme.text2
    }
}
