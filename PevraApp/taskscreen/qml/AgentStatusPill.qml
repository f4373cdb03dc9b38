import QtQuick
import Pevra.Theme
import Pevra.Window

// While the agent drives the app: who is testing, and a way to stop its turn.
Rectangle {
    id: pill
    property QtObject chat    // the task's conversation
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.10)
    border.width: 1
    border.color: Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.35)

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        MascotView {
            width: 18
            height: 0.82 * 18
            mood: 1
            ink: Theme.review
            paper: Theme.inkText
            animated: true
            anchors.verticalCenter: parent.verticalCenter
        }
        ShimmerText {
            objectName: "statusPillText"
            text: "Pevra is testing on the simulator"
            size: 12.5
            weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
        ChipButton {
            objectName: "statusPillStop"
            text: "Stop"
            on: false
            textColor: Theme.review
            onClicked: if (pill.chat) pill.chat.interrupt()
        }
    }
}
