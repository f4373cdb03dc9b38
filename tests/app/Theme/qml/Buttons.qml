import QtQuick
import Pevra.Theme

// The eight button styles, one a row, on the window background.
Rectangle {
    color: Theme.bg
    width: 360
    height: 420
    Column {
        x: 20
        y: 20
        width: 320
        spacing: 12
        InkButton { objectName: "ink"; text: "Commit"; full: true }
        SoftButton { objectName: "soft"; text: "Open in Finder" }
        QuietButton { objectName: "quiet"; text: "Cancel" }
        QuietButton { objectName: "quietSmall"; text: "Small"; small: true }
        LinkButton { objectName: "link"; text: "Learn more" }
        GitButton { objectName: "git"; text: "Merge" }
        DangerButton { objectName: "danger"; text: "Discard" }
        Row {
            spacing: 6
            ChipButton { objectName: "chipOn"; text: "All"; on: true }
            ChipButton { objectName: "chipOff"; text: "Changed" }
        }
        PressScaleButton {
            objectName: "pressScale"
            contentItem: Rectangle { implicitWidth: 60; implicitHeight: 24; color: Theme.pick }
        }
        FlowPills { objectName: "pills"; width: 320; items: ["Add a test", "Explain this", "Make it faster"] }
    }
}
