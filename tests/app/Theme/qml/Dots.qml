import QtQuick
import Pevra.Theme

// Status dots for every status, with and without a live agent, and the pulse dot.
Rectangle {
    color: Theme.bg
    width: 220
    height: 60
    Row {
        x: 10
        y: 10
        spacing: 12
        StatusDotView { objectName: "idleLive"; status: "idle"; live: true }
        StatusDotView { objectName: "idle"; status: "idle"; live: false }
        StatusDotView { objectName: "working"; status: "working" }
        StatusDotView { objectName: "needsReview"; status: "needsReview" }
        StatusDotView { objectName: "done"; status: "done" }
        PulseDot { objectName: "pulse" }
    }
}
