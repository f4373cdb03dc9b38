import QtQuick
import Pevra.Theme
import Pevra.Window
import Pevra.Review

// One row of the hunk area: a card's header (range, ticked-lines button, hint, actions) or one
// of its lines (tick, text, kind colour). Cards are drawn from their rows: sides on every row,
// the top on the header, the bottom and the gap after the card on its last row. Line rows stay
// light (a long diff makes many): the header is loaded on header rows only, the line menu is
// the owner's, and the note popover is made when asked for.
Item {
    id: row
    property var rows: null        // the HunkRowsModel
    property ListView list: null
    property bool enabledCard: true
    property int flatIndex: -1
    property string kind
    property int hunk
    property int lineRow
    property string text
    property string lineKind
    property bool changeable
    property bool drawn: true
    property bool ticked
    property string discardTitle
    property bool last
    signal ask(int hunk, string note)
    /// A right click on a changed line: the owner shows the line's menu.
    signal menuRequested(int flatIndex)

    readonly property real inset: 16
    readonly property real gap: last ? 14 : 0
    width: list ? list.width : 600
    height: kind === "header" ? 30 : (drawn ? 20 : 0) + gap
    opacity: enabledCard ? 1 : 0.55

    // A line: one painted item (sides, kind colour, tick, text).
    DiffLine {
        objectName: "diffLine"
        visible: row.kind === "line" && height > 0
        x: row.inset
        width: row.width - 2 * row.inset
        height: row.kind === "line" ? row.height - row.gap : 0
        text: row.drawn ? row.text : ""
        lineKind: row.drawn ? row.lineKind : "context"
        changeable: row.changeable
        ticked: row.ticked
        last: row.last
    }
    MouseArea {
        id: lineArea
        objectName: "lineArea"
        x: row.inset + 1
        width: row.width - 2 * row.inset - 2
        height: 20
        enabled: row.kind === "line" && row.changeable && row.enabledCard
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        property real startY: 0
        property bool dragging: false
        onPressed: (mouse) => { startY = mouse.y; dragging = false }
        onPositionChanged: (mouse) => {
            if (!row.list || !(mouse.buttons & Qt.LeftButton)) return
            if (!dragging && Math.abs(mouse.y - startY) < 6) return
            dragging = true
            var p = lineArea.mapToItem(row.list.contentItem, mouse.x, mouse.y)
            row.rows.drag(row.flatIndex, row.list.indexAt(10, p.y))
        }
        onClicked: (mouse) => {
            if (dragging) return
            if (mouse.button === Qt.RightButton) row.menuRequested(row.flatIndex)
            else row.rows.toggle(row.flatIndex, (mouse.modifiers & Qt.ShiftModifier) !== 0)
        }
    }

    Loader {
        x: row.inset + 1
        y: 1
        width: row.width - 2 * row.inset - 2
        height: 29
        active: row.kind === "header"
        sourceComponent: header
    }

    Component {
        id: header
        Item {
            readonly property bool asking: noteLoader.item !== null && noteLoader.item.opened
            Rectangle { anchors.fill: parent; color: Theme.panel }
            Rectangle { anchors.fill: parent; color: Theme.raised; opacity: 0.6 }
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
                PressScaleButton {
                    objectName: "discardTicked"
                    visible: row.discardTitle.length > 0
                    enabled: row.enabledCard
                    onClicked: row.rows.discardTicked(row.hunk)
                    contentItem: Rectangle {
                        implicitWidth: tickedLabel.implicitWidth + 18
                        implicitHeight: tickedLabel.implicitHeight + 6
                        radius: height / 2
                        color: Theme.ink
                        Text {
                            id: tickedLabel
                            anchors.centerIn: parent
                            text: "\u21B6 " + row.discardTitle
                            color: Theme.inkText
                            font.pointSize: 11.5 * 0.75
                            font.weight: Font.Medium
                        }
                    }
                }
                Text {
                    visible: headerHover.hovered && row.discardTitle.length === 0 && !asking
                    text: "Tick lines to discard just those"
                    font.pointSize: 11.5 * 0.75
                    color: Theme.text3
                    anchors.verticalCenter: parent.verticalCenter
                }
                Row {
                    spacing: 2
                    opacity: headerHover.hovered || asking ? 1 : 0
                    PressScaleButton {
                        id: askButton
                        objectName: "askButton"
                        enabled: row.enabledCard
                        onClicked: if (noteLoader.item) noteLoader.item.open(); else noteLoader.active = true
                        contentItem: Rectangle {
                            implicitWidth: askLabel.implicitWidth + 16 + 20
                            implicitHeight: askLabel.implicitHeight + 6
                            radius: height / 2
                            color: Theme.panel
                            border.color: Theme.line
                            MascotView {
                                x: 8
                                anchors.verticalCenter: parent.verticalCenter
                                width: 14
                                height: 0.82 * 14
                                mood: 0
                                ink: Theme.ink
                                paper: Theme.inkText
                                animated: false
                            }
                            Text {
                                id: askLabel
                                x: 28
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Ask Pevra"
                                font.pointSize: 11.5 * 0.75
                                font.weight: Font.Medium
                                color: Theme.text2
                            }
                        }
                        Loader {
                            id: noteLoader
                            active: false
                            x: parent.width - 340
                            y: parent.height + 4
                            source: "NotePopover.qml"
                            // The card the note was asked on: a reused row may show another.
                            property int askedHunk: -1
                            onLoaded: {
                                item.sent.connect((note) => row.ask(askedHunk, note))
                                item.aboutToShow.connect(() => askedHunk = row.hunk)
                                item.open()
                            }
                            Connections {
                                target: row
                                function onHunkChanged() { if (noteLoader.item) noteLoader.item.close() }
                            }
                        }
                    }
                    PressScaleButton {
                        objectName: "discardHunk"
                        enabled: row.enabledCard
                        onClicked: row.rows.discardHunk(row.hunk)
                        contentItem: Rectangle {
                            implicitWidth: discardLabel.implicitWidth + 16
                            implicitHeight: discardLabel.implicitHeight + 6
                            radius: height / 2
                            color: Theme.panel
                            border.color: Theme.line
                            Text {
                                id: discardLabel
                                anchors.centerIn: parent
                                text: "\u21B6 Discard"
                                font.pointSize: 11.5 * 0.75
                                font.weight: Font.Medium
                                color: Theme.text2
                            }
                        }
                    }
                }
            }
            HoverHandler { id: headerHover }
        }
    }
}
