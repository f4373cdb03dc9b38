import QtQuick
import Pevra.Theme

// A hunk card's button that discards its ticked lines, "↶ Discard 2 lines": made by the header
// only while something is ticked.
PressScaleButton {
    required property HunkHeader header
    objectName: "discardTicked"
    enabled: header.enabledCard
    onClicked: header.discardTicked()
    contentItem: Rectangle {
        implicitWidth: tickedLabel.implicitWidth + 18
        implicitHeight: tickedLabel.implicitHeight + 6
        radius: height / 2
        color: Theme.ink
        Text {
            id: tickedLabel
            anchors.centerIn: parent
            text: "\u21B6 " + header.discardTitle
            color: Theme.inkText
            font.pointSize: 11.5 * 0.75
            font.weight: Font.Medium
        }
    }
}
