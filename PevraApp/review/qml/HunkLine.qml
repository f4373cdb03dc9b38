import QtQuick
import Pevra.Review

// One line of a hunk card: the item draws the card's part (sides, kind colour, tick, and the
// bottom and the gap after the card on its last line), sizes itself and takes its clicks and
// drags; its text lies over it, placed, filled and coloured by the item. Line rows stay light (a
// long diff makes many): no bindings on the text, and the line menu is the owner's.
DiffLine {
    objectName: "diffLine"
    // Its index (required by the item) is set by the list: the line reads the rest from the
    // list's HunkRowsModel.
    inset: 16
    gap: 14
    // Its width, its clicks and drags follow the list it is a row of.

    // Plain, one line, centred and elided: set by the item, since the build's bytecode keeps an
    // enum written here as a binding that every row would run.
    Text {}
}
