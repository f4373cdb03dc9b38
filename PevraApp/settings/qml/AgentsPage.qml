import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The Agents page: Claude Code's tool server, the account with its browser sign-in, Codex (not
// offered yet) and the first-run setup again.
Column {
    id: root
    property var settings  // AppSettingsVM
    width: parent ? parent.width : 560
    spacing: 26
    Component.onCompleted: if (settings) settings.appear(false)
    readonly property var account: settings ? settings.account : ({})
    readonly property var status: settings ? settings.claudeStatus : ({text: "Checking…", tint: "text3", opacity: 0.5})

    component StatusLine: Row {
        property string text
        property color tint
        spacing: 6
        Rectangle { width: 6; height: 6; radius: 3; color: parent.tint; anchors.verticalCenter: parent.verticalCenter }
        Text { text: parent.text; font.pointSize: 12.5 * 0.75; color: Theme.text2 }
    }

    SettingsCard {
        width: parent.width
        SettingsRow {
            label: "Claude Code"; detail: "The agent every task runs."; icon: "sparkle"; divider: true
            StatusLine {
                objectName: "claudeStatus"
                text: root.status.text
                tint: { const c = Theme.color(root.status.tint); return Qt.rgba(c.r, c.g, c.b, root.status.opacity) }
            }
        }
        SettingsRow {
            objectName: "accountRow"
            label: "Claude account"
            icon: "person.crop.circle"
            detail: root.account.detail || ""
            divider: root.account.divider || false
            Item {
                implicitWidth: childrenRect.width
                implicitHeight: childrenRect.height
                QuietButton {
                    objectName: "signIn"
                    visible: root.account.trailing === "signInButton"
                    small: true
                    text: root.account.buttonTitle || ""
                    enabled: root.account.buttonEnabled || false
                    onClicked: root.settings.signIn()
                }
                StatusLine {
                    visible: root.account.trailing !== "signInButton"
                    text: root.account.trailing === "signedIn" ? "Signed in" : "Checking…"
                    tint: root.account.trailing === "signedIn" ? Theme.working
                                                               : Qt.rgba(Theme.text3.r, Theme.text3.g, Theme.text3.b, 0.5)
                }
            }
        }
        Item {
            objectName: "codeRow"
            visible: root.account.codeRow || false
            width: parent.width
            height: visible ? Math.max(code.implicitHeight, continueButton.implicitHeight) + 20 : 0
            TextField {
                placeholderTextColor: Theme.text3
                color: Theme.text
                id: code
                objectName: "code"
                x: 14
                width: parent.width - 28 - continueButton.width - 8
                anchors.verticalCenter: parent.verticalCenter
                placeholderText: "Paste the code from the browser"
                font: Theme.monoSmall
                background: null
                onAccepted: { root.settings.submitCode(text); if (text.trim().length > 0) text = "" }
            }
            InkButton {
                id: continueButton
                objectName: "continue"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "Continue"
                onClicked: { root.settings.submitCode(code.text); if (code.text.trim().length > 0) code.text = "" }
            }
        }
    }
    Text {
        objectName: "signInError"
        visible: text.length > 0
        width: parent.width
        wrapMode: Text.WordWrap
        text: root.settings ? root.settings.signInError : ""
        font.pixelSize: 12
        color: Theme.review
    }
    SettingsCard {
        width: parent.width
        SettingsRow {
            label: "Codex"; detail: "OpenAI's agent, beside Claude Code."; icon: "circle.hexagongrid"
            Rectangle {
                implicitWidth: soon.implicitWidth + 16
                implicitHeight: soon.implicitHeight + 6
                radius: height / 2
                color: Theme.raised
                Text { id: soon; anchors.centerIn: parent; text: "Coming soon"; font.pointSize: 11.5 * 0.75; font.weight: Font.Medium; color: Theme.text3 }
            }
        }
    }
    LinkButton { objectName: "setupAgain"; text: "Run setup again…"; onClicked: root.settings.runSetupAgain() }
}
