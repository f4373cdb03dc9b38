import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window

// A hunk card's hint and actions (Ask Pevra with its note, Discard): made by the header when the
// pointer first comes over it.
Row {
    id: actions
    required property HunkHeader header
    spacing: 8
    ScaleFade {
        objectName: "tickHint"
        from: 1
        shown: actions.header.hovered && actions.header.discardTitle.length === 0 && !actions.header.asking
        // Ticked lines put their button where the hint was: it leaves the row at once, not after
        // its fade, so the button does not move away from the pointer once it shows.
        visible: opacity > 0 && actions.header.discardTitle.length === 0
        anchors.verticalCenter: parent.verticalCenter
        Text {
            text: "Tick lines to discard just those"
            font.pointSize: 11.5 * 0.75
            color: Theme.text3
        }
    }
    Row {
        objectName: "hunkActions"
        spacing: 2
        // Transparent, the actions keep their place; made under the pointer, they fade in too.
        property bool made: false
        Component.onCompleted: made = true
        opacity: made && (actions.header.hovered || actions.header.asking) ? 1 : 0
        Behavior on opacity { enabled: !Motion.instant; NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing } }
        PressScaleButton {
            id: askButton
            objectName: "askButton"
            enabled: actions.header.enabledCard
            onClicked: if (noteLoader.item) noteLoader.item.open(); else noteLoader.active = true
            contentItem: Rectangle {
                implicitWidth: askLabel.implicitWidth + 16 + 20
                implicitHeight: askLabel.implicitHeight + 6
                radius: height / 2
                color: Theme.panel
                border.color: Theme.line
                MascotView {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 0.82 * 14
                    mood: 0
                    ink: Theme.ink
                    paper: Theme.inkText
                    animated: false
                }
                Text {
                    id: askLabel
                    x: 28
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Ask Pevra"
                    font.pointSize: 11.5 * 0.75
                    font.weight: Font.Medium
                    color: Theme.text2
                }
            }
            Loader {
                id: noteLoader
                active: false
                x: parent.width - 340
                y: parent.height + 4
                source: "NotePopover.qml"
                // The card the note was asked on: a reused row may show another.
                property int askedHunk: -1
                onLoaded: {
                    actions.header.noteMade = true
                    item.sent.connect((note) => actions.header.ask(askedHunk, note))
                    item.aboutToShow.connect(() => askedHunk = actions.header.hunk)
                    item.openedChanged.connect(() => actions.header.asking = item.opened)
                    item.open()
                }
                Connections {
                    target: actions.header
                    function onHunkChanged() { if (noteLoader.item) noteLoader.item.close() }
                }
            }
        }
        PressScaleButton {
            objectName: "discardHunk"
            enabled: actions.header.enabledCard
            onClicked: actions.header.discardHunk()
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Revert this hunk in the worktree"
            contentItem: Rectangle {
                implicitWidth: discardLabel.implicitWidth + 16
                implicitHeight: discardLabel.implicitHeight + 6
                radius: height / 2
                color: Theme.panel
                border.color: Theme.line
                Text {
                    id: discardLabel
                    anchors.centerIn: parent
                    text: "\u21B6 Discard"
                    font.pointSize: 11.5 * 0.75
                    font.weight: Font.Medium
                    color: Theme.text2
                }
            }
        }
    }
}
