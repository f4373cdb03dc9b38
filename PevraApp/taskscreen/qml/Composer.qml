import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.TaskScreen

// The message box at the foot of a task card: attachment chips, the text box (Return sends,
// Shift-Return breaks the line, Up in an empty box brings back the last message), the agent menu,
// attach and file-tree buttons, and the send button that turns into a stop button while the agent
// replies with nothing new to send.
Item {
    id: root
    property var pane: null
    property bool front: true
    readonly property var composer: pane ? pane.composer : null
    readonly property var draft: pane ? pane.draft : null
    readonly property bool focused: area.activeFocus
    readonly property string face: composer ? composer.face : "idle"
    signal frameChanged()

    implicitHeight: box.height + 6 + 22
    height: implicitHeight

    /// The box's rectangle in `item`'s coordinates.
    function boxFrame(item) { return box.mapToItem(item, 0, 0, box.width, box.height) }
    function focusBox() { area.forceActiveFocus() }

    Component.onCompleted: { area.text = draft ? draft.text : ""; if (front) Qt.callLater(focusBox) }
    Connections {
        target: root.draft
        function onTextChanged() {
            if (area.text === root.draft.text) return
            area.text = root.draft.text
            area.cursorPosition = area.length  // a recalled or example text is written on from its end
        }
        function onFocusRequestsChanged() { root.focusBox() }
    }
    Connections {
        target: root.pane ? root.pane.card : null
        function onShownChanged() { root.focusBox() }
    }

    Rectangle {
        id: box
        objectName: "composerBox"
        x: 36; y: 6
        width: root.width - 72
        height: column.implicitHeight + 24
        radius: 14
        color: Theme.panel
        border.width: root.draft && root.draft.dropTargeted ? 1.5 : 1
        border.color: root.draft && root.draft.dropTargeted ? Theme.working
                      : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, root.focused ? 0.16 : 0.09)
        onXChanged: root.frameChanged()
        onYChanged: root.frameChanged()
        onWidthChanged: root.frameChanged()
        onHeightChanged: root.frameChanged()
        transform: Shake { trigger: root.draft ? root.draft.shake : 0 }

        SoftShadow {
            z: -1
            anchors.fill: parent
            cornerRadius: 14
            blur: root.focused ? 14 : 6
            offsetY: root.focused ? 4 : 2
            strength: root.focused ? 0.07 : 0.035
        }

        Column {
            id: column
            x: 12; y: 12
            width: box.width - 24
            spacing: 6

            AttachmentChips {
                objectName: "attachmentChips"
                width: parent.width
                attachments: root.draft ? root.draft.attachments : null
                height: visible ? implicitHeight : 0
            }
            ScrollView {
                id: scroller
                width: parent.width
                height: Math.min(140, Math.max(40, area.implicitHeight))
                TextArea {
                    id: area
                    objectName: "messageBox"
                    wrapMode: TextEdit.Wrap
                    font.pointSize: 13.5 * 0.75
                    color: Theme.text
                    background: null
                    padding: 0
                    leftPadding: 5
                    topPadding: 4
                    selectByMouse: true
                    Accessible.name: "Message"
                    Accessible.description: "Return sends. Shift-Return starts a new line. Up Arrow in an empty box brings back your last message."
                    onTextChanged: if (root.draft && root.draft.text !== text) root.draft.text = text
                    Keys.onPressed: (event) => {
                        if (!root.composer) return
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                            event.accepted = root.composer.returnKey(event.modifiers)
                        } else if (event.key === Qt.Key_Up && event.modifiers === Qt.NoModifier) {
                            event.accepted = root.composer.upKey()
                        } else if (event.matches(StandardKey.Paste)) {
                            // Files, pictures and texts too long for the box become attachments.
                            event.accepted = root.composer.paste()
                        }
                    }
                    Text {
                        objectName: "placeholder"
                        x: 5; y: area.topPadding
                        visible: area.text.length === 0
                        text: root.composer ? root.composer.placeholder : ""
                        font.pointSize: 13.5 * 0.75
                        color: Theme.text3
                    }
                }
            }
            Row {
                width: parent.width
                spacing: 2
                ComposerMenu {
                    id: menu
                    menu: root.composer ? root.composer.menu : null
                    anchors.verticalCenter: parent.verticalCenter
                }
                ChipButton {
                    objectName: "attachButton"
                    symbol: "paperclip"
                    anchors.verticalCenter: parent.verticalCenter
                    ToolTip.text: "Attach files or images"
                    ToolTip.visible: hovered
                    ToolTip.delay: 800
                    Accessible.name: "Attach files or images"
                    onClicked: chooser.open()
                }
                ChipButton {
                    objectName: "filesButton"
                    on: root.pane ? root.pane.showFiles : false
                    symbol: "folder"
                    anchors.verticalCenter: parent.verticalCenter
                    ToolTip.text: on ? "Hide files" : "Show files"
                    ToolTip.visible: hovered
                    ToolTip.delay: 800
                    Accessible.name: ToolTip.text
                    onClicked: root.pane.showFiles = !root.pane.showFiles
                }
                Item {
                    width: Math.max(0, parent.width - menu.width - 2 * 30 - send.width - 8)
                    height: 1
                }
                PressScaleButton {
                    id: send
                    objectName: "sendButton"
                    width: 28; height: 28
                    readonly property bool stop: root.face === "stop"
                    readonly property bool active: root.face !== "idle"
                    enabled: active
                    scale: active ? 1 : 0.92
                    ToolTip.text: stop ? "Stop this reply (Escape)" : "Send (Return)"
                    ToolTip.visible: hovered
                    ToolTip.delay: 800
                    Accessible.name: stop ? "Stop the reply" : "Send"
                    onClicked: stop ? root.composer.interrupt() : root.composer.send()
                    contentItem: Item {
                        Rectangle {
                            objectName: "sendCircle"
                            anchors.fill: parent
                            radius: 14
                            color: send.active ? Theme.ink : Theme.raised
                        }
                        Symbol {
                            objectName: "sendSymbol"
                            anchors.centerIn: parent
                            name: send.stop ? "stop.fill" : "arrow.up"
                            font.pixelSize: send.stop ? 10 : 12.5
                            font.bold: true
                            color: send.active ? Theme.inkText : Theme.text3
                        }
                    }
                }
            }
        }

        // Over the whole box, the editor included: files, pictures and texts too long for the box
        // become attachments; any other text drag is turned down here and reaches the editor.
        DropArea {
            id: drops
            objectName: "composerDrop"
            anchors.fill: parent
            z: 2
            function pictureFormat(formats) {
                for (let i = 0; i < formats.length; ++i)
                    if (formats[i].startsWith("image/")) return formats[i]
                return ""
            }
            function takes(drag) {
                return drag.hasUrls || pictureFormat(drag.formats) !== ""
                       || (drag.hasText && root.composer !== null && root.composer.tooLong(drag.text))
            }
            onEntered: (drag) => {
                const on = root.composer !== null && takes(drag)
                drag.accepted = on
                if (root.draft) root.draft.dropTargeted = on
            }
            onExited: if (root.draft) root.draft.dropTargeted = false
            onDropped: (drop) => {
                if (root.draft) root.draft.dropTargeted = false
                if (!root.composer) return
                // Taken as a copy: the person's file stays where it is.
                const format = drop.hasUrls ? "" : pictureFormat(drop.formats)
                if (drop.hasUrls || format !== "")
                    root.composer.drop(drop.hasUrls ? drop.urls : [], format,
                                       format === "" ? new ArrayBuffer(0) : drop.getDataAsArrayBuffer(format))
                else if (drop.hasText)
                    root.composer.dropText(drop.text)
                drop.accept(Qt.CopyAction)
            }
        }
    }

    // Escape stops a running reply whatever the box holds; otherwise it is not the composer's.
    Shortcut {
        sequence: "Escape"
        enabled: root.front && root.composer !== null && root.composer.busy
        onActivated: root.composer.interrupt()
    }

    FileChooser {
        id: chooser
        onChosen: (urls) => root.composer.attach(urls)
    }
}
