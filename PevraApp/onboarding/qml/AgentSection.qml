import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Onboarding

// The setup step's agent part: Claude Code's row (Connect registers Pevra's tools with it), the
// Codex card, the message of the last registration, the sign-in row and the version warning.
Column {
    id: section
    objectName: "agentSection"
    property AgentSetupVM vm
    spacing: 18
    /// Something the person's click brought shows in `item`: the page scrolls to it.
    signal answered(Item item)

    Text { text: "Bring an agent (optional)"; font.pixelSize: 17; font.weight: Font.DemiBold; color: Theme.text }
    Text {
        width: Math.min(520, section.width)
        text: "Claude Code can edit your code, wait for the reload, poke at the app and show you what it saw. Chat with it here or from a terminal."
        wrapMode: Text.WordWrap
        font.pixelSize: 14
        color: Theme.text2
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
    }
    Column {
        spacing: 8
        width: Math.min(520, section.width)
        Rectangle {
            objectName: "claudeRow"
            width: parent.width
            height: claudeLine.implicitHeight + 28
            radius: 10
            color: Theme.bg
            Row {
                id: claudeLine
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 28
                spacing: 12
                Symbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: section.vm.claudeConnected ? "checkmark.circle.fill" : "circle"
                    font.pixelSize: 14
                    color: section.vm.claudeConnected ? Theme.working : Theme.text3
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    width: parent.width - 26 - 12 - control.width
                    Text { text: "Claude Code"; font.pointSize: 13.5 * 0.75; font.weight: Font.Medium; color: Theme.text }
                    Text {
                        objectName: "claudeStatus"
                        text: section.vm.claudeConnected ? "Connected" : section.vm.claudeInstalled ? "Installed" : "Not installed"
                        font.pointSize: 12.5 * 0.75
                        color: Theme.text3
                    }
                }
                Item {
                    id: control
                    anchors.verticalCenter: parent.verticalCenter
                    width: section.vm.claudeInstalled ? connect.width : install.width
                    height: Math.max(connect.height, install.height)
                    AnyButton {
                        id: connect
                        objectName: "connect"
                        visible: section.vm.claudeInstalled
                        small: true
                        style: section.vm.claudeConnected ? "quiet" : "ink"
                        text: section.vm.claudeConnected ? "Reconnect" : "Connect"
                        // Stays enabled while a registration runs: a press then changes nothing.
                        onClicked: section.vm.connectClaude()
                    }
                    LinkButton {
                        id: install
                        objectName: "install"
                        visible: !section.vm.claudeInstalled
                        text: "Install"
                        onClicked: section.vm.openInstallPage()
                    }
                }
            }
        }
        // Where no browser opened the product page: where to get the program, and its command.
        Column {
            id: installHelp
            objectName: "installHelp"
            visible: section.vm.installHelp && !section.vm.claudeInstalled
            onVisibleChanged: if (visible) section.answered(installHelp)
            width: parent.width
            spacing: 8
            Text {
                width: parent.width
                text: "No browser opened here. Claude Code's page is " + section.vm.installLink + "; to install it from a terminal:"
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.pointSize: 12.5 * 0.75
                color: Theme.text2
            }
            Row {
                spacing: 8
                SelectableText {
                    objectName: "installCommand"
                    anchors.verticalCenter: parent.verticalCenter
                    content: section.vm.installCommand
                    font: Theme.monoSmall
                    color: Theme.text
                    hover: installHover
                    HoverHandler { id: installHover }
                }
                QuietButton { objectName: "copyInstall"; small: true; text: "Copy"; onClicked: section.vm.copyInstallCommand() }
                LinkButton {
                    objectName: "lookAgain"
                    anchors.verticalCenter: parent.verticalCenter
                    // Says at once that it is looking: the answer may take a moment.
                    text: section.vm.looking ? "Looking\u2026" : "Look again"
                    enabled: !section.vm.looking
                    onClicked: section.vm.lookAgain()
                }
            }
        }
        Rectangle {
            objectName: "codexRow"
            width: parent.width
            height: codexLine.implicitHeight + 28
            radius: 10
            color: Theme.bg
            Row {
                id: codexLine
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Symbol { anchors.verticalCenter: parent.verticalCenter; name: "circle.dotted"; font.pixelSize: 14; color: Theme.text3 }
                Column {
                    spacing: 2
                    Text { text: "Codex"; font.pointSize: 13.5 * 0.75; font.weight: Font.Medium; color: Theme.text2 }
                    Text { text: "Coming soon"; font.pointSize: 12.5 * 0.75; color: Theme.text3 }
                }
            }
        }
    }
    Text {
        id: agentMessage
        objectName: "agentMessage"
        visible: section.vm.agentMessage !== ""
        onTextChanged: if (agentMessage.text !== "") section.answered(agentMessage)
        width: Math.min(520, section.width)
        text: section.vm.agentMessage
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pointSize: 12.5 * 0.75
        color: Theme.text2
    }
    // Its buttons go onto a line of their own where the sheet is too narrow for one line
    // ("Waiting for the browser…" is long).
    Flow {
        objectName: "signInRow"
        visible: section.vm.claudeInstalled && section.vm.authKnown
        width: Math.min(520, section.width)
        spacing: 10
        Row {
            spacing: 10
            height: signInButton.visible ? signInButton.height : implicitHeight
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: section.vm.loggedIn ? "checkmark.circle.fill" : "person.crop.circle.badge.exclamationmark"
                color: section.vm.loggedIn ? Theme.working : Theme.review
            }
            Text { anchors.verticalCenter: parent.verticalCenter; text: section.vm.authText; font.pointSize: 12.5 * 0.75; color: Theme.text2 }
        }
        QuietButton {
            id: signInButton
            objectName: "signIn"
            visible: !section.vm.loggedIn
            small: true
            enabled: !section.vm.signInRunning
            text: section.vm.signInRunning ? "Waiting for the browser…" : "Sign in"
            onClicked: section.vm.signIn()
        }
        QuietButton {
            objectName: "signInTerminal"
            visible: !section.vm.loggedIn
            small: true
            text: "Use Terminal instead"
            onClicked: section.vm.signInInTerminal()
        }
    }
    // The sign-in's browser page shows a code to bring back: it is typed here, as on the task's card.
    Row {
        id: codeRow
        objectName: "codeRow"
        visible: section.vm.claudeInstalled && !section.vm.loggedIn && section.vm.signInNeedsCode
        spacing: 8
        // The code is what comes next: the field has the keyboard, so Return is the field's.
        onVisibleChanged: if (visible) { codeField.forceActiveFocus(); section.answered(codeRow) }
        TextField {
            id: codeField
            objectName: "codeField"
            width: 240
            placeholderText: "Paste the code from the browser"
            placeholderTextColor: Theme.text3
            color: Theme.text
            font: Theme.mono
            padding: 8
            background: Rectangle { color: Theme.bg; radius: 8 }
            function submit() { section.vm.submitCode(text); text = "" }
            // Return sends the code and stops there: the flow's Return is Continue.
            Keys.onReturnPressed: (event) => { submit(); event.accepted = true }
            Keys.onEnterPressed: (event) => { submit(); event.accepted = true }
        }
        InkButton {
            objectName: "codeContinue"
            anchors.verticalCenter: parent.verticalCenter
            text: "Continue"
            enabled: codeField.text.trim().length > 0
            onClicked: codeField.submit()
        }
    }
    // The agent opens its sign-in page itself: where no browser is, nothing opens, so the row says
    // where the page is, with a way to copy it.
    Column {
        objectName: "signInPageRow"
        visible: section.vm.claudeInstalled && !section.vm.loggedIn && section.vm.signInPage !== ""
        width: Math.min(520, section.width)
        spacing: 2
        Text {
            objectName: "signInPage"
            width: parent.width
            text: "No browser? The sign-in page is " + section.vm.signInPage
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pointSize: 12 * 0.75
            color: Theme.text3
        }
        LinkButton {
            objectName: "copySignInPage"
            text: "Copy address"
            onClicked: section.vm.copySignInPage()
        }
    }
    // A sign-in that failed says why, where its button is offered again.
    Text {
        id: signInError
        objectName: "signInError"
        visible: section.vm.claudeInstalled && !section.vm.loggedIn && text !== ""
        onTextChanged: if (signInError.text !== "") section.answered(signInError)
        width: Math.min(520, section.width)
        text: section.vm.signInError
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: Theme.review
    }
    Text {
        objectName: "versionWarning"
        visible: section.vm.cliTooOld !== ""
        width: Math.min(520, section.width)
        textFormat: Text.MarkdownText
        text: "Claude Code " + section.vm.cliTooOld + " is older than Pevra's agent needs; it updates itself on the first message, or run `claude update`."
        wrapMode: Text.WordWrap
        font.pixelSize: 12
        color: Theme.review
    }
    Text { text: "Skip this if you just want hot reload."; font.pointSize: 12.5 * 0.75; color: Theme.text3 }
}
