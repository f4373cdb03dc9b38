import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The composer's attachments in one horizontal strip: a thumbnail, a file symbol or a numbered
// badge per chip, each with a remove button; the trailing edge fades while the strip overflows.
Item {
    id: strip
    property var attachments        // an AttachmentList
    property var palette: Theme.markerPalette
    // What the strip is drawn over; the trailing fade blends into it.
    property color background: Theme.panel
    readonly property bool overflows: flick.width + 1 < flick.contentWidth
    implicitHeight: 42
    visible: attachments && attachments.count > 0

    Flickable {
        id: flick
        objectName: "strip"
        anchors.fill: parent
        contentWidth: chips.width
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Row {
            id: chips
            y: 2
            spacing: 8
            Repeater {
                model: strip.attachments ? strip.attachments.entries : []
                Rectangle {
                    id: chip
                    objectName: "chip" + index
                    readonly property bool element: modelData.element
                    // A picture that will not load is shown as a file.
                    readonly property bool image: modelData.image && thumb.status === Image.Ready
                    height: 38
                    width: (image ? 4 : 6) + content.width + 6
                    radius: 10
                    color: Theme.bg
                    border.color: Theme.hairline
                    border.width: 1
                    scale: 1
                    opacity: 1
                    Row {
                        id: content
                        x: chip.image ? 4 : 6
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Item {
                            visible: chip.element
                            width: visible ? 19 : 0; height: 17
                            anchors.verticalCenter: parent.verticalCenter
                            Rectangle {
                                x: 2
                                width: 17; height: 17; radius: 8.5
                                color: strip.palette[(Math.max(modelData.number, 1) - 1) % strip.palette.length]
                                Text {
                                    objectName: "badge"
                                    anchors.centerIn: parent
                                    text: modelData.number
                                    color: "white"; font.pixelSize: 11; font.bold: true
                                }
                            }
                        }
                        Image {
                            id: thumb
                            objectName: "thumb"
                            visible: chip.image
                            width: chip.image ? 30 : 0; height: 30
                            sourceSize: Qt.size(60, 60)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            source: modelData.image ? Platform.fileUrl(modelData.path) : ""
                            anchors.verticalCenter: parent.verticalCenter
                            Rectangle {
                                // The rounded corners of the thumbnail, drawn over it in the chip's fill.
                                anchors.fill: parent
                                anchors.margins: -3
                                radius: 9
                                color: "transparent"
                                border.color: chip.color
                                border.width: 3
                                visible: chip.image
                            }
                        }
                        Item {
                            visible: !chip.element && !chip.image
                            width: visible ? 22 : 0; height: 22
                            anchors.verticalCenter: parent.verticalCenter
                            Symbol {
                                objectName: "fileSymbol"
                                anchors.centerIn: parent
                                name: modelData.icon; font.pixelSize: 12; color: Theme.text2
                            }
                        }
                        Column {
                            spacing: 1
                            anchors.verticalCenter: parent.verticalCenter
                            FadingText {
                                objectName: "chipTitle"
                                text: modelData.title
                                font.pixelSize: 12
                                font.weight: chip.element ? Font.Medium : Font.Normal
                                color: Theme.text
                                maxWidth: 200
                                background: chip.color
                            }
                            FadingText {
                                objectName: "chipSubtitle"
                                visible: chip.element && modelData.subtitle.length > 0
                                text: modelData.subtitle
                                font.pixelSize: 11
                                color: Theme.text3
                                maxWidth: 200
                                background: chip.color
                            }
                        }
                        Item {
                            objectName: "remove"
                            width: 16; height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            scale: removeArea.pressed ? 0.9 : 1
                            Behavior on scale { NumberAnimation { duration: 90 } }
                            Symbol {
                                anchors.centerIn: parent
                                name: "xmark"; font.pointSize: 8.5 * 0.75; font.bold: true; color: Theme.text3
                            }
                            MouseArea {
                                id: removeArea
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: strip.attachments.remove(index)
                            }
                            ToolTip.visible: removeArea.containsMouse
                            ToolTip.delay: 600
                            ToolTip.text: "Remove"
                            Accessible.name: "Remove"
                            Accessible.role: Accessible.Button
                        }
                    }
                    Component.onCompleted: if (!Motion.instant) appear.start()
                    ParallelAnimation {
                        id: appear
                        NumberAnimation { target: chip; property: "scale"; from: 0.85; to: 1; duration: Motion.reduceMotion ? 120 : 180; easing.type: Easing.OutCubic }
                        NumberAnimation { target: chip; property: "opacity"; from: 0; to: 1; duration: Motion.reduceMotion ? 120 : 180 }
                    }
                }
            }
        }
    }
    Rectangle {
        objectName: "fade"
        visible: strip.overflows
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: 28
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(strip.background.r, strip.background.g, strip.background.b, 0) }
            GradientStop { position: 1; color: strip.background }
        }
    }
}
