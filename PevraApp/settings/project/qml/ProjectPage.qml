import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The Project page: name, settings file, folder, scheme, automatic rebuild and Xcode; then the
// two ways out, each behind a confirmation.
Column {
    id: root
    property var page  // ProjectPageVM
    readonly property var schemes: page ? page.schemes : []
    readonly property string scheme: page ? page.scheme : ""
    signal reveal(string what)
    signal openInXcode()
    width: parent ? parent.width : 560
    spacing: 24
    Component.onCompleted: if (page) page.shown()
    Component.onDestruction: if (page) page.commit()

    SettingsCard {
        width: parent.width
        SettingsRow {
            label: "Name"
            detail: "How the project reads in the sidebar. The folder keeps its name."
            icon: "textformat"; divider: true
            TextField {
                placeholderTextColor: Theme.text3
                objectName: "nameField"
                width: 180
                background: null
                font.pixelSize: 13
                color: Theme.text
                horizontalAlignment: Text.AlignRight
                placeholderText: root.page ? root.page.placeholder : ""
                maximumLength: root.page ? root.page.nameLimit : 255
                text: root.page ? root.page.title : ""
                onTextEdited: root.page.title = text
                onAccepted: root.page.commit()
            }
        }
        SettingsRow {
            label: "Settings file"
            detail: "Committable, ignorable, editable by hand. Versioned."
            icon: "doc.text"; divider: true
            Row {
                spacing: 8
                Text { text: ".pevra.json"; font: Theme.monoSmall; color: Theme.text2; anchors.verticalCenter: parent.verticalCenter }
                LinkButton {
                    objectName: "revealFile"; text: "Reveal"
                    enabled: root.page ? root.page.settingsFileExists : false
                    onClicked: root.reveal("settings")
                }
            }
        }
        SettingsRow {
            label: "Folder"
            detail: root.page ? root.page.folderText : ""
            icon: "folder"; divider: true
            LinkButton { objectName: "revealFolder"; text: Platform.revealInFileManager; onClicked: root.reveal("folder") }
        }
        SettingsRow {
            label: "Scheme"
            detail: root.page ? root.page.schemeDetail : ""
            icon: "target"; divider: true
            MenuPicker {
                visible: root.schemes.length > 0
                model: root.schemes
                currentIndex: root.schemes.indexOf(root.scheme)
                objectName: "schemePicker"
                onActivated: root.page.pickScheme(currentText)
                Accessible.name: "Scheme"
            }
            Text {
                visible: root.schemes.length === 0
                objectName: "schemeText"
                text: root.page ? root.page.schemeText : "Not read yet"
                font.pointSize: 12.5 * 0.75
                color: Theme.text2
            }
        }
        SettingsRow {
            label: "Rebuild automatically"
            detail: "When a change can't hot reload, rebuild at once. Off, Pevra says \"changes need a rebuild\" and waits for Rebuild (" + Platform.shortcut("Ctrl+B") + "), so an agent's run of edits rebuilds once at the end. Hot reloads happen either way."
            icon: "arrow.triangle.2.circlepath"; divider: true
            ToggleSwitch {
                Accessible.name: "Rebuild automatically"
                checked: root.page ? root.page.rebuildAutomatically : false
                onToggled: root.page.rebuildAutomatically = checked
            }
        }
        SettingsRow {
            label: "Xcode"
            detail: "Pevra builds into its own DerivedData; Xcode's is untouched."
            icon: "hammer"
            LinkButton { objectName: "openXcode"; text: "Open in Xcode"; onClicked: root.openInXcode() }
        }
    }

    Column {
        width: parent.width
        spacing: 9
        SectionHeader { title: "Danger" }
        SettingsCard {
            width: parent.width
            SettingsRow {
                label: "Close project"
                detail: "Stops its sessions and removes it from the sidebar. Nothing on disk changes."
                icon: "xmark.circle"; divider: true
                DangerButton { objectName: "closeProject"; text: "Close Project"; onClicked: closeDialog.open() }
            }
            SettingsRow {
                label: "Delete project data"
                detail: "Closes it and removes everything Pevra keeps for it: builds, tasks, transcripts, simulator installs. Starts from scratch next time."
                icon: "trash"
                DangerButton { objectName: "deleteData"; text: "Delete Data\u2026"; onClicked: deleteDialog.open() }
            }
        }
    }

    Dialog {
        id: closeDialog
        // A set width, centred on the window: sized from its words and buttons, the box
        // looped on its own width.
        width: 420
        anchors.centerIn: Overlay.overlay
        title: root.page ? root.page.closeTitle : ""
        modal: true
        // A fixed measure: a wrapped text's own width follows its words and the dialog's width
        // followed the text, a loop each time the words changed.
        Item {
            implicitWidth: 360
            implicitHeight: closeWords.implicitHeight
            Label { id: closeWords; text: "Its sessions stop and it leaves the sidebar. The folder and its git history stay as they are."; wrapMode: Text.WordWrap; width: 360 }
        }
        footer: DialogButtonBox {
            Button { text: "Close Project"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; objectName: "confirmClose"; onClicked: { closeDialog.close(); root.page.closeProject() } }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole; onClicked: closeDialog.close() }
        }
    }
    Dialog {
        id: deleteDialog
        // A set width, centred on the window: sized from its words and buttons, the box
        // looped on its own width.
        width: 420
        anchors.centerIn: Overlay.overlay
        title: root.page ? root.page.deleteTitle : ""
        modal: true
        Item {
            implicitWidth: 360
            implicitHeight: deleteWords.implicitHeight
            Label { id: deleteWords; text: root.page ? root.page.deleteMessage : ""; wrapMode: Text.WordWrap; width: 360 }
        }
        footer: DialogButtonBox {
            Button { text: "Delete Data"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; objectName: "confirmDelete"; onClicked: { deleteDialog.close(); root.page.deleteData() } }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole; onClicked: deleteDialog.close() }
        }
    }
}
