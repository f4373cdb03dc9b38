import QtQuick
import Pevra.Theme

// A kit symbol by name ("checkmark", "exclamationmark.triangle", "arrow.up.right", ...), drawn
// from the kit's icon font.
Text {
    property string name
    text: Theme.symbol(name)
    font.family: Theme.symbolFamily
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
