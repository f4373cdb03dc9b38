import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window

// Shown when a merge finds git without a name and e-mail address: what git needs, the two fields,
// where they go (this repository or every one of the person's), and the git command that runs.
Rectangle {
    id: sheet
    objectName: "gitIdentity"
    property QtObject vm: GitIdentity
    implicitWidth: 520
    implicitHeight: column.implicitHeight + 48
    color: Theme.panel
    radius: 16

    Keys.onEscapePressed: vm.cancel()
    Keys.onReturnPressed: save()
    Keys.onEnterPressed: save()
    // With a field empty the sheet says what is missing and puts the keyboard there.
    function save() {
        vm.save()
        if (vm.name.trim() === "") nameField.forceActiveFocus()
        else if (vm.email.trim() === "") emailField.forceActiveFocus()
    }
    Component.onCompleted: (vm.name === "" ? nameField : emailField).forceActiveFocus()

    component Field: TextField {
        width: parent ? parent.width : 300
        placeholderTextColor: Theme.text3
        color: Theme.text
        font.pixelSize: 14
        padding: 9
        background: Rectangle { color: Theme.bg; radius: 8 }
    }

    Column {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 14
        Text {
            text: "Git needs your name and e-mail"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Text {
            objectName: "explanation"
            width: parent.width
            text: sheet.vm.explanation
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: Theme.text2
        }
        Field {
            id: nameField
            objectName: "identityName"
            placeholderText: "Your name"
            text: sheet.vm.name
            onTextEdited: sheet.vm.name = text
        }
        Field {
            id: emailField
            objectName: "identityEmail"
            placeholderText: "you@example.com"
            text: sheet.vm.email
            onTextEdited: sheet.vm.email = text
        }
        Column {
            width: parent.width
            ChoiceRow {
                objectName: "identityEverywhere"
                title: "For every project on this computer"
                selected: sheet.vm.everywhere
                divider: true
                onSelect: sheet.vm.everywhere = true
            }
            ChoiceRow {
                objectName: "identityHere"
                title: "For this project only"
                selected: !sheet.vm.everywhere
                onSelect: sheet.vm.everywhere = false
            }
        }
        Text {
            objectName: "identityCommand"
            width: parent.width
            text: sheet.vm.command
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font: Theme.monoSmall
            color: Theme.text3
        }
        Text {
            objectName: "identityMissing"
            visible: text !== ""
            width: parent.width
            text: sheet.vm.missing
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: Theme.review
        }
        Text {
            objectName: "identityError"
            visible: text !== ""
            width: parent.width
            text: sheet.vm.error
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: Theme.review
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            QuietButton { objectName: "identityCancel"; text: "Cancel"; onClicked: sheet.vm.cancel() }
            InkButton {
                objectName: "identitySave"
                text: sheet.vm.saving ? "Merging…" : "Save and merge"
                enabled: !sheet.vm.saving
                onClicked: sheet.save()
            }
        }
    }
}
