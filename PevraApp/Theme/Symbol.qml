import QtQuick
import Pevra.Theme

// A kit symbol by name ("checkmark", "exclamationmark.triangle", "arrow.up.right", ...), drawn
// from the kit's icon font.
Text {
    property string name
    text: Symbols.glyph(name)
    font.family: Symbols.family
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
