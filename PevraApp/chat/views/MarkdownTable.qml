import QtQuick
import Pevra.Theme

// A markdown table: a framed grid whose column widths are measured in C++ (a one-word cell keeps
// its width, a sentence wraps at 300 px); wider than the view, it scrolls sideways.
Item {
    id: root
    property var table: ({ columns: [], rows: [], width: 0 })
    readonly property bool scrolls: grid.width > width
    signal linkActivated(string link)

    implicitHeight: grid.height + (scrolls ? 2 : 0)

    function align(a) { return a === "center" ? TextEdit.AlignHCenter : a === "trailing" ? TextEdit.AlignRight : TextEdit.AlignLeft }

    Flickable {
        objectName: "tableScroll"
        anchors.fill: parent
        clip: true
        interactive: root.scrolls
        flickableDirection: Flickable.HorizontalFlick
        contentWidth: grid.width
        contentHeight: grid.height
        Rectangle {
            id: grid
            objectName: "tableGrid"
            width: root.table.width
            height: body.height
            radius: 8
            color: "transparent"
            border.color: Theme.line
            border.width: 1
            clip: true
            Column {
                id: body
                Row {
                    Repeater {
                        model: root.table.columns
                        delegate: Rectangle {
                            required property var modelData
                            width: modelData.width
                            height: headerRow.height
                            color: Theme.bg
                            TextEdit {
                                x: 10; y: 6
                                width: parent.width - 20
                                readOnly: true
                                textFormat: TextEdit.RichText
                                wrapMode: TextEdit.Wrap
                                horizontalAlignment: root.align(parent.modelData.align)
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: Theme.text
                                text: "<span style=\"white-space:pre-wrap\">" + parent.modelData.html + "</span>"
                                onLinkActivated: (link) => root.linkActivated(link)
                            }
                        }
                    }
                    id: headerRow
                    height: 32
                }
                Repeater {
                    model: root.table.rows
                    delegate: Column {
                        id: tableRow
                        required property var modelData
                        Rectangle { width: grid.width; height: 1; color: Theme.lineSoft }
                        Row {
                            Repeater {
                                model: tableRow.modelData
                                delegate: Item {
                                    required property var modelData
                                    required property int index
                                    width: root.table.columns[index].width
                                    height: Math.max(28, cellText.implicitHeight + 12)
                                    TextEdit {
                                        id: cellText
                                        x: 10; y: 6
                                        width: parent.width - 20
                                        readOnly: true
                                        selectByMouse: true
                                        textFormat: TextEdit.RichText
                                        wrapMode: TextEdit.Wrap
                                        horizontalAlignment: root.align(root.table.columns[parent.index].align)
                                        font.pixelSize: 13
                                        color: Theme.text2
                                        text: "<span style=\"white-space:pre-wrap\">" + parent.modelData + "</span>"
                                        onLinkActivated: (link) => root.linkActivated(link)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
