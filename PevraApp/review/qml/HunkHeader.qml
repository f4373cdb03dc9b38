import QtQuick
import Pevra.Theme
import Pevra.Review

// The header of a hunk card: its range, the ticked lines' discard button, a hint, and the card's
// actions while the pointer is over the card. The card's top and sides begin here; its lines go on
// in HunkLine rows. The note popover is made when asked for.
Item {
    id: row
    property bool enabledCard: true
    // The row's roles, set by the list; the list and its HunkRowsModel are the view's.
    required property int hunk
    required property string text
    required property string discardTitle
    signal ask(int hunk, string note)
    // Whether a note asked on this header is open, and whether one was made here.
    property bool asking: false
    property bool noteMade: false
    // Over the card: its header or any of its lines (the list follows the pointer for them).
    readonly property bool hovered: headerHover.hovered || (ListView.view !== null && ListView.view.hoveredHunk === hunk)
    function discardTicked() { ListView.view.model.discardTicked(hunk) }
    function discardHunk() { ListView.view.model.discardHunk(hunk) }

    readonly property real inset: 16
    width: ListView.view ? ListView.view.width : 600
    height: 30
    opacity: enabledCard ? 1 : 0.55

    Item {
        x: row.inset + 1
        y: 1
        width: row.width - 2 * row.inset - 2
        height: 29
        Rectangle { anchors.fill: parent; color: Qt.tint(Theme.panel, Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.6)) }
        Rectangle { x: -1; y: -1; width: parent.width + 2; height: 1; color: Theme.hairline }
        Rectangle { x: -1; y: -1; width: 1; height: parent.height + 1; color: Theme.hairline }
        Rectangle { x: parent.width; y: -1; width: 1; height: parent.height + 1; color: Theme.hairline }
        Text {
            objectName: "rangeLabel"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            font: Theme.monoSmall
            color: Theme.text3
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            // Made only while something is ticked.
            Loader {
                active: row.discardTitle.length > 0
                visible: active
                Component.onCompleted: setSource("HunkTickedButton.qml", { header: row })
            }
            // The hint and the card's actions are made when the pointer first comes over the
            // card, and kept while a note asked here may still be open. While lines are ticked
            // they are made at once: the ticked lines' button stands to their left.
            Loader {
                active: row.hovered || row.noteMade || row.discardTitle.length > 0
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                Component.onCompleted: setSource("HunkActions.qml", { header: row })
            }
        }
        HoverHandler { id: headerHover }
    }
}
