import QtQuick
import Pevra.Theme

// The storage block: what Pevra's build data takes, the largest items, and freeing what no open
// project uses. Measures each time it comes on screen.
Column {
    id: root
    property var storage  // StorageVM
    width: parent ? parent.width : 560
    spacing: 6
    topPadding: 10
    bottomPadding: 10
    leftPadding: 14
    rightPadding: 14
    Component.onCompleted: if (storage) storage.measure()

    Item {
        width: root.width - 28
        height: Math.max(storageTitle.implicitHeight, summary.implicitHeight)
        Symbol { x: 0; width: 18; anchors.verticalCenter: parent.verticalCenter; name: "externaldrive"; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.text3 }
        Text { id: storageTitle; x: 30; anchors.verticalCenter: parent.verticalCenter; text: "Storage"; font.pixelSize: 13; color: Theme.text }
        Text {
            id: summary
            objectName: "summary"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: root.storage ? root.storage.summary : "Measuring…"
            font.pointSize: 12.5 * 0.75
            color: Theme.text2
        }
    }
    Column {
        objectName: "detail"
        visible: root.storage ? root.storage.measured : false
        x: 30
        width: root.width - 28 - 30
        spacing: 6
        Repeater {
            model: root.storage ? root.storage.rows : []
            delegate: Item {
                required property var modelData
                objectName: "row:" + modelData.key
                // A page made a few controls at a time gives its rows their parent after them.
                width: parent ? parent.width : 0
                height: Math.max(rowName.implicitHeight, rowSize.implicitHeight)
                Row {
                    spacing: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Text { id: rowName; text: modelData.name; textFormat: Text.PlainText; font.pixelSize: 12; color: modelData.inUse ? Theme.text2 : Theme.text3 }
                    Text { objectName: "kind"; text: modelData.kind; font.pointSize: 11.5 * 0.75; color: Theme.text3 }
                }
                Text { id: rowSize; anchors.right: parent.right; text: modelData.size; font: Theme.monoSmall; color: Theme.text3 }
            }
        }
        Item {
            width: parent.width
            height: Math.max(note.implicitHeight, free.implicitHeight)
            Text {
                id: note
                objectName: "note"
                width: parent.width - (free.visible ? free.width + 8 : 0)
                wrapMode: Text.WordWrap
                text: root.storage ? root.storage.note : ""
                font.pointSize: 11.5 * 0.75
                color: Theme.text3
            }
            LinkButton {
                id: free
                objectName: "free"
                anchors.right: parent.right
                visible: root.storage ? root.storage.canFree : false
                enabled: root.storage ? !root.storage.working : false
                text: root.storage && root.storage.working ? "Freeing…" : "Free Up Space"
                onClicked: root.storage.free()
            }
        }
    }
}
