import QtQuick
import Pevra.Theme

// A one-line label with a band of light sweeping across it every 1.6 s: a dim copy always
// shows; the bright copy shows through a band 0.6 of the width wide. The band has hard edges
// here (no gradient masks without shaders).
Item {
    id: root
    property string text
    property real size: 13
    property int weight: Font.Normal
    property var tint: null
    readonly property bool tinted: tint !== null && tint !== undefined
    readonly property color brightColor: tinted ? tint : Theme.text
    readonly property color quietColor: tinted ? Qt.rgba(brightColor.r, brightColor.g, brightColor.b, 0.55) : Theme.text3

    FontMetrics { id: metrics; font: quiet.font }
    implicitWidth: Math.ceil(metrics.advanceWidth(root.text)) + 4
    implicitHeight: Math.ceil(metrics.height) + 2
    clip: true

    Text {
        id: quiet
        anchors.fill: parent
        text: root.text
        font.pixelSize: root.size
        font.weight: root.weight
        color: root.quietColor
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
    }
    Item {
        id: band
        objectName: "band"
        readonly property real centre: -0.3 * root.width
        width: Math.max(0.6 * root.width, 1)
        height: root.height
        x: centre - width / 2
        clip: true
        Text {
            x: -band.x
            width: root.width
            height: root.height
            text: root.text
            font: quiet.font
            color: root.brightColor
            elide: Text.ElideRight
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
        }
        NumberAnimation on x {
            id: sweep
            from: -0.3 * root.width - band.width / 2
            to: 1.5 * root.width - band.width / 2
            duration: 1600
            loops: Animation.Infinite
            running: !Motion.instant && root.width > 0
        }
    }
    // A new width restarts the sweep from beyond the leading edge.
    onWidthChanged: if (sweep.running) sweep.restart()
}
