import QtQuick
import Pevra.Theme

// A finished task's check badge and sentence; a fresh merge draws its check while the badge grows.
Row {
    id: root
    property string sentence
    property bool fresh: false
    property bool drawn: false
    spacing: 10

    Component.onCompleted: {
        if (fresh && !Motion.reduceMotion && !Motion.instant) grow.start()
        else drawn = true
    }
    SequentialAnimation {
        id: grow
        PauseAnimation { duration: 120 }
        ScriptAction { script: root.drawn = true }
    }

    Item {
        objectName: "mergedBadge"
        width: 26; height: 26
        anchors.verticalCenter: parent.verticalCenter
        scale: root.drawn ? 1 : 0.55
        Behavior on scale { enabled: !Motion.instant; SpringAnimation { spring: 3; damping: 0.3 } }
        Rectangle {
            anchors.fill: parent
            radius: 13
            color: Qt.rgba(Theme.working.r, Theme.working.g, Theme.working.b, 0.14)
        }
        Canvas {
            id: check
            objectName: "mergedCheck"
            x: (26 - 11) / 2; y: (26 - 8.5) / 2
            width: 11; height: 8.5
            opacity: root.drawn ? 1 : 0
            property color stroke: Theme.working
            onStrokeChanged: requestPaint()
            onPaint: {
                const c = getContext("2d")
                c.reset()
                c.strokeStyle = stroke
                c.lineWidth = 2
                c.lineCap = "round"
                c.lineJoin = "round"
                c.beginPath()
                c.moveTo(1, 0.52 * (height - 2) + 1)
                c.lineTo(1 + 0.36 * (width - 2), height - 1)
                c.lineTo(width - 1, 1)
                c.stroke()
            }
        }
    }
    Text {
        objectName: "mergedSentence"
        anchors.verticalCenter: parent.verticalCenter
        text: root.sentence
        font.pixelSize: 13
        font.weight: Font.Medium
        color: Theme.text
    }
}
