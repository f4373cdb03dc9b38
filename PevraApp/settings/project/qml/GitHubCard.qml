import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The GitHub account card: the connected account, a device flow's code, or the ways in.
Column {
    id: root
    property var vm  // GitHubConnectVM
    width: parent ? parent.width : 560
    spacing: 10
    Component.onCompleted: if (vm) vm.appear()

    // The stored account not read yet: the keyring may take a moment.
    Row {
        objectName: "checkingAccount"
        visible: root.vm && root.vm.display === "checking"
        height: 20 + 18
        spacing: 8
        Spinner { width: 14; height: 14; running: parent.visible; anchors.verticalCenter: parent.verticalCenter }
        Text { text: "Checking your GitHub account\u2026"; font.pixelSize: 13; color: Theme.text2; anchors.verticalCenter: parent.verticalCenter }
    }

    // Connected: the account and, when the app is missing on it, the warning.
    Rectangle {
        objectName: "accountRow"
        visible: root.vm && root.vm.display === "connected"
        width: parent.width
        height: 20 + 18
        radius: 10
        color: Theme.bg
        Row {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Rectangle { width: 7; height: 7; radius: 3.5; color: Theme.working; anchors.verticalCenter: parent.verticalCenter }
            Text { objectName: "accountText"; text: root.vm ? root.vm.accountText : ""; font.pixelSize: 13; color: Theme.text }
        }
        LinkButton {
            objectName: "disconnect"
            text: "Disconnect"
            anchors.right: parent.right; anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.vm.disconnect()
        }
    }
    Rectangle {
        objectName: "installWarning"
        visible: root.vm && root.vm.showInstallWarning
        width: parent.width
        height: Math.max(warnText.implicitHeight, 28) + 18
        radius: 10
        color: Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.08)
        Symbol { id: warnIcon; x: 12; name: "exclamationmark.circle"; font.pixelSize: 12; color: Theme.review; anchors.verticalCenter: parent.verticalCenter }
        Text {
            id: warnText
            x: 32
            width: parent.width - x - warnButtons.width - 24
            anchors.verticalCenter: parent.verticalCenter
            text: "Pevra isn't installed on your GitHub account yet, so it can't see your repositories."
            wrapMode: Text.WordWrap
            font.pointSize: 12.5 * 0.75
            color: Theme.text
        }
        Row {
            id: warnButtons
            anchors.right: parent.right; anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            InkButton { objectName: "installApp"; text: "Install on GitHub"; onClicked: root.vm.install() }
            LinkButton { objectName: "checkAgain"; text: "Check again"; anchors.verticalCenter: parent.verticalCenter; onClicked: root.vm.checkInstallation() }
        }
    }

    // A device flow under way: the code to type on GitHub.
    Rectangle {
        objectName: "codePanel"
        visible: root.vm && root.vm.display === "code"
        width: parent.width
        height: codeColumn.implicitHeight + 28
        radius: 10
        color: Theme.bg
        Column {
            id: codeColumn
            x: 14; y: 14
            width: parent.width - 28
            spacing: 12
            Text { text: "Enter this code on GitHub"; font.pixelSize: 13; color: Theme.text2 }
            Row {
                spacing: 12
                TextEdit {
                    objectName: "userCode"
                    readOnly: true; selectByMouse: true
                    text: root.vm ? root.vm.userCode : ""
                    font.family: Theme.mono.family
                    font.pixelSize: 26; font.weight: Font.DemiBold; font.letterSpacing: 2
                    color: Theme.text
                    anchors.verticalCenter: parent.verticalCenter
                }
                InkButton { objectName: "openGitHub"; text: "Open GitHub"; anchors.verticalCenter: parent.verticalCenter; onClicked: root.vm.openVerification() }
                LinkButton { objectName: "cancelFlow"; text: "Cancel"; anchors.verticalCenter: parent.verticalCenter; onClicked: root.vm.cancel() }
            }
            Row {
                spacing: 8
                Spinner { width: 14; height: 14; running: parent.visible; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "Waiting for you to approve in the browser\u2026 the code is on your clipboard."; font.pixelSize: 12; color: Theme.text3 }
            }
        }
    }

    // The ways in.
    Row {
        visible: root.vm && root.vm.display === "choices"
        spacing: 10
        InkButton {
            objectName: "connectGitHub"
            text: root.vm ? root.vm.connectTitle : ""
            enabled: root.vm && !root.vm.waiting
            onClicked: root.vm.startDeviceFlow()
        }
        QuietButton { objectName: "useCLI"; visible: root.vm && root.vm.hasCLI; text: "Use the gh CLI's login"; onClicked: root.vm.useCLI() }
        LinkButton {
            objectName: "pasteToken"
            text: root.vm && root.vm.pasting ? "Hide" : "Paste a token"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.vm.pasting = !root.vm.pasting
        }
    }
    Row {
        objectName: "tokenRow"
        visible: root.vm && (root.vm.display === "tokenOnly" || (root.vm.display === "choices" && root.vm.pasting))
        width: parent.width
        spacing: 8
        TextField {
            placeholderTextColor: Theme.text3
            objectName: "tokenField"
            width: parent.width - saveButton.width - 8
            echoMode: TextInput.Password
            placeholderText: "ghp_\u2026 (classic) or github_pat_\u2026 (fine-grained), with repo access"
            font.pointSize: 12.5 * 0.75
            leftPadding: 8; rightPadding: 8; topPadding: 8; bottomPadding: 8
            color: Theme.text
            background: Rectangle { radius: 8; color: Theme.bg }
            text: root.vm ? root.vm.token : ""
            onTextEdited: root.vm.token = text
            onAccepted: root.vm.saveToken()
        }
        InkButton {
            id: saveButton
            objectName: "saveToken"
            text: root.vm ? root.vm.saveTitle : "Save"
            enabled: root.vm && root.vm.saveEnabled
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.vm.saveToken()
        }
    }
    Row {
        visible: root.vm && root.vm.display === "tokenOnly"
        spacing: 10
        QuietButton { objectName: "createToken"; text: "Create a token on GitHub"; onClicked: root.vm.createToken() }
        QuietButton { visible: root.vm && root.vm.hasCLI; text: "Use the gh CLI's login"; onClicked: root.vm.useCLI() }
    }
    Text {
        visible: root.vm && (root.vm.display === "choices" || root.vm.display === "tokenOnly")
        width: parent.width
        wrapMode: Text.WordWrap
        text: root.vm && root.vm.display === "tokenOnly"
              ? "Sign in with a personal access token with repo access; it stays in your keychain. Pevra pushes branches, opens pull requests and watches them."
              : "Pevra pushes branches, opens pull requests and watches them. Tokens stay in your keychain."
        font.pixelSize: 12
        color: Theme.text3
    }
    Text {
        objectName: "githubError"
        visible: root.vm && root.vm.error.length > 0
        width: parent.width
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: root.vm ? root.vm.error : ""
        font.pixelSize: 12
        color: Theme.review
    }
}
