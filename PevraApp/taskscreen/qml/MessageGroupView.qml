import QtQuick
import Pevra.Theme
import Pevra.TaskScreen

// One group of the conversation, drawn by its kind: the person's bubble, the agent's reply, the
// tool steps, a note, or an error with "Try again".
Item {
    id: root
    property var conversation: null
    property Component stepsView: null
    // The row's roles (from the conversation model).
    required property int index
    required property string kind
    required property string text
    required property string bubble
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
        sourceComponent: root.kind === "user" ? userBubble
                       : root.kind === "assistant" ? reply
                       : root.kind === "tool" ? (root.stepsView !== null ? root.stepsView : toolPlaceholder)
                       : root.kind === "info" ? note : failure
        // What a steps view is given.
        property var steps: root.steps
        property bool live: root.live
    }

    Component {
        id: userBubble
        Item {
            implicitHeight: bubbleBox.height
            Rectangle {
                id: bubbleBox
                objectName: "userBubble"
                anchors.right: parent.right
                width: Math.min(Math.max(content.naturalWidth, chips.implicitWidth) + 28, Math.min(680, parent.width - 80))
                height: content.height + (chips.active ? chips.height + 8 : 0) + 20
                radius: 12
                color: Theme.raised
                // Most messages have no attachments: the chips are made only for those that do.
                Loader {
                    id: chips
                    x: 14; y: 10
                    width: bubbleBox.width - 28
                    active: root.attachments.length > 0
                    source: "SentChips.qml"
                    onLoaded: item.items = Qt.binding(() => root.attachments)
                }
                SelectableText {
                    id: content
                    objectName: "bubbleText"
                    x: 14
                    y: chips.active ? chips.y + chips.height + 8 : 10
                    width: bubbleBox.width - 28
                    visible: root.text.length > 0
                    height: visible ? naturalHeight : 0
                    // Always HTML: runs of spaces fold as they always have in a bubble.
                    plain: false
                    content: root.bubble
                    font.pointSize: 13.5 * 0.75
                    color: Theme.text
                    onLinkActivated: (link) => { if (root.conversation) root.conversation.openLink(link) }
                    HoverHandler {
                        cursorShape: content.editor && content.editor.hoveredLink ? Qt.PointingHandCursor : Qt.IBeamCursor
                    }
                }
            }
        }
    }

    Component {
        id: reply
        ReplyView {
            text: root.text
            streaming: root.streaming
            onCopy: root.conversation.copyReply(root.index)
        }
    }

    Component {
        id: toolPlaceholder
        Row {
            objectName: "toolGroup"
            spacing: 6
            Loader {
                active: root.live
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: PulseDot {}
            }
            Text {
                text: root.count === 1 ? "1 step" : root.count + " steps"
                font.pointSize: 12.5 * 0.75
                color: Theme.text3
            }
        }
    }

    Component {
        id: note
        Item {
            implicitHeight: capsule.height
            Rectangle {
                id: capsule
                objectName: "infoNote"
                width: Math.min(noteRow.implicitWidth + 20, parent.width)
                height: noteRow.implicitHeight + 12
                radius: height / 2
                color: Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.6)
                Row {
                    id: noteRow
                    x: 10; y: 6
                    spacing: 7
                    Symbol { name: "info.circle"; font.pixelSize: 11; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        width: Math.min(implicitWidth, capsule.parent.width - 40)
                        text: root.text
                        font.pixelSize: 12
                        color: Theme.text3
                        maximumLineCount: 2
                        wrapMode: Text.WordWrap
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    Component {
        id: failure
        Rectangle {
            objectName: "errorCard"
            implicitHeight: errRow.implicitHeight + 24
            radius: 10
            color: Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.08)
            Row {
                id: errRow
                x: 12; y: 12
                width: parent.width - 24
                spacing: 10
                Symbol { name: "exclamationmark.circle"; font.pixelSize: 13; color: Theme.review; topPadding: 1 }
                TextEdit {
                    width: errRow.width - 23 - (retry.item ? retry.width + 18 : 0)
                    text: root.text
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pointSize: 12.5 * 0.75
                    color: Theme.text
                }
                Loader {
                    id: retry
                    active: root.canRetry
                    source: "RetryButton.qml"
                    onLoaded: {
                        item.enabled = Qt.binding(() => !(root.conversation && root.conversation.busy))
                        item.clicked.connect(() => root.conversation.retry(root.index))
                    }
                }
            }
        }
    }
}
