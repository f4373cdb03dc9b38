import QtQuick
import Pevra.Theme

// A hunk card's button that discards its ticked lines, "↶ Discard 2 lines": made by the header
// while something is ticked, and kept while it grows in from a little smaller and fades away.
ScaleFade {
    id: root
    required property HunkHeader header
    from: 0.9
    shown: header.discardTitle.length > 0
    // Going, it keeps the words it had.
    property string title
    Binding on title { value: root.header.discardTitle; when: root.header.discardTitle.length > 0; restoreMode: Binding.RestoreNone }
    PressScaleButton {
        objectName: "discardTicked"
        enabled: root.header.enabledCard && root.shown
        onClicked: root.header.discardTicked()
        contentItem: Rectangle {
            implicitWidth: tickedLabel.implicitWidth + 18
            implicitHeight: tickedLabel.implicitHeight + 6
            radius: height / 2
            color: Theme.ink
            Text {
                id: tickedLabel
                anchors.centerIn: parent
                text: "\u21B6 " + root.title
                color: Theme.inkText
                font.pointSize: 11.5 * 0.75
                font.weight: Font.Medium
            }
        }
    }
}
