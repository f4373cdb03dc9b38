import QtQuick
import Pevra.Theme

// A pick's number on its palette colour; numbers below 1 take the first colour.
Rectangle {
    property int number: 1
    readonly property var palette: Theme.markerPalette
    width: 17; height: 17; radius: 8.5
    color: palette[(Math.max(number, 1) - 1) % palette.length]
    Text {
        anchors.centerIn: parent
        text: parent.number
        color: "white"
        font.pixelSize: 11
        font.bold: true
    }
}
