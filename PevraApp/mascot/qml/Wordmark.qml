import QtQuick
import Pevra.Theme
import Pevra.Window

// The mascot beside the product word.
Row {
    id: mark
    property real size: 20
    property bool face: true
    spacing: 0.32 * size

    MascotView {
        visible: mark.face
        anchors.verticalCenter: parent.verticalCenter
        width: 1.35 * mark.size
        height: 0.82 * width
        mood: 0
        ink: Theme.ink
        paper: Theme.inkText
        animated: false
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "pevra"
        font.pixelSize: mark.size
        font.weight: Font.Black
        font.letterSpacing: -0.045 * mark.size
        color: Theme.text
    }
}
