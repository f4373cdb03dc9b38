import QtQuick
import Pevra.Theme

// The composer's attachments in one horizontal strip: a thumbnail, a file symbol or a numbered
// badge per chip, each with a remove button; the trailing edge fades while the strip overflows.
Item {
    id: strip
    property var attachments        // an AttachmentList
    property var palette: Theme.markerPalette
    readonly property bool overflows: flick.width + 1 < flick.contentWidth
    implicitHeight: 44
    visible: attachments && attachments.count > 0

    Flickable {
        id: flick
        objectName: "strip"
        anchors.fill: parent
        contentWidth: chips.width
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        Row {
            id: chips
            spacing: 6
            Repeater {
                model: strip.attachments ? strip.attachments.entries : []
                Rectangle {
                    objectName: "chip" + index
                    height: 40
                    width: content.width + 30
                    radius: 8
                    color: Theme.raised
                    border.color: Theme.hairline
                    Row {
                        id: content
                        x: 6; anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Rectangle {
                            visible: modelData.element
                            width: 17; height: 17; radius: 8.5
                            anchors.verticalCenter: parent.verticalCenter
                            color: strip.palette[(Math.max(modelData.number, 1) - 1) % strip.palette.length]
                            Text { objectName: "badge"; anchors.centerIn: parent; text: modelData.number; color: "white"; font.pixelSize: 11; font.bold: true }
                        }
                        Image {
                            visible: modelData.image
                            width: 28; height: 28; fillMode: Image.PreserveAspectCrop
                            anchors.verticalCenter: parent.verticalCenter
                            source: modelData.image ? "file://" + modelData.path : ""
                        }
                        Symbol {
                            visible: !modelData.element && !modelData.image
                            name: modelData.icon; font.pixelSize: 12; color: Theme.text2
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        FadingText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.title; font.pixelSize: 12; color: Theme.text
                            maxWidth: 200
                            background: Theme.raised
                        }
                    }
                    Symbol {
                        anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                        name: "xmark"; font.pixelSize: 9; color: Theme.text3
                        MouseArea { anchors.fill: parent; anchors.margins: -4; onClicked: strip.attachments.remove(index) }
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
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Theme.panel }
        }
    }
}
