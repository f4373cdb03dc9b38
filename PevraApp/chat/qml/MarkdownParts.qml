pragma Singleton
import QtQuick
import Pevra.Theme
import Pevra.Chat

// How each kind of markdown block is drawn, one set for every body: a long conversation has many
// bodies. A part is made by its MarkdownBody as the body's child, the block's values (`body`,
// `html`, `styled`, `level`, ...) set as it is made and again when the text changes in place. A
// list is drawn as one part per item.
QtObject {
    readonly property Component paragraph: Component {
        MarkdownText {}
    }
    readonly property Component heading: Component {
        Item {
            id: headingBox
            property Item body: null
            property string html
            property int level: 1
            width: parent ? parent.width : 0
            implicitHeight: label.height + label.y
            MarkdownText {
                id: label
                y: headingBox.level <= 2 ? 6 : 2
                body: headingBox.body
                html: headingBox.html
                font.pixelSize: body ? body.headingSize(headingBox.level) : 14
                font.weight: Font.DemiBold
            }
        }
    }
    readonly property Component quote: Component {
        Item {
            id: quoteBox
            property Item body: null
            property string html
            width: parent ? parent.width : 0
            implicitHeight: quoted.height
            Rectangle { width: 2; height: parent.height; radius: 1; color: Theme.line }
            MarkdownText {
                id: quoted
                x: 12
                width: parent.width - 12
                body: quoteBox.body
                html: quoteBox.html
                color: Theme.text2
            }
        }
    }
    readonly property Component rule: Component {
        Item {
            width: parent ? parent.width : 0
            implicitHeight: 9
            Rectangle { y: 4; width: parent.width; height: 1; color: Theme.line }
        }
    }
    // A list's item: its own text, its marker in its left padding, no row around the two.
    readonly property Component listItem: Component {
        MarkdownText {
            id: entry
            property int level: 0
            property string marker
            property bool checked: false
            x: level * 18
            leftPadding: markerText.width + 8
            width: (parent ? parent.width : 0) - x - 22 + leftPadding
            Text {
                id: markerText
                objectName: "marker"
                width: Math.max(14, implicitWidth)
                horizontalAlignment: Text.AlignRight
                font.pixelSize: 13
                color: entry.checked ? Theme.working : Theme.text3
                text: entry.marker
            }
        }
    }
    readonly property Component codePanel: Component {
        Rectangle {
            id: panel
            property string code
            property string language
            objectName: "codePanel"
            width: parent ? parent.width : 0
            implicitHeight: codeText.implicitHeight + 20
            radius: 8
            color: Theme.bg
            Flickable {
                objectName: "codeScroll"
                anchors.fill: parent
                clip: true
                flickableDirection: Flickable.HorizontalFlick
                contentWidth: codeText.implicitWidth + 24
                contentHeight: height
                TextEdit {
                    id: codeText
                    x: 12
                    y: 10
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    font: Theme.mono
                    color: Theme.text2
                    text: panel.code
                }
            }
            Text {
                visible: text.length > 0
                anchors.right: parent.right
                anchors.rightMargin: 8
                y: 6
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Theme.text3
                text: panel.language
            }
        }
    }
    // Loaded by its file when a body first holds a table: most hold none, and a type named here
    // is loaded by every view that draws markdown.
    readonly property Component table: Component {
        Loader {
            id: tableSlot
            property Item body: null
            property var table: ({ columns: [], rows: [], width: 0, heights: [] })
            width: parent ? parent.width : 0
            source: "MarkdownTable.qml"
            onLoaded: {
                item.table = Qt.binding(() => tableSlot.table)
                item.linkActivated.connect((link) => { if (tableSlot.body) tableSlot.body.openLink(link) })
            }
        }
    }
}
