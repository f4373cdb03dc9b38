import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The Signing tab: build settings written into the Xcode project, the entitlements' capabilities,
// and a request for the agent.
Column {
    id: root
    property var vm  // SigningVM
    width: parent ? parent.width : 560
    spacing: 14
    Component.onCompleted: if (vm) vm.load()

    component Field: TextField {

        placeholderTextColor: Theme.text3
        background: null
        font: Theme.monoSmall
        color: Theme.text
        horizontalAlignment: Text.AlignRight
    }

    Column {
        width: parent.width
        spacing: 9
        SectionHeader { note: "Edits write straight to the project file and entitlements. Rebuild to apply them." }
        SettingsCard {
            width: parent.width
            SettingsRow {
                label: "Bundle identifier"; icon: "app.badge"; divider: true
                Field {
                    objectName: "bundleField"; width: 260
                    Accessible.name: "Bundle identifier"
                    text: root.vm ? root.vm.bundleID : ""
                    onTextEdited: root.vm.bundleID = text
                    onAccepted: root.vm.save("PRODUCT_BUNDLE_IDENTIFIER", text)
                }
            }
            SettingsRow {
                label: "Team"; icon: "person.crop.square"; divider: true
                detail: root.vm ? root.vm.teamDetail : ""
                MenuPicker {
                    objectName: "teamPicker"
                    width: 240
                    Accessible.name: "Team"
                    textRole: "label"; valueRole: "value"
                    model: root.vm ? root.vm.teamChoices : []
                    currentIndex: root.vm ? Math.max(0, indexOfValue(root.vm.team)) : 0
                    onActivated: root.vm.chooseTeam(currentValue)
                }
            }
            SettingsRow {
                label: "Signing"; icon: "signature"; divider: true
                Row {
                    objectName: "stylePicker"
                    Repeater {
                        model: ["Automatic", "Manual"]
                        delegate: ChipButton {
                            required property string modelData
                            objectName: "style" + modelData
                            text: modelData
                            on: root.vm && root.vm.style === modelData
                            onClicked: root.vm.chooseStyle(modelData)
                        }
                    }
                }
            }
            SettingsRow {
                label: "Version"; icon: "number"; divider: true
                Row {
                    spacing: 6
                    Field {
                        objectName: "versionField"; width: 90; Accessible.name: "Version"
                        text: root.vm ? root.vm.version : ""
                        onTextEdited: root.vm.version = text
                        onAccepted: root.vm.save("MARKETING_VERSION", text)
                    }
                    Text { text: "build"; font.pointSize: 11.5 * 0.75; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter }
                    Field {
                        objectName: "buildField"; width: 50; Accessible.name: "Build"
                        text: root.vm ? root.vm.build : ""
                        onTextEdited: root.vm.build = text
                        onAccepted: root.vm.save("CURRENT_PROJECT_VERSION", text)
                    }
                }
            }
            SettingsRow {
                label: "Deployment target"; icon: "iphone"
                Row {
                    spacing: 6
                    Text { text: "iOS"; font.pointSize: 11.5 * 0.75; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter }
                    Field {
                        objectName: "targetField"; width: 60; Accessible.name: "Minimum iOS"
                        text: root.vm ? root.vm.target : ""
                        onTextEdited: root.vm.target = text
                        onAccepted: root.vm.save("IPHONEOS_DEPLOYMENT_TARGET", text)
                    }
                }
            }
        }
    }

    Item { width: 1; height: 10 - root.spacing + 14 }
    Text { text: "Capabilities"; font.pointSize: 13.5 * 0.75; font.weight: Font.DemiBold; color: Theme.text }

    SettingsCard {
        id: caps
        width: parent.width
        readonly property var capRows: root.vm ? root.vm.capabilities : []
        SettingsRow {
            objectName: "noCapabilities"
            visible: caps.capRows.length === 0
            height: visible ? implicitHeight : 0
            label: "No capabilities yet"
            detail: "Add one here, or ask Pevra below and it writes the entitlement and the code."
            icon: "checkmark.seal"; divider: true
            AddMenu { vm: root.vm }
        }
        Repeater {
            model: caps.capRows
            delegate: SettingsRow {
                required property var modelData
                objectName: "capability:" + modelData.key
                label: modelData.label
                detail: modelData.detail
                icon: "checkmark.seal"; divider: true
                PressScaleButton {
                    width: 20; height: 20
                    objectName: "removeCapability"
                    Accessible.name: "Remove"
                    ToolTip.text: "Remove"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: root.vm.removeEntitlement(modelData.key)
                    Symbol { anchors.centerIn: parent; name: "xmark"; font.pixelSize: 9; font.weight: Font.Bold; color: Theme.text3 }
                }
            }
        }
        SettingsRow {
            visible: caps.capRows.length > 0
            height: visible ? implicitHeight : 0
            label: "Add a capability"; icon: "plus"; divider: true
            AddMenu { vm: root.vm }
        }
        Item {
            objectName: "askRow"
            width: parent.width
            height: askField.implicitHeight + 16
            Rectangle {  // the mascot's place
                x: 14; width: 16; height: 16; radius: 8; color: Theme.ink
                anchors.verticalCenter: parent.verticalCenter
                Rectangle { anchors.centerIn: parent; width: 5; height: 5; radius: 2.5; color: Theme.inkText }
            }
            TextField {
                placeholderTextColor: Theme.text3
                id: askField
                objectName: "askField"
                x: 14 + 18 + 8
                width: parent.width - x - sendButton.width - 8 - 14
                anchors.verticalCenter: parent.verticalCenter
                background: null
                font.pointSize: 12.5 * 0.75
                color: Theme.text
                placeholderText: "Ask Pevra, e.g. add push notifications and register for them at launch"
                text: root.vm ? root.vm.ask : ""
                onTextEdited: root.vm.ask = text
                onAccepted: root.vm.askClaude()
            }
            ChipButton {
                id: sendButton
                objectName: "askSend"
                anchors.right: parent.right; anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "Send"
                enabled: root.vm && root.vm.canSend
                onClicked: root.vm.askClaude()
            }
        }
    }
}
