import QtQuick
import QtQuick.Shapes
import Pevra.Theme
import Pevra.Window
import Pevra.Onboarding

// One coach mark's bubble: dark glass in the shape of a body with a pointer towards the place,
// the mascot, the step's words, one dot per anchored step, Skip and Next (Done on the last).
Item {
    id: bubble
    property string title
    property string text
    property string edge: "trailing"
    property int number: 1
    property int count: 1
    signal next()
    signal skip()
    readonly property real outer: 9
    implicitWidth: body.implicitWidth + 14 + 2 * outer
    implicitHeight: body.implicitHeight + 13 + 2 * outer

    // Shadow, then the glass: the outline from the coach's geometry.
    Shape {
        anchors.fill: parent
        layer.enabled: false
        ShapePath {
            strokeWidth: 1
            strokeColor: Qt.rgba(1, 1, 1, 0.16)
            fillColor: Qt.rgba(Theme.inverseSurface.r, Theme.inverseSurface.g, Theme.inverseSurface.b, 0.92)
            fillRule: ShapePath.WindingFill
            PathSvg { path: Coach.bubblePath(Qt.size(bubble.width, bubble.height), bubble.edge) }
        }
    }

    Row {
        id: body
        x: bubble.outer + 14
        y: bubble.outer + 13
        spacing: 12
        bottomPadding: 12
        rightPadding: 14
        MascotView { y: 1; width: 34; height: 0.82 * 34; mood: 0; ink: "white"; paper: Theme.inverseSurface; animated: !Motion.instant }
        Column {
            width: 258
            spacing: 12
            Column {
                width: parent.width
                spacing: 4
                Text { objectName: "bubbleTitle"; text: bubble.title; font.pointSize: 13.5 * 0.75; font.weight: Font.DemiBold; color: "white" }
                Text {
                    objectName: "bubbleText"
                    width: parent.width
                    text: bubble.text
                    wrapMode: Text.WordWrap
                    font.pointSize: 12.5 * 0.75
                    color: Qt.rgba(1, 1, 1, 0.72)
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 17
                }
            }
            Item {
                width: parent.width
                height: 26
                Row {
                    objectName: "dots"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Repeater {
                        model: bubble.count
                        delegate: Rectangle {
                            required property int index
                            width: 5
                            height: 5
                            radius: 2.5
                            color: Qt.rgba(1, 1, 1, index < bubble.number ? 0.9 : 0.28)
                        }
                    }
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    StyledButton {
                        objectName: "tourSkip"
                        visible: bubble.number < bubble.count
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Skip"
                        fontSize: 12
                        textColor: Qt.rgba(1, 1, 1, 0.55)
                        padH: 0
                        padV: 5
                        onClicked: bubble.skip()
                    }
                    StyledButton {
                        objectName: "tourNext"
                        anchors.verticalCenter: parent.verticalCenter
                        text: bubble.number < bubble.count ? "Next" : "Done"
                        fontSize: 12
                        fontWeight: Font.DemiBold
                        textColor: Theme.inverseSurface
                        restColor: "white"
                        pressedColor: Qt.rgba(1, 1, 1, 0.85)
                        padH: 12
                        padV: 5
                        radius: height / 2
                        onClicked: bubble.next()
                    }
                }
            }
        }
    }
}
