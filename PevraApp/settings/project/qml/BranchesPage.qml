import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The Branches page: how task branches are named, then how work leaves a task.
Column {
    id: root
    property var convention  // BranchConventionVM
    property var shipping    // ShippingSettingsVM
    width: parent ? parent.width : 560
    spacing: 24
    Component.onCompleted: if (convention) convention.shown()

    Column {
        width: parent.width
        spacing: 9
        SectionHeader {
            title: "Branch names"
            note: "Every task is a branch and a worktree. \u201CDark mode toggle\u201D becomes "
                  + (root.shipping ? root.shipping.branchExample : "") + "."
        }
        SettingsCard {
            width: parent.width
            Repeater {
                model: root.convention ? root.convention.presets : []
                delegate: ChoiceRow {
                    required property var modelData
                    title: modelData.title
                    detail: modelData.example
                    selected: modelData.selected
                    divider: true
                    onSelect: root.convention.choose(modelData.pattern)
                }
            }
            Item {
                objectName: "customRow"
                width: parent.width
                height: Math.max(customField.implicitHeight, 18) + 20
                TapHandler { onTapped: customField.forceActiveFocus() }
                Row {
                    x: 14
                    spacing: 12
                    anchors.verticalCenter: parent.verticalCenter
                    Text { text: "Custom"; font.pixelSize: 13; font.weight: Font.Medium; color: Theme.text }
                    Text { text: "{user} {slug}"; font: Theme.monoSmall; color: Theme.text3; opacity: 0.7 }
                }
                TextField {
                    placeholderTextColor: Theme.text3
                    color: Theme.text
                    id: customField
                    objectName: "customField"
                    anchors.right: customMark.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(200, parent.width / 3)
                    background: null
                    font: Theme.monoSmall
                    horizontalAlignment: Text.AlignRight
                    placeholderText: "{user}/{slug}"
                    text: root.convention ? root.convention.custom : ""
                    onTextEdited: root.convention.custom = text
                    onAccepted: root.convention.apply()
                    onActiveFocusChanged: if (!activeFocus && root.convention) root.convention.apply()
                }
                ChoiceMark {
                    id: customMark
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    selected: root.convention ? root.convention.customSelected : false
                }
            }
        }
    }

    Column {
        width: parent.width
        spacing: 9
        SectionHeader { title: "Commits and shipping"; note: root.shipping ? root.shipping.shippingNote : "" }
        SettingsCard {
            width: parent.width
            ChoiceRow {
                title: "Plain commits"; detail: "Dark mode toggle"; divider: true
                selected: root.shipping && root.shipping.commitStyle === "basic"
                onSelect: root.shipping.commitStyle = "basic"
            }
            ChoiceRow {
                title: "Conventional commits"; detail: "feat: dark mode toggle"
                selected: root.shipping && root.shipping.commitStyle === "conventional"
                onSelect: root.shipping.commitStyle = "conventional"
            }
        }
        SettingsCard {
            width: parent.width
            visible: root.shipping && !root.shipping.inGit
            SettingsRow {
                label: "Set up git"
                detail: "git init, with everything here as the first commit on main."
                icon: "arrow.triangle.branch"
                QuietButton {
                    objectName: "setUpGit"
                    text: root.shipping ? root.shipping.setUpLabel : "Set Up"
                    enabled: root.shipping && !root.shipping.settingUpGit
                    onClicked: root.shipping.setUpGit()
                }
            }
        }
        SettingsCard {
            width: parent.width
            visible: root.shipping && root.shipping.inGit
            SettingsRow {
                visible: root.shipping && root.shipping.onGitHub
                label: "Base branch"
                detail: "Pull requests target this; tasks fold back into it."
                icon: "arrow.triangle.branch"
                divider: true
                TextField {
                    placeholderTextColor: Theme.text3
                    color: Theme.text
                    objectName: "baseBranch"
                    width: 140
                    background: null
                    font: Theme.monoSmall
                    horizontalAlignment: Text.AlignRight
                    placeholderText: root.shipping ? root.shipping.currentBranch : ""
                    text: root.shipping ? root.shipping.baseBranch : ""
                    onTextEdited: root.shipping.baseBranch = text
                }
            }
            SettingsRow {
                visible: root.shipping && root.shipping.onGitHub
                label: "Open pull requests as drafts"
                icon: "arrow.triangle.pull"
                divider: true
                ToggleSwitch {
                    Accessible.name: "Open pull requests as drafts"
                    checked: root.shipping ? root.shipping.draftPRs : false
                    onToggled: root.shipping.draftPRs = checked
                }
            }
            SettingsRow {
                label: "Delete the branch after it merges"
                icon: "trash"
                ToggleSwitch {
                    objectName: "deleteBranchAfterMerge"
                    Accessible.name: "Delete the branch after it merges"
                    checked: root.shipping ? root.shipping.deleteBranchAfterMerge : false
                    onToggled: root.shipping.deleteBranchAfterMerge = checked
                }
            }
        }
    }
}
