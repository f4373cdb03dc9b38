import QtQuick
import Pevra.Theme

// A failed turn: its error, with "Try again" when the turn can be sent again.
MessageGroupView {
    id: root
    required property string text
    required property bool canRetry
    implicitHeight: card.implicitHeight
    Rectangle {
        id: card
        objectName: "errorCard"
        width: root.width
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
                content: root.text
                plain: true
                font.pointSize: 12.5 * 0.75
                color: Theme.text
                hover: errHover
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
