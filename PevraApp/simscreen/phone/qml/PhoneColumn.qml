import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone
import Pevra.SimScreen
import Pevra.TaskStatus
import "qrc:/pevra/taskstatus"

// A task's phone column: header (scheme and simulator, or one pill), the phone with its live
// screen and run-state overlay, the console, and the tool row.
Item {
    id: root
    property var runner: null     // the task's ProjectVM
    property var task: null       // the TaskVM, when there is one
    property bool front: true     // the task's card is the one in front
    // A console opened or closed in another task's column is followed when this one returns.
    onFrontChanged: if (front) col.deckReturn()
    readonly property alias column: col
    readonly property alias card: cardModel
    readonly property alias bar: toolRow
    /// The phone's body, for marks laid over it from outside the column.
    readonly property alias phoneBody: body

    // The column's two motions: springs (0.25, 0.8) and (0.35, 0.92), short ease-outs under
    // Reduce Motion (the kit's Motion decides).
    component Quick: NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing }
    component Soft: NumberAnimation { duration: Motion.softDuration; easing: Motion.softEasing }
    component Fade: NumberAnimation { duration: Motion.quickDuration; easing: Motion.easeOut }
    // The glow comes in on the quick spring and leaves with a 0.6 s ease-out, or at once when the
    // next reload begins (each frame repaints everything under the phone's body).
    property real glow: col.reloadGlow ? 1 : 0
    Behavior on glow {
        enabled: col.glowFades
        NumberAnimation {
            duration: col.reloadGlow ? Motion.quickDuration : Motion.ms(0.6)
            easing: col.reloadGlow ? Motion.quickEasing : Motion.easeOut
        }
    }

    PhoneColumnModel { id: col; runner: root.runner }
    PhoneCardModel {
        id: cardModel
        runner: root.runner
        task: root.task
        onShowErrorsRequested: col.openConsole()
    }

    Item {
        id: header
        objectName: "phoneHeader"
        x: 0; y: 0
        width: parent.width - 4
        height: 52
        Row {
            anchors.centerIn: parent
            spacing: 4
            opacity: col.pill === "" ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { Quick {} }
            SchemeMenu {
                anchors.verticalCenter: parent.verticalCenter
                runner: root.runner
                light: true
                pick: function(name) { switcher.model.chooseScheme(name) }
            }
            DeviceSwitcher { id: switcher; task: root.task; runner: root.runner; anchors.verticalCenter: parent.verticalCenter }
        }
        TaskStatus { id: taskStatus; task: root.task }
        component PillSlot: ScaleFade { anchors.centerIn: parent }
        PillSlot { shown: col.pill === "agent"; AgentStatusPill {
            objectName: "agentPill"
            chat: taskStatus.chat
        } }
        PillSlot { shown: col.pill === "pick"; PickPill {
            objectName: "pickPill"
            picks: root.runner ? root.runner.picks : null
        } }
        // Escape leaves pick mode wherever the keyboard is, as the pill's Done says. With a reply
        // running too, this press leaves pick mode and the next one stops the reply.
        Shortcut {
            sequence: "Escape"
            enabled: root.front && col.pill === "pick" && root.runner !== null
            onActivated: root.runner.picks.pickMode = false
            onActivatedAmbiguously: root.runner.picks.pickMode = false
        }
        PillSlot { shown: col.pill === "audit"; Loader {
            active: col.pill === "audit"
            sourceComponent: AuditPill { objectName: "auditPill"; runner: root.runner; task: root.task }
        } }
    }

    Item {
        id: phoneArea
        x: 22
        y: header.height + 2
        width: parent.width - 4 - 44
        height: parent.height - header.height - 2 - 18 - consoleArea.height - consoleArea.bottomGap - toolRow.height - 22
        onWidthChanged: col.body.reader = Qt.size(width, height)
        onHeightChanged: col.body.reader = Qt.size(width, height)
        Component.onCompleted: col.body.reader = Qt.size(width, height)

        SoftShadow {
            x: body.x; y: body.y; width: body.width; height: body.height
            cornerRadius: col.body.bodyRadius; blur: 24; offsetY: 12; strength: 0.18
        }
        SoftShadow {
            objectName: "reloadGlow"
            visible: root.glow > 0
            opacity: root.glow
            x: body.x; y: body.y; width: body.width; height: body.height
            cornerRadius: col.body.bodyRadius; blur: 14; strength: 0.35
        }
        Rectangle {
            id: body
            objectName: "phoneBody"
            width: col.body.bodyWidth
            height: col.body.bodyHeight
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2
            radius: col.body.bodyRadius
            color: Theme.phoneBody
            border.color: Qt.rgba(1 + (Theme.reload.r - 1) * root.glow, 1 + (Theme.reload.g - 1) * root.glow,
                                  1 + (Theme.reload.b - 1) * root.glow, 0.13 + (0.9 - 0.13) * root.glow)
            border.width: 1 + 0.5 * root.glow
            onXChanged: root.reportFrame()
            onYChanged: root.reportFrame()
            onWidthChanged: root.reportFrame()
            onHeightChanged: root.reportFrame()

            AgentRing {
                // While the agent drives the app; clicks pass through to the screen.
                objectName: "agentRing"
                anchors.fill: parent
                z: 1
                cornerRadius: col.body.bodyRadius
                on: !!(root.runner && root.runner.screen.agentDriving)
            }

            Rectangle {
                id: screen
                objectName: "phoneScreen"
                anchors.centerIn: parent
                width: col.body.screenWidth
                height: col.body.screenHeight
                radius: col.body.screenRadius
                color: "black"
                clip: true

                Loader {
                    active: col.showsFramebuffer
                    x: -col.body.bezel; y: -col.body.bezel
                    width: col.body.screenWidth + 2 * col.body.bezel
                    height: col.body.screenHeight + 2 * col.body.bezel
                    opacity: col.live ? 1 : 0
                    Behavior on opacity { Soft {} }
                    enabled: !(root.runner && root.runner.screen.agentDriving)
                    sourceComponent: FramebufferSimulator {
                        vm: root.runner
                        udid: col.udid
                        orientation: root.runner ? root.runner.screen.deviceOrientation : "portrait"
                        inset: col.body.bezel
                        highlight: col.highlight
                        markers: col.markers
                        onAvailable: live => col.live = live
                        onGeometry: (aspect, corner) => col.body.setGeometry(aspect, corner)
                    }
                }

                Rectangle {
                    objectName: "xcodeNotice"
                    opacity: col.overlay === "notice" ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { Fade {} }
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 28
                    width: Math.min(parent.width - 40, noticeColumn.implicitWidth + 24)
                    height: noticeColumn.implicitHeight + 18
                    radius: 14
                    color: Qt.rgba(0, 0, 0, 0.62)
                    Column {
                        id: noticeColumn
                        anchors.centerIn: parent
                        spacing: 4
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: col.noticeTitle; textFormat: Text.PlainText; color: "white"; font.pixelSize: 11; font.weight: Font.DemiBold }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: col.noticeLine; textFormat: Text.PlainText; color: Qt.rgba(1, 1, 1, 0.8); font.pixelSize: 11; maximumLineCount: 2 }
                    }
                }
                Rectangle {
                    objectName: "stateChipOverlay"
                    opacity: col.overlay === "chip" ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { Fade {} }
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 28
                    width: chipColumn.implicitWidth + 24
                    height: chipColumn.implicitHeight + 20
                    Behavior on height { Quick {} }
                    radius: 14
                    color: Qt.rgba(0, 0, 0, 0.6)
                    Column {
                        id: chipColumn
                        anchors.centerIn: parent
                        spacing: 6
                        StateChip { anchors.horizontalCenter: parent.horizontalCenter; label: col.chipLabel; dark: true; active: true }
                        Text {
                            visible: text !== ""
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: root.runner ? root.runner.status.progress : ""
                            textFormat: Text.PlainText
                            color: Qt.rgba(1, 1, 1, 0.8); font.pixelSize: 11; maximumLineCount: 2
                        }
                    }
                }
                Rectangle {
                    objectName: "cardOverlay"
                    anchors.fill: parent
                    // The screen's clip is square: the dimming keeps to its rounded corners itself.
                    radius: col.body.screenRadius
                    opacity: col.overlay === "card" ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { Fade {} }
                    color: col.dimCard ? Qt.rgba(0, 0, 0, 0.74) : "transparent"
                    PhoneStateCard {
                        anchors.centerIn: parent
                        width: parent.width - 48
                        card: cardModel
                        runner: root.runner
                        front: root.front
                        pickScheme: function(name) { switcher.model.chooseScheme(name) }
                    }
                }
            }
        }
    }

    Item {
        id: consoleArea
        property real bottomGap: col.showConsole ? 14 : 0
        Behavior on bottomGap { Soft {} }
        x: 22
        y: phoneArea.y + phoneArea.height + 18
        width: parent.width - 4 - 44
        objectName: "consoleArea"
        height: col.showConsole ? 220 : 0
        Behavior on height { Soft {} }
        clip: true
        ConsolePane {
            objectName: "consolePane"
            width: parent.width
            height: 220
            runner: root.runner
            shown: col.showConsole && root.front
            opacity: col.showConsole ? 1 : 0
            Behavior on opacity { Soft {} }
            transform: Scale {
                origin.x: consoleArea.width / 2; origin.y: 220
                xScale: col.showConsole ? 1 : 0.97; yScale: xScale
                Behavior on xScale { Soft {} }
            }
            enabled: col.showConsole
            onPopOut: col.popOut()
        }
    }

    SimulatorBar {
        id: toolRow
        objectName: "simulatorBar"
        room: parent.width - 4
        x: (parent.width - 4 - width) / 2
        y: parent.height - 22 - height
        runner: root.runner
        task: root.task
        front: root.front
        showConsole: col.showConsole
        onConsoleToggled: on => col.showConsole = on
    }

    function reportFrame() {
        const p = body.mapToItem(null, col.body.bezel, col.body.bezel)
        col.setScreenFrame(Qt.rect(p.x, p.y, col.body.screenWidth, col.body.screenHeight))
    }
}
