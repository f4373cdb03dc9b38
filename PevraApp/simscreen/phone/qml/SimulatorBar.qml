import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone

// The tool row under the phone.
Rectangle {
    id: root
    property var runner: null
    property var task: null
    property bool showConsole: false
    property bool front: true
    readonly property alias model: bar
    signal consoleToggled(bool on)
    // The width the column has for the row: a narrow column packs the tools closer.
    property real room: Infinity
    readonly property bool compact: 8 * 34 + 7 * 6 + 12 > room
    readonly property real toolWidth: compact ? 30 : 34
    color: Theme.bg
    radius: 10
    implicitHeight: 38
    implicitWidth: row.implicitWidth + 12

    SimulatorBarModel {
        id: bar
        runner: root.runner
        showConsole: root.showConsole
        front: root.front
        onShowConsoleChanged: if (showConsole !== root.showConsole) root.consoleToggled(showConsole)
    }

    // A tool shows pressed while `active`: a mode that is on, or a click the phone has not
    // answered yet (the app still starting, or the phone at work).
    component Tool: Rectangle {
        id: tool
        property string symbol
        property string help
        property bool active: false
        signal act()
        width: root.toolWidth; height: 30; radius: 6
        color: active ? Theme.selected : (toolArea.containsMouse ? Theme.fillHover : "transparent")
        Symbol {
            anchors.centerIn: parent
            name: tool.symbol
            font.pixelSize: 13
            color: bar.recording && tool.symbol.startsWith("stop") ? Theme.review : tool.active ? Theme.text : Theme.text2
        }
        ToolTip.visible: toolArea.containsMouse
        ToolTip.text: tool.help
        Accessible.role: Accessible.Button
        Accessible.name: tool.help
        MouseArea { id: toolArea; anchors.fill: parent; hoverEnabled: true; onClicked: tool.act() }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: root.compact ? 2 : 6
        Tool { objectName: "cameraTool"; symbol: "camera"; help: "Save a screenshot (Ctrl+Shift+S)"; active: bar.waiting.indexOf("snapshot") >= 0; onAct: bar.snapshot() }
        Tool { symbol: "scope"; help: bar.pickHelp; active: bar.pickMode; onAct: bar.togglePick() }
        Tool { symbol: bar.recordSymbol; help: bar.recordHelp; onAct: bar.toggleRecording() }
        Tool { objectName: "rotateTool"; symbol: "rotate.right"; help: bar.rotateHelp; active: bar.waiting.indexOf("rotate") >= 0; onAct: bar.rotate() }
        Tool { objectName: "appearanceTool"; symbol: bar.appearanceSymbol; help: bar.appearanceHelp; active: bar.waiting.indexOf("appearance") >= 0; onAct: bar.toggleAppearance() }
        Tool { symbol: "arrow.clockwise"; help: "Relaunch the app (Ctrl+L)"; onAct: bar.relaunch() }
        Item {
            width: root.toolWidth; height: 30
            Tool { anchors.fill: parent; symbol: "terminal"; help: bar.consoleHelp; active: bar.showConsole; onAct: bar.toggleConsole() }
            Rectangle {
                objectName: "consoleBadge"
                visible: bar.badge !== ""
                x: parent.width - width + 2; y: -2
                width: Math.max(14, badgeText.implicitWidth + 8); height: 14; radius: 7
                color: Theme.del
                Text { id: badgeText; anchors.centerIn: parent; text: bar.badge; color: "white"; font.pixelSize: 9; font.weight: Font.DemiBold }
            }
        }
        DeviceMenu { width: root.toolWidth; height: 30; runner: root.runner; task: root.task; front: root.front }
    }
}
