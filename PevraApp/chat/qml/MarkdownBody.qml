import QtQuick
import Pevra.Chat

// A markdown text as a column of blocks: "reply" keeps single line breaks, "document" joins them.
// Inline text arrives as escaped HTML, so nothing in it is fetched or styled by the source.
// Each block is drawn by the kind's part in MarkdownParts.
Column {
    id: root
    property string text
    property string style: "reply"
    property bool cached: true
    readonly property int blockCount: blocks.count
    /// The owner's handler whose area covers the body, one for all its texts (a reply's covers the
    /// reply): each text makes its selectable layer when the pointer comes over it. Without one
    /// the texts are never selectable.
    property HoverHandler hover: null

    spacing: style === "document" ? 14 : 10

    function openLink(link) { blocks.openLink(link) }
    function headingSize(level) { return Math.round(blocks.headingSize(root.style, level)) }

    MarkdownBlocksModel {
        id: blocks
        cached: root.cached
        style: root.style
        text: root.text
    }

    Repeater {
        model: blocks
        delegate: Loader {
            required property string kind
            required property int level
            required property string html
            required property bool styled
            required property string code
            required property string language
            required property var items
            required property var table
            readonly property Item body: root
            objectName: "block-" + kind
            width: root.width
            sourceComponent: kind === "heading" ? MarkdownParts.heading
                           : kind === "code" ? MarkdownParts.codePanel
                           : kind === "quote" ? MarkdownParts.quote
                           : kind === "bullets" || kind === "numbered" ? MarkdownParts.list
                           : kind === "table" ? MarkdownParts.table
                           : kind === "rule" ? MarkdownParts.rule
                           : MarkdownParts.paragraph
        }
    }
}
