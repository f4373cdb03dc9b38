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
    // What the content shows: the last kind that was shown, so a leaving tray keeps its words
    // while it moves out.
    property var face: ({})
    function look() {
        if (!vm || vm.key === "") return
        face = {key: vm.key, kind: vm.kind, alert: vm.alert, symbol: vm.symbol, headline: vm.headline,
                detail: vm.detail, openLabel: vm.openLabel, openHelp: vm.openHelp, relaunchHelp: vm.relaunchHelp,
                filesLabel: vm.filesLabel, about: vm.about, showRebuildFiles: vm.showRebuildFiles,
                rebuildFiles: vm.rebuildFiles}
    }
    Connections { target: tray.vm; function onChanged() { tray.look() } }
    onVmChanged: look()
    Component.onCompleted: look()
    // Leaving, the tray gives its room back on the same ease-out; held at the bottom by the
    // composer, its frame goes down under it.
    property real leavingHeight: 0
    implicitHeight: shown ? frame.height : leavingHeight
    visible: shown || leave.running
    enabled: shown   // a leaving tray's buttons act on nothing
    // The tray comes in from the bottom edge while fading in, and a new kind's content fades in,
    // both on the tray motion (the soft spring, or Reduce Motion's ease-out). It leaves the same
    // way out on its own short ease-out.
    onShownChanged: {
        if (shown) {
            leave.stop()
            enter.restart()
        } else {
            enter.stop()
            leavingHeight = frame.height
            leave.restart()
        }
    }
    ParallelAnimation {
        id: enter
        NumberAnimation { target: frame; property: "opacity"; from: 0; to: 1; duration: Motion.softDuration; easing: Motion.softEasing }
        NumberAnimation { target: rise; property: "y"; from: 16; to: 0; duration: Motion.softDuration; easing: Motion.softEasing }
    }
    ParallelAnimation {
        id: leave
        NumberAnimation { target: frame; property: "opacity"; to: 0; duration: Motion.ms(0.18); easing: Motion.easeOut }
        NumberAnimation { target: rise; property: "y"; to: 16; duration: Motion.ms(0.18); easing: Motion.easeOut }
        NumberAnimation { target: tray; property: "leavingHeight"; to: 0; duration: Motion.ms(0.18); easing: Motion.easeOut }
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
        color: tray.vm && tray.face.alert ? Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.07)
                                        : Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.55)
        border.width: 1
        border.color: tray.vm && tray.face.alert ? Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.18)
                                               : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.06)
        Loader {
            id: content
            objectName: "trayContent"
            x: 14
            y: 9
            width: frame.width - 28
            property string key: tray.face.key || ""
            onKeyChanged: { active = false; active = key !== ""; if (active) fadeIn.restart() }
            active: key !== ""
            sourceComponent: tray.face.kind === "done" ? doneBar
                : tray.face.kind === "rebuild" ? rebuildBar
                : standardBar
        }
    }

    Component {
        id: doneBar
        Row {
            spacing: 9
            Symbol { name: "checkmark.circle.fill"; color: Theme.working; font.pixelSize: 13; font.weight: Font.Medium }
            Text { objectName: "trayHeadline"; text: tray.face.headline; color: Theme.text; font.pixelSize: 13; font.weight: Font.Medium }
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
                name: tray.face.symbol
                color: tray.face.alert ? Theme.review : tray.face.kind === "held" ? Theme.text3 : Theme.text2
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
                    text: tray.face.headline
                    color: Theme.text
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "trayDetail"
                    width: parent.width
                    text: tray.face.detail
                    visible: text !== ""
                    color: Theme.text3
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    maximumLineCount: tray.face.kind === "held" ? 1 : 2
                    elide: Text.ElideRight
                }
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                QuietButton { visible: tray.face.kind === "missing"; text: "Close Project"; onClicked: tray.vm.closeProject() }
                InkButton {
                    visible: tray.face.kind === "missing"
                    text: "Locate\u2026"
                    ToolTip.text: "Open the project from where it is now"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: tray.vm.locate()
                }
                QuietButton {
                    objectName: "trayOpen"
                    visible: tray.face.kind === "failed" && tray.face.openLabel !== ""
                    text: tray.face.openLabel
                    ToolTip.text: tray.face.openHelp
                    ToolTip.visible: hovered && tray.face.openHelp !== ""
                    ToolTip.delay: 600
                    onClicked: tray.vm.open()
                }
                InkButton { objectName: "trayFix"; visible: tray.face.kind === "failed"; text: "Fix with Claude"; onClicked: tray.vm.fix() }
                Symbol {
                    objectName: "trayDismiss"
                    visible: tray.face.kind === "failed"
                    name: "xmark"
                    color: Theme.text3
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: "Dismiss"
                    MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: tray.vm.dismiss() }
                }
                QuietButton {
                    visible: tray.face.kind === "held"
                    text: "Apply now"
                    ToolTip.text: "Reload what's saved so far, without waiting for the agent"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: tray.vm.applyNow()
                }
                InkButton {
                    visible: tray.face.kind === "relaunch"
                    text: "Relaunch"
                    ToolTip.text: tray.face.relaunchHelp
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
                id: rline
                width: parent.width
                // Where the words would get too narrow beside the buttons (a narrow column), the
                // buttons go under the words instead of over them.
                readonly property bool stacked: width - hammer.width - 10 - rbuttons.sideBySideWidth - 18 < 160
                height: stacked ? rtexts.implicitHeight + 8 + rbuttons.implicitHeight
                                : Math.max(rtexts.implicitHeight, rbuttons.implicitHeight)
                Symbol { id: hammer; name: "hammer"; color: Theme.text2; font.pixelSize: 12; font.weight: Font.Medium; y: rtexts.y + (Math.min(rtexts.implicitHeight, 20) - height) / 2 }
                Column {
                    id: rtexts
                    x: hammer.width + 10
                    width: Math.max(0, rline.stacked ? parent.width - x : parent.width - x - rbuttons.width - 18)
                    y: rline.stacked ? 0 : (parent.height - implicitHeight) / 2
                    spacing: 1
                    Text { objectName: "trayHeadline"; width: parent.width; text: tray.face.headline; color: Theme.text; font.pixelSize: 13; font.weight: Font.Medium; elide: Text.ElideRight }
                    Text { objectName: "trayDetail"; width: parent.width; text: tray.face.detail; color: Theme.text3; font.pixelSize: 12; wrapMode: Text.Wrap; maximumLineCount: 2 }
                }
                Row {
                    id: rbuttons
                    objectName: "rebuildBarButtons"
                    // Its width beside the words, the rebuild's usual time included.
                    readonly property real sideBySideWidth: (filesButton.visible ? filesButton.implicitWidth + spacing : 0)
                                                            + (tray.face.about !== "" ? about.implicitWidth + spacing : 0)
                                                            + (rebuildLoader.item ? rebuildLoader.item.width : 0)
                    x: Math.max(0, parent.width - width)
                    y: rline.stacked ? rtexts.implicitHeight + 8 : (parent.height - height) / 2
                    spacing: 8
                    QuietButton { id: filesButton; visible: tray.face.filesLabel !== ""; text: tray.face.filesLabel; onClicked: tray.vm.toggleFiles() }
                    // Under the words there is room for the buttons only: the rebuild's usual time goes.
                    Text { id: about; visible: tray.face.about !== "" && !rline.stacked; text: tray.face.about; color: Theme.text3; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
                    Loader {
                        id: rebuildLoader
                        readonly property QtObject runner: tray.runner
                        sourceComponent: tray.rebuildButton
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            Column {
                visible: tray.face.showRebuildFiles
                x: 22
                spacing: 4
                Repeater {
                    model: tray.face.rebuildFiles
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
