import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Editor

// One project file: header, then the picture, "Binary file", rendered Markdown or the editor;
// the unsaved-changes bar lies over the header while the person is asked.
Rectangle {
    id: viewer
    property var file               // a FileViewerVM
    property string icon: file ? file.icon : "doc.fill"
    property bool docked: true
    color: Theme.panel
    radius: docked ? 0 : 16  // the modal panel's corners
    implicitWidth: docked ? 0 : 980
    implicitHeight: docked ? 0 : 700

    // Ctrl+S reaches the viewer through the focused item: the editor saves on its own, any other
    // item of the viewer passes the key up to here. No window-wide shortcut, so two viewers (or a
    // viewer and its editor) never both claim the key.
    focus: true
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_S && (event.modifiers & Qt.ControlModifier) && !(event.modifiers & Qt.ShiftModifier)) {
            viewer.file.save()
            event.accepted = true
        }
    }
    // In a modal panel, Escape goes on to the panel, which asks the viewer before it closes.
    Keys.onEscapePressed: (event) => {
        if (docked || file.closing.askClose) file.closing.cancel()
        else event.accepted = false
    }
    Component.onCompleted: forceActiveFocus()

    Column {
        anchors.fill: parent
        Item {
            id: header
            objectName: "header"
            width: parent.width; height: 52
            Row {
                anchors { left: parent.left; leftMargin: 18; verticalCenter: parent.verticalCenter }
                spacing: 10
                Symbol { name: viewer.icon; font.pixelSize: 13; color: Theme.text2 }
                Text {
                    objectName: "fileName"
                    text: viewer.file.name; font.pointSize: 13.5 * 0.75; font.weight: Font.Medium; color: Theme.text
                    elide: Text.ElideMiddle
                    width: Math.max(0, Math.min(implicitWidth, header.width - 18 - x - 10 - actions.width - 12))
                }
                Rectangle {
                    objectName: "dirtyDot"
                    visible: viewer.file.dirty
                    width: 6; height: 6; radius: 3; color: Theme.review
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "folder"
                    text: viewer.file.folder; font.pixelSize: 12; color: Theme.text3
                    elide: Text.ElideMiddle
                    // What is left of the header once the buttons on the right have their room.
                    width: Math.max(0, Math.min(implicitWidth, 320, header.width - 18 - x - 10 - actions.width - 12))
                    visible: width > 24
                }
            }
            Row {
                id: actions
                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                spacing: 10
                Row {
                    visible: viewer.file.isMarkdown && !viewer.file.loadedBinary
                    spacing: 2
                    Repeater {
                        model: ["Preview", "Edit"]
                        Rectangle {
                            readonly property bool on: (index === 1) === viewer.file.editing
                            width: label.implicitWidth + 20; height: label.implicitHeight + 8; radius: 6
                            color: on ? Theme.panel : "transparent"
                            Text { id: label; anchors.centerIn: parent; text: modelData; font.pixelSize: 12; color: parent.on ? Theme.text : Theme.text2 }
                            MouseArea { anchors.fill: parent; onClicked: viewer.file.editing = index === 1 }
                        }
                    }
                }
                Row {
                    objectName: "counts"
                    visible: viewer.file.problems.diagnostics.length > 0
                    spacing: 10
                    anchors.verticalCenter: parent.verticalCenter
                    Row {
                        visible: viewer.file.problems.errorCount > 0
                        spacing: 4
                        Symbol { name: "exclamationmark.circle.fill"; font.pixelSize: 12; color: Theme.del }
                        Text { objectName: "errorCount"; text: viewer.file.problems.errorCount; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.del }
                    }
                    Row {
                        visible: viewer.file.problems.warningCount > 0
                        spacing: 4
                        Symbol { name: "exclamationmark.triangle.fill"; font.pixelSize: 12; color: Theme.review }
                        Text { objectName: "warningCount"; text: viewer.file.problems.warningCount; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.review }
                    }
                    HoverHandler { id: countsHover }
                    ToolTip.visible: countsHover.hovered
                    ToolTip.delay: 500
                    ToolTip.text: viewer.file.problems.diagnosticsTip
                }
                InkButton {
                    objectName: "saveButton"
                    visible: viewer.file.dirty && !viewer.file.showsImage && !viewer.file.loadedBinary && !viewer.file.largeFile.large
                    text: "Save  " + viewer.file.saveShortcut
                    onClicked: viewer.file.save()
                }
                Text {
                    objectName: "savedMark"
                    visible: !viewer.file.dirty && !viewer.file.showsImage && !viewer.file.loadedBinary
                    text: viewer.file.largeFile.large ? "Read-only" : "Saved"; font.pixelSize: 12; color: Theme.text3
                    anchors.verticalCenter: parent.verticalCenter
                }
                QuietButton {
                    objectName: "previewButton"
                    visible: viewer.file.preview.canPreview
                    small: true
                    text: "\u25B6 Preview"
                    ToolTip.visible: hovered
                    ToolTip.text: "Show this file's #Preview on the phone; edits reload into it"
                    onClicked: viewer.file.preview.showPreview()
                }
                Symbol {
                    objectName: "openInXcode"
                    name: "arrow.up.forward.app"; font.pixelSize: 12; color: Theme.text3; width: 26; height: 26
                    horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                    Accessible.name: "Open in Xcode"
                    MouseArea {
                        id: openArea
                        anchors.fill: parent; hoverEnabled: true
                        onClicked: viewer.file.openExternally()
                    }
                    ToolTip.visible: openArea.containsMouse
                    ToolTip.text: "Open in Xcode"
                }
                Symbol {
                    name: "xmark"; font.pixelSize: 12; color: Theme.text3; width: 26; height: 26
                    horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                    Accessible.name: "Close"
                    MouseArea {
                        id: closeArea
                        anchors.fill: parent; hoverEnabled: true
                        onClicked: viewer.file.closing.requestClose()
                    }
                    ToolTip.visible: closeArea.containsMouse
                    ToolTip.text: "Close"
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.lineSoft }
        Item {
            id: body
            width: parent.width; height: parent.height - 53
            // One content per file: a file that replaces another never shows the other's text,
            // edits, undo history or scroll, and the header's name and the text come from one file.
            Repeater {
                model: viewer.file ? [viewer.file] : []
                delegate: FileViewerBody {
                    file: modelData
                    width: body.width
                    height: body.height
                }
            }
        }
    }

    Rectangle {
        id: unsavedBar
        objectName: "unsavedBar"
        visible: viewer.file.closing.askClose
        // Too narrow for the message beside the buttons (docked next to the phone): the message
        // takes the first line and the buttons wrap below it, right-aligned.
        readonly property real room: width - 32
        readonly property bool stacked: unsavedButtons.natural + 10 + 23 + 140 > room
        width: parent.width
        height: stacked ? unsavedButtons.y + unsavedButtons.height + 12 : 52
        radius: viewer.radius
        color: Theme.panel
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.lineSoft }
        Row {
            id: unsavedLine
            x: 16
            y: parent.stacked ? 14 : (52 - height) / 2
            spacing: 10
            Symbol { id: unsavedMark; anchors.verticalCenter: parent.verticalCenter; name: "exclamationmark.circle.fill"; color: Theme.review; font.pixelSize: 13 }
            // The message gives way to the buttons: cut at its tail, never under them.
            Text {
                objectName: "unsavedMessage"
                text: viewer.file.name + " has unsaved changes."; font.pixelSize: 13; font.weight: Font.Medium; color: Theme.text
                elide: Text.ElideRight
                width: Math.max(0, Math.min(implicitWidth, unsavedBar.room - unsavedMark.width - 10
                                                           - (unsavedBar.stacked ? 0 : unsavedButtons.width + 10)))
            }
        }
        Flow {
            id: unsavedButtons
            objectName: "unsavedButtons"
            readonly property real natural: keepEditing.implicitWidth + discardChanges.implicitWidth + saveAndClose.implicitWidth + 20
            width: unsavedBar.stacked ? unsavedBar.room : natural
            x: unsavedBar.width - 16 - width
            y: unsavedBar.stacked ? unsavedLine.y + unsavedLine.height + 10 : (52 - height) / 2
            spacing: 10
            // Laid out from the right: the first child is the rightmost.
            layoutDirection: Qt.RightToLeft
            InkButton { id: saveAndClose; objectName: "saveAndClose"; text: "Save and Close"; onClicked: viewer.file.closing.saveAndClose() }
            QuietButton { id: discardChanges; objectName: "discardChanges"; text: "Discard Changes"; onClicked: viewer.file.closing.closeNow() }
            QuietButton { id: keepEditing; objectName: "keepEditing"; text: "Keep Editing"; onClicked: viewer.file.closing.askClose = false }
        }
    }
}
