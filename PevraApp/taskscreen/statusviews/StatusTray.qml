import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.TaskStatus

// The strip above the composer that says why the app doesn't show the latest edits yet, or that
// something just finished. One kind at a time; its content is loaded afresh when the kind's key
// changes, so the change cross-fades.
Item {
    id: tray
    property TrayVM vm
    property Component rebuildButton: null   // the project home's rebuild button, when hosted
    property QtObject runner: null           // the task's run, for that button
    readonly property bool shown: vm !== null && vm.key !== ""
    implicitHeight: shown ? frame.height : 0
    visible: shown
    // The tray comes in from the bottom edge while fading in, and a new kind's content fades in,
    // both on the tray motion (the soft spring, or Reduce Motion's ease-out).
    onShownChanged: if (shown) enter.restart()
    ParallelAnimation {
        id: enter
        NumberAnimation { target: frame; property: "opacity"; from: 0; to: 1; duration: Motion.softDuration; easing: Motion.softEasing }
        NumberAnimation { target: rise; property: "y"; from: 16; to: 0; duration: Motion.softDuration; easing: Motion.softEasing }
    }
    NumberAnimation { id: fadeIn; target: content; property: "opacity"; from: 0; to: 1
                      duration: Motion.softDuration; easing: Motion.softEasing }

    Rectangle {
        id: frame
        objectName: "trayFrame"
        transform: Translate { id: rise }
        x: 44
        width: tray.width - 88
        height: content.height + 9 + 23
        radius: 14
        color: tray.vm && tray.vm.alert ? Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.07)
                                        : Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.55)
        border.width: 1
        border.color: tray.vm && tray.vm.alert ? Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.18)
                                               : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.06)
        Loader {
            id: content
            objectName: "trayContent"
            x: 14
            y: 9
            width: frame.width - 28
            property string key: tray.vm ? tray.vm.key : ""
            onKeyChanged: { active = false; active = key !== ""; if (active) fadeIn.restart() }
            active: key !== ""
            sourceComponent: !tray.vm ? null
                : tray.vm.kind === "done" ? doneBar
                : tray.vm.kind === "rebuild" ? rebuildBar
                : standardBar
        }
    }

    Component {
        id: doneBar
        Row {
            spacing: 9
            Symbol { name: "checkmark.circle.fill"; color: Theme.working; font.pixelSize: 13; font.weight: Font.Medium }
            Text { objectName: "trayHeadline"; text: tray.vm.headline; color: Theme.text; font.pixelSize: 13; font.weight: Font.Medium }
        }
    }

    Component {
        id: standardBar
        Item {
            width: parent ? parent.width : 0
            implicitHeight: Math.max(texts.implicitHeight, buttons.implicitHeight)
            height: implicitHeight
            Symbol {
                id: mark
                name: tray.vm.symbol
                color: tray.vm.alert ? Theme.review : tray.vm.kind === "held" ? Theme.text3 : Theme.text2
                font.pixelSize: 13
                font.weight: Font.Medium
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                id: texts
                x: mark.width + 10
                width: parent.width - x - buttons.width - 18
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Text {
                    objectName: "trayHeadline"
                    width: parent.width
                    text: tray.vm.headline
                    color: Theme.text
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "trayDetail"
                    width: parent.width
                    text: tray.vm.detail
                    visible: text !== ""
                    color: Theme.text3
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    maximumLineCount: tray.vm.kind === "held" ? 1 : 2
                    elide: Text.ElideRight
                }
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                QuietButton { visible: tray.vm.kind === "missing"; text: "Close Project"; onClicked: tray.vm.closeProject() }
                InkButton {
                    visible: tray.vm.kind === "missing"
                    text: "Locate\u2026"
                    ToolTip.text: "Open the project from where it is now"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: tray.vm.locate()
                }
                QuietButton {
                    objectName: "trayOpen"
                    visible: tray.vm.kind === "failed" && tray.vm.openLabel !== ""
                    text: tray.vm.openLabel
                    ToolTip.text: tray.vm.openHelp
                    ToolTip.visible: hovered && tray.vm.openHelp !== ""
                    ToolTip.delay: 600
                    onClicked: tray.vm.open()
                }
                InkButton { objectName: "trayFix"; visible: tray.vm.kind === "failed"; text: "Fix with Claude"; onClicked: tray.vm.fix() }
                Symbol {
                    objectName: "trayDismiss"
                    visible: tray.vm.kind === "failed"
                    name: "xmark"
                    color: Theme.text3
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: "Dismiss"
                    MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: tray.vm.dismiss() }
                }
                QuietButton {
                    visible: tray.vm.kind === "held"
                    text: "Apply now"
                    ToolTip.text: "Reload what's saved so far, without waiting for the agent"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: tray.vm.applyNow()
                }
                InkButton {
                    visible: tray.vm.kind === "relaunch"
                    text: "Relaunch"
                    ToolTip.text: tray.vm.relaunchHelp
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: tray.vm.relaunch()
                }
            }
        }
    }

    Component {
        id: rebuildBar
        Column {
            spacing: 8
            width: parent ? parent.width : 0
            Item {
                width: parent.width
                height: Math.max(rtexts.implicitHeight, rbuttons.implicitHeight)
                Symbol { id: hammer; name: "hammer"; color: Theme.text2; font.pixelSize: 12; font.weight: Font.Medium; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    id: rtexts
                    x: hammer.width + 10
                    width: parent.width - x - rbuttons.width - 18
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Text { objectName: "trayHeadline"; width: parent.width; text: tray.vm.headline; color: Theme.text; font.pixelSize: 13; font.weight: Font.Medium; elide: Text.ElideRight }
                    Text { objectName: "trayDetail"; width: parent.width; text: tray.vm.detail; color: Theme.text3; font.pixelSize: 12; wrapMode: Text.Wrap; maximumLineCount: 2 }
                }
                Row {
                    id: rbuttons
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    QuietButton { visible: tray.vm.filesLabel !== ""; text: tray.vm.filesLabel; onClicked: tray.vm.toggleFiles() }
                    Text { visible: tray.vm.about !== ""; text: tray.vm.about; color: Theme.text3; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
                    Loader {
                        readonly property QtObject runner: tray.runner
                        sourceComponent: tray.rebuildButton
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            Column {
                visible: tray.vm.showRebuildFiles
                x: 22
                spacing: 4
                Repeater {
                    model: tray.vm.rebuildFiles
                    delegate: Row {
                        required property var modelData
                        spacing: 8
                        Text { text: modelData.name; font: Theme.monoSmall; color: Theme.text2 }
                        Text { text: modelData.reasons; font.pixelSize: 12; color: Theme.text3 }
                    }
                }
            }
        }
    }
}
