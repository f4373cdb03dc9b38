import QtQuick
import Pevra.Theme
import Pevra.Chat

// A markdown text as a column of blocks: "reply" keeps single line breaks, "document" joins them.
// Inline text arrives as escaped HTML, so nothing in it is fetched or styled by the source.
Column {
    id: root
    property string text
    property string style: "reply"
    property bool cached: true
    readonly property int blockCount: blocks.count

    spacing: style === "document" ? 14 : 10

    MarkdownBlocksModel {
        id: blocks
        cached: root.cached
        style: root.style
        text: root.text
    }

    function richText(html) { return "<span style=\"white-space:pre-wrap\">" + html + "</span>" }

    component Prose: SelectableText {
        property string html
        width: parent ? parent.width : 0
        font.pixelSize: 14
        color: Theme.text
        content: html.indexOf("<") < 0 && html.indexOf("&") < 0 ? html : root.richText(html)
        onLinkActivated: (link) => blocks.openLink(link)
    }

    Repeater {
        model: blocks
        delegate: Loader {
            id: slot
            required property string kind
            required property int level
            required property string html
            required property string code
            required property string language
            required property var items
            required property var table
            objectName: "block-" + kind
            width: root.width
            sourceComponent: kind === "heading" ? heading
                           : kind === "code" ? codePanel
                           : kind === "quote" ? quote
                           : kind === "bullets" || kind === "numbered" ? list
                           : kind === "table" ? tableBlock
                           : kind === "rule" ? rule
                           : paragraph
        }
    }

    Component {
        id: paragraph
        Prose { html: parent.html }
    }
    Component {
        id: heading
        Item {
            width: parent.width
            implicitHeight: label.height + label.y
            Prose {
                id: label
                y: parent.parent.level <= 2 ? 6 : 2
                html: parent.parent.html
                font.pixelSize: Math.round(blocks.headingSize(root.style, parent.parent.level))
                font.weight: Font.DemiBold
            }
        }
    }
    Component {
        id: quote
        Item {
            width: parent.width
            implicitHeight: quoted.height
            Rectangle { width: 2; height: parent.height; radius: 1; color: Theme.line }
            Prose {
                id: quoted
                x: 12
                width: parent.width - 12
                html: parent.parent.html
                color: Theme.text2
            }
        }
    }
    Component {
        id: rule
        Item {
            width: parent.width
            implicitHeight: 9
            Rectangle { y: 4; width: parent.width; height: 1; color: Theme.line }
        }
    }
    Component {
        id: list
        Column {
            id: rows
            width: parent.width
            spacing: 5
            property var entries: parent.items
            Repeater {
                model: rows.entries
                delegate: Row {
                    id: row
                    required property var modelData
                    x: modelData.level * 18
                    width: rows.width - x
                    spacing: 8
                    Text {
                        objectName: "marker"
                        width: Math.max(14, implicitWidth)
                        horizontalAlignment: Text.AlignRight
                        font.pixelSize: 13
                        color: row.modelData.checked === true ? Theme.working : Theme.text3
                        text: row.modelData.checked === true ? "☑"
                            : row.modelData.checked === false ? "☐"
                            : row.modelData.number === undefined || row.modelData.number === null ? "•"
                            : row.modelData.number + "."
                    }
                    Prose {
                        width: row.width - 22
                        html: row.modelData.html
                    }
                }
            }
        }
    }
    Component {
        id: codePanel
        Rectangle {
            id: panel
            readonly property string code: parent ? parent.code : ""
            readonly property string language: parent ? parent.language : ""
            objectName: "codePanel"
            width: parent.width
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
    Component {
        id: tableBlock
        MarkdownTable {
            width: parent.width
            table: parent.table
            onLinkActivated: (link) => blocks.openLink(link)
        }
    }
}
