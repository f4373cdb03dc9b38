import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pevra.Theme
import Pevra.Onboarding

// The new-project sheet, shown in the kit's modal panel: name, organization, interface and
// location; Create writes the project from the template, opens it and closes the sheet.
Rectangle {
    id: sheet
    objectName: "newProject"
    property NewProjectVM vm: NewProjectVM {}
    implicitWidth: 600
    implicitHeight: 560
    width: 600
    height: 560
    color: Theme.panel
    radius: 16

    function submit() { if (vm.ready) vm.create() }
    Keys.onEscapePressed: vm.close()
    Keys.onReturnPressed: submit()
    Keys.onEnterPressed: submit()
    Component.onCompleted: nameField.forceActiveFocus()

    component Label: Text {
        font.pixelSize: 11
        font.weight: Font.Medium
        font.letterSpacing: 0.6
        color: Theme.text3
    }
    component Box: Rectangle {
        default property alias content: inner.data
        width: parent ? parent.width : 300
        height: inner.childrenRect.height + 18
        radius: 10
        color: Theme.bg
        Item { id: inner; x: 12; y: 9; width: parent.width - 24; height: childrenRect.height }
    }

    Column {
        anchors.fill: parent
        Item {
            width: parent.width
            height: 22 + 18 + 28
            Text { x: 24; y: 22; text: "New Project"; font.pixelSize: 22; font.weight: Font.DemiBold; color: Theme.text }
            StyledButton {
                objectName: "close"
                anchors.right: parent.right
                anchors.rightMargin: 24
                y: 26
                symbol: "xmark"
                fontSize: 12
                textColor: Theme.text3
                padH: 4
                padV: 4
                ToolTip.visible: hovered
                ToolTip.text: "Close"
                Accessible.name: "Close"
                onClicked: sheet.vm.close()
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.lineSoft }
        Column {
            id: form
            x: 24
            width: parent.width - 48
            topPadding: 24
            spacing: 22
            Row {
                spacing: 18
                width: parent.width
                IconPreview { objectName: "iconPreview"; name: sheet.vm.previewName }
                Column {
                    width: parent.width - 72 - 18
                    spacing: 12
                    Column {
                        width: parent.width
                        spacing: 5
                        Label { text: "NAME" }
                        Box {
                            TextField {
                                placeholderTextColor: Theme.text3
                                id: nameField
                                objectName: "nameField"
                                width: parent.width
                                background: null
                                padding: 0
                                placeholderText: "My App"
                                font.pixelSize: 15
                                font.weight: Font.Medium
                                color: Theme.text
                                text: sheet.vm.name
                                onTextEdited: sheet.vm.name = text
                                onAccepted: sheet.submit()
                            }
                        }
                    }
                    Column {
                        width: parent.width
                        spacing: 5
                        Label { text: "ORGANIZATION IDENTIFIER" }
                        Box {
                            TextField {
                                placeholderTextColor: Theme.text3
                                objectName: "orgField"
                                width: parent.width
                                background: null
                                padding: 0
                                placeholderText: "com.example"
                                font: Theme.mono
                                color: Theme.text
                                text: sheet.vm.org
                                onTextEdited: sheet.vm.org = text
                                onAccepted: sheet.submit()
                            }
                        }
                    }
                    Text { objectName: "bundleLine"; text: sheet.vm.bundleLine; font.pointSize: 11.5 * 0.75; color: Theme.text3 }
                }
            }
            Column {
                width: parent.width
                spacing: 8
                Label { text: "INTERFACE" }
                Row {
                    spacing: 10
                    width: parent.width
                    InterfaceCard {
                        id: swiftUICard
                        objectName: "swiftUICard"
                        width: (parent.width - 10) / 2
                        height: Math.max(implicitHeight, uiKitCard.implicitHeight)
                        title: "SwiftUI"
                        detail: "Declarative views, @State, previews. Hot reload swaps view bodies in place."
                        symbol: "swift"
                        selected: sheet.vm.interfaceChoice === "SwiftUI"
                        onClicked: sheet.vm.interfaceChoice = "SwiftUI"
                    }
                    InterfaceCard {
                        id: uiKitCard
                        objectName: "uiKitCard"
                        width: (parent.width - 10) / 2
                        height: Math.max(implicitHeight, swiftUICard.implicitHeight)
                        title: "UIKit"
                        detail: "AppDelegate, scenes, view controllers. Hot reload rebuilds the visible controller."
                        symbol: "square.stack.3d.up"
                        selected: sheet.vm.interfaceChoice === "UIKit"
                        onClicked: sheet.vm.interfaceChoice = "UIKit"
                    }
                }
            }
            Column {
                width: parent.width
                spacing: 5
                Label { text: "LOCATION" }
                Box {
                    Text {
                        objectName: "location"
                        width: parent.width - choose.width - 10
                        text: sheet.vm.parentDisplay
                        elide: Text.ElideMiddle
                        font.pointSize: 12.5 * 0.75
                        color: Theme.text2
                    }
                    LinkButton {
                        id: choose
                        objectName: "choose"
                        anchors.right: parent.right
                        text: "Choose…"
                        onClicked: folderDialog.open()
                    }
                }
            }
            Text {
                objectName: "error"
                visible: sheet.vm.error !== ""
                width: parent.width
                text: sheet.vm.error
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: Theme.review
            }
        }
    }
    Rectangle { anchors.bottom: footer.top; width: parent.width; height: 1; color: Theme.lineSoft }
    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: 60
        Text {
            objectName: "summary"
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 48 - buttons.width - 12
            text: sheet.vm.summary
            elide: Text.ElideMiddle
            font.pixelSize: 12
            color: Theme.text3
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            QuietButton { objectName: "cancel"; text: "Cancel"; onClicked: sheet.vm.close() }
            InkButton {
                objectName: "create"
                text: sheet.vm.creating ? "Creating…" : "Create"
                enabled: sheet.vm.ready
                opacity: enabled || sheet.vm.creating ? 1 : 0.45
                onClicked: sheet.vm.create()
            }
        }
    }

    FolderDialog {
        id: folderDialog
        currentFolder: Platform.fileUrl(sheet.vm.parentFolder)
        onAccepted: sheet.vm.choose(selectedFolder)
    }
}
