import QtQuick
import QtQuick.Controls
import Pevra.Theme

// A large file's lines, read-only: the list lays out only the lines in view, in the editor's font
// and colours, numbered in a 44-point gutter like the editor's.
ListView {
    id: list
    objectName: "readOnlyLines"
    property var lines              // a ReadOnlyLines
    property int line: 0            // a 1-based line shown in the middle and marked
    property bool dark: false
    readonly property color textColor: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property real lineHeight: Math.ceil(metrics.height)

    model: lines
    clip: true
    focus: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.HorizontalAndVerticalFlick
    topMargin: 12
    bottomMargin: 12
    contentWidth: Math.max(width, 44 + Math.ceil(metrics.averageCharacterWidth * (lines ? lines.columns : 0)) + 44)
    ScrollBar.vertical: ScrollBar {}
    ScrollBar.horizontal: ScrollBar {}

    FontMetrics { id: metrics; font.family: "monospace"; font.pointSize: 12.5 * 0.75 }

    delegate: Item {
        width: list.contentWidth
        height: list.lineHeight
        Rectangle {
            anchors.fill: parent
            visible: model.number === list.line
            color: Theme.resolved("textSelection", list.dark)
        }
        Text {
            width: 36
            height: parent.height
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            text: model.number
            font.family: metrics.font.family
            font.pointSize: 10 * 0.75
            color: Theme.text3
        }
        Text {
            objectName: "readOnlyLine"
            x: 44
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.StyledText
            text: model.line
            font: metrics.font
            color: list.textColor
        }
    }

    Keys.onPressed: (event) => {
        const page = Math.max(list.lineHeight, list.height - 2 * list.lineHeight)
        const bottom = Math.max(list.originY - list.topMargin, list.contentHeight + list.originY + list.bottomMargin - list.height)
        let y = list.contentY
        if (event.key === Qt.Key_Down) y += list.lineHeight
        else if (event.key === Qt.Key_Up) y -= list.lineHeight
        else if (event.key === Qt.Key_PageDown || event.key === Qt.Key_Space) y += page
        else if (event.key === Qt.Key_PageUp) y -= page
        else if (event.key === Qt.Key_Home) y = list.originY - list.topMargin
        else if (event.key === Qt.Key_End) y = bottom
        else return
        list.contentY = Math.max(list.originY - list.topMargin, Math.min(y, bottom))
        event.accepted = true
    }

    onDarkChanged: if (lines) lines.dark = dark
    onLineChanged: if (line > 0) positionViewAtIndex(line - 1, ListView.Center)
    Component.onCompleted: {
        if (lines) lines.dark = dark
        if (line > 0) positionViewAtIndex(line - 1, ListView.Center)
        forceActiveFocus()
    }
}
