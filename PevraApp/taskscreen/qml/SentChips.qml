import QtQuick
import Pevra.Theme

// The attachments of a sent message as wrapping chips: a numbered badge with the element's title
// and place, a thumbnail for an image, a file's symbol; long names fade out at 200 points.
Flow {
    id: root
    property var items: []
    // The chips on one line, whatever width the Flow has: what a bubble sizes itself by (the
    // Flow's own implicit width follows the width it is given, which loops).
    readonly property real naturalWidth: {
        let w = 0
        for (let i = 0; i < chipRepeater.count; ++i) {
            const c = chipRepeater.itemAt(i)
            if (c) w += c.width + (w > 0 ? spacing : 0)
        }
        return w
    }
    spacing: 6
    Repeater {
        id: chipRepeater
        model: root.items
        Rectangle {
            id: chip
            objectName: "sentChip"
            readonly property bool element: modelData.kind === "element"
            readonly property bool image: modelData.kind === "image" && thumb.status === Image.Ready
            height: 38
            width: chipRow.implicitWidth + (image ? 4 : 6) + 10
            radius: 10
            color: Theme.panel
            border.color: Theme.hairline
            Row {
                id: chipRow
                x: chip.image ? 4 : 6
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                PickBadge {
                    visible: chip.element
                    number: modelData.number
                    anchors.verticalCenter: parent.verticalCenter
                }
                Image {
                    id: thumb
                    objectName: "thumb"
                    visible: chip.image
                    width: chip.image ? 30 : 0; height: 30
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    source: modelData.kind === "image" && modelData.path ? Platform.fileUrl(modelData.path) : ""
                    anchors.verticalCenter: parent.verticalCenter
                }
                Item {
                    visible: !chip.element && !chip.image
                    width: visible ? 22 : 0; height: 22
                    anchors.verticalCenter: parent.verticalCenter
                    Symbol {
                        anchors.centerIn: parent
                        name: modelData.icon || "doc.fill"
                        font.pixelSize: 12; color: Theme.text2
                    }
                }
                Column {
                    spacing: 1
                    anchors.verticalCenter: parent.verticalCenter
                    FadingText {
                        objectName: "chipTitle"
                        text: modelData.title
                        font.pixelSize: 12; font.weight: chip.element ? Font.Medium : Font.Normal
                        color: Theme.text
                        maxWidth: 200
                        background: chip.color
                    }
                    FadingText {
                        visible: chip.element && modelData.subtitle.length > 0
                        text: modelData.subtitle || ""
                        font.pixelSize: 11
                        color: Theme.text3
                        maxWidth: 200
                        background: chip.color
                    }
                }
            }
        }
    }
}
