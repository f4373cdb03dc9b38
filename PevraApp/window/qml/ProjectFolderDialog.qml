import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window

// The model's Open panel, in the window it is opened over: one folder at a time with its
// subfolders and Xcode projects. Open opens exactly what the person chose (the highlighted row,
// else the folder shown) and says why when that is no project; a double click enters a folder or
// opens a project's.
ModalPanel {
    id: dialog
    objectName: "projectFolderPanel"
    property var parentWindow: null
    parent: parentWindow ? parentWindow.body : null

    function open() {
        chooser.show("")
        isPresented = true
    }

    FolderChooser {
        id: chooser
        onChosen: folder => {
            dialog.isPresented = false
            appModel.projects.projectPanelChose(folder)
        }
    }

    panel: Component {
        FocusScope {
            id: sheet
            implicitWidth: 620
            implicitHeight: 484
            focus: true
            Component.onCompleted: list.forceActiveFocus()

            Keys.onUpPressed: event => {
                if (event.modifiers & Qt.AltModifier) chooser.up()
                else chooser.move(-1)
            }
            Keys.onDownPressed: chooser.move(1)
            Keys.onReturnPressed: chooser.open()
            Keys.onEnterPressed: chooser.open()
            // Ctrl+L types a path, as in other open panels; taken before the menu's Relaunch App.
            function isTypePath(event) {
                return event.key === Qt.Key_L && (event.modifiers & Qt.ControlModifier)
            }
            Keys.onShortcutOverride: event => event.accepted = isTypePath(event)
            Keys.onPressed: event => {
                if (!isTypePath(event)) return
                pathField.forceActiveFocus()
                pathField.selectAll()
                event.accepted = true
            }

            Column {
                x: 24
                y: 22
                width: parent.width - 48
                spacing: 14

                Text {
                    text: "Choose a folder containing an Xcode project or workspace"
                    width: parent.width
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: Theme.text
                }

                Row {
                    width: parent.width
                    spacing: 8
                    QuietButton {
                        objectName: "folderUp"
                        small: true
                        text: Symbols.glyph("arrow.up")
                        enabled: chooser.folder !== "/"
                        Accessible.name: "Enclosing folder"
                        ToolTip.visible: hovered
                        ToolTip.text: "Enclosing folder"
                        onClicked: chooser.up()
                    }
                    TextField {
                        id: pathField
                        objectName: "folderPath"
                        width: parent.width - x
                        text: chooser.folder
                        font.pixelSize: 13
                        color: Theme.text
                        selectByMouse: true
                        background: Rectangle { radius: 7; color: Theme.bg; border.color: Theme.line }
                        Keys.onReturnPressed: {
                            chooser.goTo(text)
                            list.forceActiveFocus()
                        }
                        Keys.onEnterPressed: {
                            chooser.goTo(text)
                            list.forceActiveFocus()
                        }
                        Keys.onEscapePressed: {
                            text = chooser.folder
                            list.forceActiveFocus()
                        }
                    }
                }

                Rectangle {
                    width: parent.width
                    height: 270
                    radius: 10
                    color: Theme.bg
                    border.color: Theme.lineSoft
                    ListView {
                        id: list
                        objectName: "folderList"
                        anchors.fill: parent
                        anchors.margins: 4
                        clip: true
                        focus: true
                        // The keys move the chooser's highlight, not the list's own current row.
                        keyNavigationEnabled: false
                        boundsBehavior: Flickable.StopAtBounds
                        model: chooser.entries
                        ScrollBar.vertical: ScrollBar {}
                        Connections {
                            target: chooser
                            function onHighlightedChanged() {
                                if (chooser.highlighted >= 0) list.positionViewAtIndex(chooser.highlighted, ListView.Contain)
                            }
                        }
                        delegate: Rectangle {
                            id: row
                            required property var modelData
                            required property int index
                            objectName: "folderRow_" + modelData.name
                            width: list.width
                            height: 30
                            radius: 6
                            color: index === chooser.highlighted ? Theme.raised : "transparent"
                            Symbol {
                                x: 10
                                anchors.verticalCenter: parent.verticalCenter
                                name: row.modelData.kind === "folder" ? "folder" : "hammer"
                                font.pixelSize: 12
                                color: Theme.text3
                            }
                            Text {
                                x: 32
                                width: parent.width - 40
                                anchors.verticalCenter: parent.verticalCenter
                                text: row.modelData.name
                                elide: Text.ElideMiddle
                                font.pixelSize: 13
                                color: Theme.text
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: {
                                    chooser.highlighted = row.index
                                    list.forceActiveFocus()
                                }
                                onDoubleClicked: chooser.activate(row.index)
                            }
                        }
                        // A click on the ground below the rows takes the highlight away: Open then
                        // opens the folder shown.
                        footer: MouseArea {
                            objectName: "folderListGround"
                            width: list.width
                            height: Math.max(30, list.height - list.count * 30)
                            onClicked: {
                                chooser.highlighted = -1
                                list.forceActiveFocus()
                            }
                        }
                    }
                    Text {
                        objectName: "folderEmpty"
                        anchors.centerIn: parent
                        visible: !chooser.busy && chooser.entries.length === 0 && chooser.message === ""
                        text: "No folders in here"
                        font.pixelSize: 13
                        color: Theme.text3
                    }
                }

                Text {
                    objectName: "folderMessage"
                    width: parent.width
                    height: 40
                    text: chooser.message
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Theme.review
                }
            }

            Row {
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 22
                spacing: 10
                QuietButton {
                    objectName: "folderCancel"
                    text: "Cancel"
                    onClicked: dialog.isPresented = false
                }
                InkButton {
                    objectName: "folderOpen"
                    text: "Open"
                    enabled: !chooser.busy
                    onClicked: chooser.open()
                }
            }
        }
    }
}
