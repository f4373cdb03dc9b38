import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.TaskStatus

// Why the agent stopped: the installed claude command is too old for the chosen model.
AgentCard {
    id: card
    property QtObject chat
    // What the card shows: the conversation's recovery, and the model that needs the update.
    readonly property QtObject recovery: chat ? chat.recovery : null
    readonly property var words: cards.updateWords(recovery.needsUpdate, recovery.updating, recovery.updateError,
                                                   chat.settings.model)
    headline: words.headline
    line: words.line
    thinking: words.thinking

    AgentCardsVM { id: cards }

    // When the update starts or ends, the new buttons (or the progress line) come in on the soft
    // spring.
    readonly property bool updating: recovery ? recovery.updating : false
    onUpdatingChanged: buttonsIn.restart()
    NumberAnimation { id: buttonsIn; target: buttons; property: "opacity"; from: 0; to: 1
                      duration: Motion.softDuration; easing: Motion.softEasing }

    Row {
        id: buttons
        objectName: "cardButtons"
        spacing: 8
        topPadding: 4
        Spinner { visible: card.words.spinner; running: visible; width: 16; height: 16; anchors.verticalCenter: parent.verticalCenter }
        Text {
            visible: card.words.spinner
            width: Math.min(implicitWidth, 320)
            text: card.recovery.updateLine
            font: Theme.monoSmall
            color: Theme.text3
            elide: Text.ElideMiddle
            anchors.verticalCenter: parent.verticalCenter
        }
        Repeater {
            model: card.words.buttons
            delegate: Loader {
                required property string modelData
                required property int index
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: modelData === "Update now" || modelData === "Try again" ? ink
                    : modelData.startsWith("Use ") && modelData !== "Use Terminal" ? quiet : link
                property string title: modelData
            }
        }
    }
    function act(title) {
        if (title === "Update now" || title === "Try again") recovery.updateClaude()
        else if (title === "Use Terminal") cards.updateInTerminal()
        else if (title === "Never mind") recovery.cancelUpdate()
        else if (title.startsWith("Use ")) recovery.useModel(words.fallback)
    }
    Component { id: ink; InkButton { text: parent.title; onClicked: card.act(text) } }
    Component { id: quiet; QuietButton { text: parent.title; onClicked: card.act(text) } }
    Component { id: link; LinkButton { text: parent.title; onClicked: card.act(text) } }
}
