import QtQuick
import Pevra.Theme

// One menu of the new-task card: a chip with its symbol, the present choice and a chevron; a
// click opens the kit's popover of its entries, the present one checked.
ChipButton {
    id: picker
    property var entries: []
    property int current: -1
    signal chosen(int index)
    textColor: Theme.text2
    rightPadding: padH + 14
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: text
    onClicked: panel.opened ? panel.close() : panel.open()

    Symbol {
        anchors.right: parent.right
        anchors.rightMargin: picker.padH
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.down"
        font.pixelSize: 9
        color: Theme.text3
    }

    FontMetrics { id: metrics; font.pixelSize: 13 }
    PopoverPanel {
        id: panel
        objectName: picker.objectName + "Menu"
        edge: Qt.BottomEdge
        contentItem: Item {
            readonly property real widest: {
                let w = 0
                for (const title of picker.entries) w = Math.max(w, metrics.advanceWidth(title))
                return Math.ceil(w)
            }
            implicitWidth: Math.max(180, widest + 60)
            implicitHeight: rows.implicitHeight
            Column {
                id: rows
                width: parent.width
                Repeater {
                    model: picker.entries
                    MenuRow {
                        required property int index
                        required property string modelData
                        objectName: "menuRow_" + modelData
                        width: rows.width
                        title: modelData
                        current: index === picker.current
                        onSelect: {
                            picker.chosen(index)
                            panel.close()
                        }
                    }
                }
            }
        }
    }
}
