import QtQuick
import Pevra.Theme
import Pevra.Review

// One line of a hunk card: the item draws the card's part (sides, kind colour, tick, and the
// bottom and the gap after the card on its last line), sizes itself and takes its clicks and
// drags; its text lies over it. Line rows stay light (a long diff makes many): the line menu is
// the owner's.
DiffLine {
    id: row
    objectName: "diffLine"
    // The row's roles, set by the list; the list and its HunkRowsModel are the view's.
    required property int index
    required text
    required lineKind
    required changeable
    required drawn
    required ticked
    required last
    /// A right click on a changed line: the owner shows the line's menu.
    signal menuRequested(int flatIndex)

    inset: 16
    gap: 14
    width: ListView.view ? ListView.view.width : 600
    onClicked: (right, shift) => {
        if (right) row.menuRequested(row.index)
        else row.ListView.view.model.toggle(row.index, shift)
    }
    onDragged: (y) => {
        const list = row.ListView.view
        if (!list) return
        const p = row.mapToItem(list.contentItem, 10, y)
        list.model.drag(row.index, list.indexAt(10, p.y))
    }

    Text {
        visible: row.drawn
        x: 16 + 29
        width: row.width - 2 * 16 - 29 - 12
        height: 20
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        elide: Text.ElideRight
        text: row.text
        font: Theme.mono
        color: row.textColor
    }
}
