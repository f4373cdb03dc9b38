import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone

// The running app's console: the newest lines marked by severity, a filter, clear, copy all and,
// under the phone, the way out into its own window.
Rectangle {
    id: root
    property var runner: null
    property bool canPopOut: true
    property bool shown: true
    signal popOut()
    readonly property alias model: lines
    color: Theme.panel
    radius: 10
    border.color: Theme.hairline
    border.width: 1
    clip: true

    ConsoleModel {
        id: lines
        runner: root.runner
        shown: root.shown && root.visible
        onFollowNewest: list.positionViewAtEnd()
    }

    function levelColor(level) {
        return level === "fault" || level === "error" ? Theme.del
             : level === "warning" ? Theme.review
             : level === "runtime" ? Theme.git
             : level === "debug" ? Theme.text3 : Theme.text2
    }

    Column {
        anchors.fill: parent
        Row {
            id: header
            width: parent.width
            height: 36
            leftPadding: 12
            rightPadding: 12
            spacing: 8
            Text { text: "Console"; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.text2; anchors.verticalCenter: parent.verticalCenter }
            MorphText {
                objectName: "consoleCount"
                text: lines.total
                font: Theme.monoSmall
                color: Theme.text3
                anchors.verticalCenter: parent.verticalCenter
            }
            Item { width: Math.max(0, header.width - 24 - 330 - (root.canPopOut ? 24 : 0)); height: 1 }
            Rectangle {
                width: 150; height: 22; radius: 6; color: Theme.bg
                anchors.verticalCenter: parent.verticalCenter
                Row {
                    anchors.fill: parent; anchors.leftMargin: 7; spacing: 5
                    Symbol { name: "magnifyingglass"; font.pixelSize: 10; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter }
                    TextField {
                        placeholderTextColor: Theme.text3
                        objectName: "consoleFilter"
                        width: 120; height: 22
                        background: null
                        padding: 0
                        placeholderText: "Filter"
                        font.pixelSize: 12
                        color: Theme.text
                        text: lines.filter
                        onTextEdited: lines.filter = text
                    }
                }
            }
            // Each button says what it does while the pointer rests on it.
            Symbol {
                visible: root.canPopOut; name: "macwindow.on.rectangle"; font.pixelSize: 11; color: Theme.text3
                anchors.verticalCenter: parent.verticalCenter
                ToolTip.text: "Open in a window"
                ToolTip.visible: popOutArea.containsMouse
                MouseArea { id: popOutArea; objectName: "popOutButton"; anchors.fill: parent; hoverEnabled: true; onClicked: root.popOut() }
            }
            Symbol {
                name: "trash"; font.pixelSize: 11; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter
                Accessible.name: "Clear"
                ToolTip.text: "Clear"
                ToolTip.visible: clearArea.containsMouse
                MouseArea { id: clearArea; objectName: "clearButton"; anchors.fill: parent; hoverEnabled: true; onClicked: lines.clear() }
            }
            Symbol {
                name: "doc.on.doc"; font.pixelSize: 11; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter
                Accessible.name: "Copy all"
                ToolTip.text: "Copy all"
                ToolTip.visible: copyArea.containsMouse
                MouseArea { id: copyArea; objectName: "copyAllButton"; anchors.fill: parent; hoverEnabled: true; onClicked: lines.copyAll() }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.lineSoft }
        Item {
            width: parent.width
            height: parent.height - header.height - 1
            Text {
                visible: lines.empty
                x: 12; y: 12
                text: lines.waitingText
                font.pixelSize: 12
                color: Theme.text3
            }
            ListView {
                id: list
                objectName: "consoleList"
                anchors.fill: parent
                anchors.topMargin: 4
                anchors.bottomMargin: 4
                model: lines
                clip: true
                reuseItems: true
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    required property string line
                    required property string level
                    width: list.width
                    height: text.implicitHeight + 4
                    color: level === "fault" || level === "error" ? Qt.rgba(Theme.delBg.r, Theme.delBg.g, Theme.delBg.b, 0.6) : "transparent"
                    Rectangle {
                        x: 10; y: 4; width: 2; height: parent.height - 8; radius: 1
                        color: root.levelColor(level)
                        opacity: level === "plain" ? 0 : 0.9
                    }
                    Text {
                        id: text
                        x: 20; y: 2
                        width: parent.width - 30
                        text: line
                        textFormat: Text.PlainText
                        font: Theme.monoSmall
                        color: root.levelColor(level)
                        wrapMode: Text.WrapAnywhere
                        maximumLineCount: 6
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
