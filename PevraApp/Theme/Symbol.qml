import QtQuick
import Pevra.Theme

// A kit symbol by name ("checkmark", "exclamationmark.triangle", "arrow.up.right", ...).
Text {
    property string name
    text: Theme.symbol(name)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
