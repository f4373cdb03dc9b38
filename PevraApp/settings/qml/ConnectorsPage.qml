import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Settings

// The Connectors page: the remote MCP servers agents may use, their states, switches and actions.
Column {
    id: root
    property QtObject vm: ConnectorsVM {}
    width: parent ? parent.width : 560
    spacing: 8
    Component.onCompleted: vm.refresh()

    SettingsCard {
        width: parent.width
        Repeater {
            model: root.vm.rows
            delegate: Column {
                id: row
                required property var modelData
                required property int index
                objectName: "connector:" + modelData.id
                // A page made a few controls at a time gives its rows their parent after them.
                width: parent ? parent.width : 0
                SettingsRow {
                    label: row.modelData.title
                    detail: row.modelData.detail
                    icon: row.modelData.symbol
                    Row {
                        spacing: 10
                        Text {
                            objectName: "status"
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData.status
                            font.pointSize: 12.5 * 0.75
                            color: Theme[row.modelData.statusTint] || Theme.text3
                        }
                        ToggleSwitch {
                            objectName: "switch"
                            visible: row.modelData.showSwitch
                            checked: row.modelData.on
                            Accessible.name: "Use " + row.modelData.title
                            ToolTip.text: "Use " + row.modelData.title + " in sessions"
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            onToggled: root.vm.setOn(row.modelData.id, checked)
                        }
                        Spinner {
                            visible: row.modelData.action === "spinner"
                            running: visible
                            width: 16; height: 16
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        InkButton {
                            objectName: "signIn"
                            visible: row.modelData.action === "signIn"
                            enabled: row.modelData.actionsEnabled
                            text: "Sign in"
                            onClicked: root.vm.act(row.modelData.id, "Sign in")
                        }
                        LinkButton {
                            objectName: "signOut"
                            visible: row.modelData.action === "signOut"
                            enabled: row.modelData.actionsEnabled
                            text: "Sign out"
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: root.vm.act(row.modelData.id, "Sign out")
                        }
                        LinkButton {
                            objectName: "remove"
                            visible: row.modelData.action === "signIn" || row.modelData.action === "signOut"
                            enabled: row.modelData.actionsEnabled
                            text: "Remove"
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: root.vm.act(row.modelData.id, "Remove")
                        }
                        QuietButton {
                            objectName: "connect"
                            visible: row.modelData.action === "connect"
                            enabled: row.modelData.actionsEnabled
                            small: true
                            text: "Connect"
                            onClicked: root.vm.act(row.modelData.id, "Connect")
                        }
                    }
                }
                Column {
                    objectName: "credentials"
                    visible: row.modelData.panel
                    x: 14
                    width: parent.width - 28
                    spacing: 8
                    bottomPadding: 12
                    Text {
                        width: parent.width
                        text: row.modelData.setupNote
                        wrapMode: Text.WordWrap
                        font.pointSize: 11.5 * 0.75
                        color: Theme.text3
                    }
                    Row {
                        spacing: 8
                        width: parent.width
                        TextField {
                            placeholderTextColor: Theme.text3
                            objectName: "clientID"
                            width: (parent.width - connectButton.width - 16) / 2
                            placeholderText: "OAuth client ID"
                            font: Theme.mono
                            color: Theme.text
                            padding: 7
                            background: Rectangle { radius: 8; color: Theme.panel }
                            text: root.vm.clientID
                            onTextEdited: root.vm.clientID = text
                        }
                        TextField {
                            placeholderTextColor: Theme.text3
                            objectName: "clientSecret"
                            width: (parent.width - connectButton.width - 16) / 2
                            placeholderText: "Client secret"
                            echoMode: TextInput.Password
                            font: Theme.mono
                            color: Theme.text
                            padding: 7
                            background: Rectangle { radius: 8; color: Theme.panel }
                            text: root.vm.clientSecret
                            onTextEdited: root.vm.clientSecret = text
                        }
                        InkButton {
                            id: connectButton
                            objectName: "connectWithCredentials"
                            text: "Connect"
                            enabled: root.vm.credentialsFilled && row.modelData.actionsEnabled
                            onClicked: root.vm.connectWithCredentials(row.modelData.id)
                        }
                    }
                }
                Rectangle {
                    visible: row.index < root.vm.rows.length - 1
                    x: 44
                    width: parent.width - 44
                    height: 1
                    color: Theme.lineSoft
                }
            }
        }
    }
    Text {
        objectName: "connectorsError"
        visible: root.vm.error.length > 0
        width: parent.width
        text: root.vm.error
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: Theme.review
    }
    Text {
        width: parent.width
        text: "More connectors are coming. Sign-in happens in your browser through Claude Code, which keeps the credentials; Pevra only names the connectors you switch on in each session."
        wrapMode: Text.WordWrap
        font.pointSize: 11.5 * 0.75
        color: Theme.text3
    }
}
