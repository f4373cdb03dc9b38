import QtQuick
import Pevra.Theme

// The review's symbols: the kit's glyphs plus the few only these views draw.
Text {
    property string name
    property real size: 12
    readonly property var extra: ({
        "arrow.uturn.backward": "\u21B6",
        "square": "\u2610",
        "checkmark.square.fill": "\u2611",
        "arrow.triangle.pull": "\u21C4",
        "arrow.triangle.merge": "\u2A58",
        "circle.dotted.circle": "\u25CE",
        "arrow.up.circle": "\u2B06",
        "chevron.down": "\u2304"
    })
    text: extra[name] !== undefined ? extra[name] : Theme.symbol(name)
    font.pointSize: size * 0.75
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
