import QtQuick
import Pevra.Theme

// A note of the app's in the conversation (a model switched, ...): a small capsule.
MessageGroupView {
    id: root
    required property string text
    implicitHeight: capsule.height
    Rectangle {
        id: capsule
        objectName: "infoNote"
        width: Math.min(noteRow.implicitWidth + 20, root.width)
        height: noteRow.implicitHeight + 12
        radius: height / 2
        color: Qt.rgba(Theme.raised.r, Theme.raised.g, Theme.raised.b, 0.6)
        Row {
            id: noteRow
            x: 10; y: 6
            spacing: 7
            Symbol { name: "info.circle"; font.pixelSize: 11; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter }
            Text {
                width: Math.min(implicitWidth, root.width - 40)
                text: root.text
                font.pixelSize: 12
                color: Theme.text3
                maximumLineCount: 2
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
            }
        }
    }
}
