import QtQuick
import Pevra.Theme

// One option of a single-choice list in a settings card: the title, an example of what the
// option gives (one line, cut off), and the mark. A click always calls `select`, even on the
// selected row: the caller owns the choice.
Item {
    id: root
    property string title
    property string detail
    property bool selected: false
    property bool divider: false
    signal select()
    readonly property bool hover: hoverHandler.hovered

    width: parent ? parent.width : implicitWidth
    implicitWidth: 14 + titleText.implicitWidth + 12 + detailText.implicitWidth + 12 + 18 + 14
    implicitHeight: Math.max(titleText.implicitHeight, detailText.implicitHeight, 18) + 20 + (divider ? 1 : 0)

    Rectangle {
        objectName: "tint"
        width: parent.width
        height: parent.height - (root.divider ? 1 : 0)
        color: root.hover ? Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.6)
                          : Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0)
        Behavior on color {
            enabled: !Motion.instant
            ColorAnimation { duration: Motion.reduceMotion ? 120 : Motion.quickDuration; easing: Motion.reduceMotion ? Motion.easeOut : Motion.quickEasing }
        }
    }
    HoverHandler { id: hoverHandler }
    TapHandler { onTapped: root.select() }

    Text {
        id: titleText
        objectName: "title"
        x: 14
        anchors.verticalCenter: mark.verticalCenter
        text: root.title
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: Theme.text
    }
    Text {
        id: detailText
        objectName: "detail"
        anchors.verticalCenter: mark.verticalCenter
        anchors.right: mark.left
        anchors.rightMargin: 12
        // At least 12 of room after the title; what does not fit is cut off.
        width: Math.max(0, Math.min(implicitWidth, mark.x - 12 - (titleText.x + titleText.width + 12)))
        text: root.detail
        textFormat: Text.PlainText
        font: Theme.monoSmall
        color: Theme.text3
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    ChoiceMark {
        id: mark
        objectName: "mark"
        selected: root.selected
        x: root.width - 14 - width
        y: 10
    }
    Rectangle {
        objectName: "divider"
        visible: root.divider
        x: 14
        width: root.width - 14
        height: 1
        anchors.bottom: parent.bottom
        color: Theme.lineSoft
    }
}
