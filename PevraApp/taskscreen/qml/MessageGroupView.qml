import QtQuick
import Pevra.TaskScreen

// One group of the conversation, drawn by its kind: the person's bubble, the agent's reply, the
// tool steps, a note, or an error with "Try again"; each kind's part is in GroupParts.
Item {
    id: root
    property var conversation: null
    property Component stepsView: null
    // The row's roles (from the conversation model).
    required property int index
    required property string kind
    required property string text
    required property string bubble
    required property bool bubbleStyled
    required property bool streaming
    required property bool canRetry
    required property var attachments
    required property var steps
    required property bool live
    required property int count

    implicitHeight: loader.item ? loader.item.implicitHeight : 0
    height: implicitHeight

    // The list keeps rows that scrolled away for the next ones: a reused view of the same kind
    // starts over for its new message.
    ListView.onReused: if (loader.item && loader.item.reset) loader.item.reset()

    Loader {
        id: loader
        width: root.width
        sourceComponent: root.kind === "user" ? GroupParts.userBubble
                       : root.kind === "assistant" ? GroupParts.reply
                       : root.kind === "tool" ? (root.stepsView !== null ? root.stepsView : GroupParts.toolPlaceholder)
                       : root.kind === "info" ? GroupParts.note : GroupParts.failure
        // What a part reads.
        readonly property Item group: root
        // What a steps view is given.
        property var steps: root.steps
        property bool live: root.live
    }
}
