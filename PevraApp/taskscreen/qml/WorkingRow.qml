import QtQuick
import Pevra.Theme
import Pevra.Window

// What the agent is doing while it works: the thinking mascot, then the progress, its thinking or
// "Thinking…"; while it drives the app, the mascot in the review colour and "Testing on the
// simulator…" with a Stop button.
Row {
    id: root
    property var conversation: null
    readonly property bool driving: conversation && conversation.agentDriving
    spacing: 9
    height: 24

    MascotView {
        objectName: "workingMascot"
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 0.82 * 20
        mood: 1  // thinking
        ink: root.driving ? Theme.review : Theme.ink
        paper: Theme.inkText
        animated: !Motion.instant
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
        width: root.width - 29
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
