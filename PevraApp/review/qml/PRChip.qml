import QtQuick
import QtQuick.Controls
import Pevra.Theme

// A task's pull request as a capsule: symbol, number and state; a click asks to open it on GitHub.
PressScaleButton {
    id: chip
    // {number, url, merged, label, tint (a Theme colour name)}
    property var pr: ({})
    /// A click: the host opens the address (through the app's link opener).
    signal openRequested(string url)
    onClicked: chip.openRequested(pr.url || "")
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: "Open on GitHub"

    contentItem: Item {
        implicitWidth: row.implicitWidth + 20
        implicitHeight: row.implicitHeight + 10
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.bg
            border.color: Theme.hairline
            border.width: 1
        }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            ReviewSymbol {
                name: chip.pr.merged ? "arrow.triangle.merge" : "arrow.triangle.pull"
                size: 10.5
                font.weight: Font.DemiBold
                color: Theme.color(chip.pr.tint || "text2")
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: "#" + (chip.pr.number || 0)
                font.pointSize: 12.5 * 0.75
                font.weight: Font.Medium
                color: Theme.text
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: chip.pr.label || ""
                font.pointSize: 12 * 0.75
                color: Theme.text2
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
