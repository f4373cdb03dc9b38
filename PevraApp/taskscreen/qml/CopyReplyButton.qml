import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The reply's copy button: a check for a moment after copying. Loaded by its file, so a
// conversation whose replies are never under the pointer loads no button types.
PressScaleButton {
    id: button
    property bool copied: false
    /// 1.4 s after the last click: the reply stops showing its check.
    signal checkEnded()
    objectName: "copyReply"
    onClicked: checkFor.restart()
    ToolTip.text: "Copy"
    ToolTip.visible: hovered
    ToolTip.delay: 800
    Accessible.name: copied ? "Copied" : "Copy reply"
    Timer {
        id: checkFor
        interval: 1400
        onTriggered: button.checkEnded()
    }
    contentItem: Item {
        HoverFill { anchors.fill: parent; radius: 5 }
        ReplaceSymbol {
            objectName: "copyGlyph"
            anchors.centerIn: parent
            wanted: copied ? "checkmark" : "doc.on.doc"
            font.pointSize: 10.5 * 0.75
            font.weight: Font.Medium
            color: copied ? Theme.working : Theme.text3
        }
    }
}
