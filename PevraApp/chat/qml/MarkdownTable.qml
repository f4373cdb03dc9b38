import QtQuick
import Pevra.Theme

// A markdown table: a framed grid whose column widths and row heights are measured in C++ (a
// one-word cell keeps its width, a sentence wraps at 300 px). Columns are made lazily, so a table
// of thousands of columns stays cheap; wider than the view, it scrolls sideways.
Item {
    id: root
    property var table: ({ columns: [], rows: [], width: 0, heights: [] })
    readonly property bool scrolls: root.table.width > width
    readonly property real gridHeight: {
        var h = 0
        var hs = root.table.heights || []
        for (var i = 0; i < hs.length; ++i) h += hs[i] + (i > 0 ? 1 : 0)
        return h
    }
    signal linkActivated(string link)

    implicitHeight: gridHeight + (scrolls ? 2 : 0)

    function align(a) { return a === "center" ? TextEdit.AlignHCenter : a === "trailing" ? TextEdit.AlignRight : TextEdit.AlignLeft }
    function rich(html) { return "<span style=\"white-space:pre-wrap\">" + html + "</span>" }

    Rectangle {
        id: grid
        objectName: "tableGrid"
        width: Math.min(root.table.width, root.width)
        height: root.gridHeight
        radius: 8
        color: "transparent"
        clip: true

        ListView {
            id: columns
            objectName: "tableScroll"
            anchors.fill: parent
            orientation: ListView.Horizontal
            interactive: root.scrolls
            boundsBehavior: Flickable.StopAtBounds
            model: root.table.columns
            delegate: Column {
                id: column
                required property var modelData
                required property int index
                width: modelData.width
                Rectangle {
                    width: column.width
                    height: root.table.heights[0]
                    color: Theme.bg
                    TextEdit {
                        x: 10; y: 6
                        width: parent.width - 20
                        readOnly: true
                        textFormat: TextEdit.RichText
                        wrapMode: TextEdit.Wrap
                        horizontalAlignment: root.align(column.modelData.align)
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Theme.text
                        text: root.rich(column.modelData.html)
                        onLinkActivated: (link) => root.linkActivated(link)
                    }
                }
                Repeater {
                    model: root.table.rows
                    delegate: Column {
                        id: cell
                        required property var modelData
                        required property int index
                        Rectangle { width: column.width; height: 1; color: Theme.lineSoft }
                        Item {
                            width: column.width
                            height: root.table.heights[cell.index + 1]
                            TextEdit {
                                x: 10; y: 6
                                width: parent.width - 20
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.RichText
                                wrapMode: TextEdit.Wrap
                                horizontalAlignment: root.align(column.modelData.align)
                                font.pixelSize: 13
                                color: Theme.text2
                                text: root.rich(cell.modelData[column.index])
                                onLinkActivated: (link) => root.linkActivated(link)
                            }
                        }
                    }
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.color: Theme.line
            border.width: 1
        }
    }
}
