import QtQuick
import Pevra.Theme

// What the agent is doing while it works: the progress, its thinking or "Thinking…"; while it
// drives the app, "Testing on the simulator…" with a Stop button.
Row {
    id: root
    property var conversation: null
    readonly property bool driving: conversation && conversation.agentDriving
    spacing: 9
    height: 24

    PulseDot {
        anchors.verticalCenter: parent.verticalCenter
    }
    ShimmerText {
        objectName: "drivingText"
        visible: root.driving
        anchors.verticalCenter: parent.verticalCenter
        width: 220
        height: 18
        text: "Testing on the simulator…"
        size: 12.5
        weight: Font.Medium
        tint: Theme.review
    }
    ShimmerText {
        objectName: "workingText"
        visible: !root.driving && !(root.conversation && root.conversation.writing)
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - 20
        height: 18
        text: root.conversation ? root.conversation.workingText : ""
        size: 12.5
        weight: Font.Normal
    }
    ChipButton {
        objectName: "stopDriving"
        visible: root.driving
        text: "Stop"
        textColor: Theme.review
        anchors.verticalCenter: parent.verticalCenter
        onClicked: root.conversation.interrupt()
    }
}
