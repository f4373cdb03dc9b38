import QtQuick
import QtQuick.Controls
import Pevra.Theme

// Puts a repository without a GitHub origin on GitHub: a new repository, or an existing one.
Column {
    id: root
    property var vm  // AddRemoteVM
    width: parent ? parent.width : 560
    spacing: 10
    Component.onCompleted: if (vm) vm.appear()

    Rectangle {
        objectName: "createBlock"
        visible: root.vm && root.vm.connected
        width: parent.width
        height: createColumn.implicitHeight + 24
        radius: 10
        color: Theme.bg
        Column {
            id: createColumn
            x: 12; y: 12
            width: parent.width - 24
            spacing: 8
            Text { text: "Create a repository"; font.pixelSize: 13; font.weight: Font.Medium; color: Theme.text }
            Row {
                spacing: 8
                width: parent.width
                Text { text: root.vm ? root.vm.owner : ""; font: Theme.monoSmall; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter }
                TextField {
                    placeholderTextColor: Theme.text3
                    objectName: "repoName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(120, parent.width - 330)
                    background: null
                    font: Theme.monoSmall
                    color: Theme.text
                    placeholderText: "repository-name"
                    text: root.vm ? root.vm.name : ""
                    onTextEdited: root.vm.name = text
                }
                Row {
                    spacing: 0
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: [{label: "Private", value: true}, {label: "Public", value: false}]
                        delegate: ChipButton {
                            required property var modelData
                            text: modelData.label
                            on: root.vm && root.vm.isPrivate === modelData.value
                            onClicked: root.vm.isPrivate = modelData.value
                        }
                    }
                }
                InkButton {
                    objectName: "createPush"
                    text: root.vm ? root.vm.createTitle : ""
                    enabled: root.vm && root.vm.canCreate
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: root.vm.create()
                }
            }
        }
    }
    Rectangle {
        objectName: "existingBlock"
        width: parent.width
        height: existingColumn.implicitHeight + 24
        radius: 10
        color: Theme.bg
        Column {
            id: existingColumn
            x: 12; y: 12
            width: parent.width - 24
            spacing: 8
            Text { text: root.vm ? root.vm.existingTitle : ""; font.pixelSize: 13; font.weight: Font.Medium; color: Theme.text }
            Row {
                spacing: 8
                width: parent.width
                TextField {
                    placeholderTextColor: Theme.text3
                    objectName: "remoteURL"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - addButton.width - 8
                    background: null
                    font: Theme.monoSmall
                    color: Theme.text
                    placeholderText: root.vm ? root.vm.urlPlaceholder : ""
                    text: root.vm ? root.vm.url : ""
                    onTextEdited: root.vm.url = text
                }
                QuietButton {
                    id: addButton
                    objectName: "addOrigin"
                    text: root.vm ? root.vm.addTitle : ""
                    enabled: root.vm && root.vm.canAdd
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: root.vm.addExisting()
                }
            }
        }
    }
    Text {
        objectName: "remoteError"
        visible: root.vm && root.vm.error.length > 0
        width: parent.width
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: root.vm ? root.vm.error : ""
        font.pixelSize: 12
        color: Theme.review
    }
}
