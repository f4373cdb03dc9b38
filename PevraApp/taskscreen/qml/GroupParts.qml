pragma Singleton
import QtQuick
import Pevra.Theme
import Pevra.TaskScreen

// How each kind of conversation group is drawn, one set for the whole app: a set of components in
// every group view was most of the objects a screenful of the conversation made. A part is made
// in its group view's slot (its parent) and reads the row through the slot's `group`.
QtObject {
    id: parts
    readonly property Component userBubble: Component {
        Item {
            id: bubbleRoot
            readonly property Item group: parent ? parent.group : null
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
                    active: bubbleRoot.group !== null && bubbleRoot.group.attachments.length > 0
                    source: "SentChips.qml"
                    onLoaded: item.items = Qt.binding(() => bubbleRoot.group ? bubbleRoot.group.attachments : [])
                }
                SelectableText {
                    id: content
                    objectName: "bubbleText"
                    x: 14
                    y: chips.active ? chips.y + chips.height + 8 : 10
                    width: bubbleBox.width - 28
                    visible: bubbleRoot.group !== null && bubbleRoot.group.text.length > 0
                    height: visible ? naturalHeight : 0
                    // Always HTML: runs of spaces fold as they always have in a bubble. Most
                    // bubbles draw the same as styled text, which is laid out once.
                    plain: false
                    styled: bubbleRoot.group !== null && bubbleRoot.group.bubbleStyled
                    measured: true
                    content: bubbleRoot.group ? bubbleRoot.group.bubble : ""
                    font.pointSize: 13.5 * 0.75
                    color: Theme.text
                    onLinkActivated: (link) => {
                        if (bubbleRoot.group && bubbleRoot.group.conversation) bubbleRoot.group.conversation.openLink(link)
                    }
                    hover: bubbleHover
                    HoverHandler {
                        id: bubbleHover
                        cursorShape: content.editor && content.editor.hoveredLink ? Qt.PointingHandCursor : Qt.IBeamCursor
                    }
                }
            }
        }
    }

    readonly property Component reply: Component {
        ReplyView {
            id: replyRoot
            readonly property Item group: parent ? parent.group : null
            text: group ? group.text : ""
            streaming: group ? group.streaming : false
            onCopy: if (group) group.conversation.copyReply(group.index)
        }
    }

    readonly property Component toolPlaceholder: Component {
        Row {
            id: toolRoot
            readonly property Item group: parent ? parent.group : null
            objectName: "toolGroup"
            spacing: 6
            Loader {
                active: toolRoot.group !== null && toolRoot.group.live
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                source: "LiveDot.qml"
            }
            Text {
                readonly property int count: toolRoot.group ? toolRoot.group.count : 0
                text: count === 1 ? "1 step" : count + " steps"
                font.pointSize: 12.5 * 0.75
                color: Theme.text3
            }
        }
    }

    readonly property Component note: Component {
        Item {
            id: noteRoot
            readonly property Item group: parent ? parent.group : null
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
                        text: noteRoot.group ? noteRoot.group.text : ""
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

    readonly property Component failure: Component {
        Rectangle {
            id: failureRoot
            readonly property Item group: parent ? parent.group : null
            objectName: "errorCard"
            implicitHeight: errRow.implicitHeight + 24
            radius: 10
            color: Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.08)
            HoverHandler { id: errHover }
            Row {
                id: errRow
                x: 12; y: 12
                width: parent.width - 24
                spacing: 10
                Symbol { name: "exclamationmark.circle"; font.pixelSize: 13; color: Theme.review; topPadding: 1 }
                // A Text until the pointer comes over it: a TextEdit for every error lays its
                // text out several times as it is made.
                SelectableText {
                    objectName: "errorText"
                    width: errRow.width - 23 - (retry.item ? retry.width + 18 : 0)
                    content: failureRoot.group ? failureRoot.group.text : ""
                    plain: true
                    font.pointSize: 12.5 * 0.75
                    color: Theme.text
                    hover: errHover
                }
                Loader {
                    id: retry
                    active: failureRoot.group !== null && failureRoot.group.canRetry
                    source: "RetryButton.qml"
                    onLoaded: {
                        item.enabled = Qt.binding(() => !(failureRoot.group && failureRoot.group.conversation
                                                          && failureRoot.group.conversation.busy))
                        item.clicked.connect(() => failureRoot.group.conversation.retry(failureRoot.group.index))
                    }
                }
            }
        }
    }
}
