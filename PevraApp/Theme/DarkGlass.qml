import QtQuick
import Pevra.Theme

// The pill's translucent dark background. In place of the platform's ultra-thin material, a
// translucent dark base; over it Theme.inverseSurface at 74%; and a 1 px border inside the
// outline that fades from white at 22% at the top to white at 5% at the bottom.
Item {
    id: root
    property real radius: height / 2
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(0.11, 0.11, 0.12, 0.55)
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(Theme.inverseSurface.r, Theme.inverseSurface.g, Theme.inverseSurface.b, 0.74)
    }
    Canvas {
        objectName: "border"
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = ctx.createLinearGradient(0, 0, 0, height)
            g.addColorStop(0, Qt.rgba(1, 1, 1, 0.22))
            g.addColorStop(1, Qt.rgba(1, 1, 1, 0.05))
            ctx.strokeStyle = g
            ctx.lineWidth = 1
            const r = Math.min(root.radius, height / 2) - 0.5
            ctx.beginPath()
            ctx.roundedRect(0.5, 0.5, width - 1, height - 1, r, r)
            ctx.stroke()
        }
    }
}
