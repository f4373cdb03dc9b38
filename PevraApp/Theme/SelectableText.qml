import QtQuick

// Read-only text the person can select and copy, its links working. It is drawn by a Text until
// the pointer first comes over it, then by a TextEdit laid over it: a TextEdit lays its text out
// several times while it is made, and a long conversation makes many that the pointer never
// visits. Both draw through the same text layout, so nothing moves or changes at the swap.
// `content` is rich text (HTML); when it holds no tag and no entity it is laid out as plain text,
// which draws the same and costs less (set `plain` false where HTML's white-space rules differ).
Text {
    id: root
    property string content
    property bool plain: content.indexOf("<") < 0 && content.indexOf("&") < 0
    property real editorWidth: 0
    /// The TextEdit once the pointer has come over the text, else null.
    readonly property Item editor: loader.item
    readonly property real naturalWidth: editor ? editorWidth : implicitWidth
    readonly property real naturalHeight: editor ? editor.implicitHeight : implicitHeight

    height: naturalHeight
    textFormat: plain ? Text.PlainText : Text.RichText
    wrapMode: Text.Wrap
    text: editor ? "" : content

    HoverHandler { onHoveredChanged: if (hovered) loader.active = true }
    Loader {
        id: loader
        active: false
        width: root.width
        sourceComponent: TextEdit {
            readOnly: true
            selectByMouse: true
            textFormat: root.plain ? TextEdit.PlainText : TextEdit.RichText
            wrapMode: root.wrapMode
            font: root.font
            color: root.color
            text: root.content
            onLinkActivated: (link) => root.linkActivated(link)
            // Followed by a handler: a binding that reads a TextEdit's implicit width makes it lay
            // its text out again, which Qt reports as a binding loop.
            onImplicitWidthChanged: root.editorWidth = implicitWidth
            Component.onCompleted: root.editorWidth = implicitWidth
        }
    }
}
