import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.TaskStatus

// Why the agent stopped: it needs the person to sign in. The conversation sends the held
// message again once the sign-in succeeds.
AgentCard {
    id: card
    property QtObject chat          // the task's conversation
    property QtObject signIn        // the shared sign-in helper
    readonly property var words: cards.signInWords(signIn.running, signIn.url, signIn.needsCode, signIn.error, signIn.code)
    headline: words.headline
    line: words.line
    thinking: words.thinking

    AgentCardsVM { id: cards }

    // Rows that wrap: a narrow column (the files pane open beside it) puts the buttons under.
    Flow {
        id: codeRow
        objectName: "codeRow"
        visible: card.words.codeRow
        width: parent ? parent.width : implicitWidth
        spacing: 8
        topPadding: 2
        // The row comes in on the soft spring when the sign-in starts waiting for the code.
        onVisibleChanged: if (visible) codeIn.restart()
        NumberAnimation { id: codeIn; target: codeRow; property: "opacity"; from: 0; to: 1
                          duration: Motion.softDuration; easing: Motion.softEasing }
        TextField {
            placeholderTextColor: Theme.text3
            color: Theme.text
            id: codeField
            objectName: "codeField"
            width: Math.min(240, codeRow.width)
            placeholderText: "Paste the code from the browser"
            font: Theme.mono
            padding: 8
            text: card.signIn.code
            onTextEdited: card.signIn.code = text
            background: Rectangle { color: Theme.panel; radius: 8 }
            onAccepted: card.signIn.submitCode()
        }
        InkButton { objectName: "continueButton"; text: "Continue"; enabled: card.words.continueEnabled; onClicked: card.signIn.submitCode() }
    }
    Flow {
        objectName: "cardButtons"
        width: parent ? parent.width : implicitWidth
        spacing: 8
        topPadding: 4
        Spinner { visible: card.words.spinner; running: visible; width: 16; height: 30 }
        Repeater {
            model: card.words.buttons
            delegate: Loader {
                required property string modelData
                sourceComponent: modelData === "Sign in" || modelData === "Try again" ? ink
                    : modelData === "Use Terminal instead" || modelData === "Open the page again" ? quiet : link
                property string title: modelData
            }
        }
    }
    function act(title) {
        if (title === "Sign in" || title === "Try again") chat.recovery.signIn()
        else if (title === "Use Terminal instead") cards.loginInTerminal()
        else if (title === "Open the page again") cards.openPage(signIn.url)
        else if (title === "I've signed in") signIn.check()
        else if (title === "Never mind") chat.recovery.cancelSignIn()
    }
    Component { id: ink; InkButton { text: parent.title; onClicked: card.act(text) } }
    Component { id: quiet; QuietButton { text: parent.title; onClicked: card.act(text) } }
    Component { id: link; LinkButton { text: parent.title; onClicked: card.act(text) } }
}
