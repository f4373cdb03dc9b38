import QtQuick

// Read-only text the person can select and copy, its links working. It is drawn by a Text until
// the pointer first comes over it, then by a TextEdit laid over it: a TextEdit lays its text out
// several times while it is made, and a long conversation makes many that the pointer never
// visits. Both draw through the same text layout, so nothing moves or changes at the swap.
// The pointer is watched by `hover`, a handler of the owner's (one for all the texts of a reply),
// so a text that is never visited makes no object beside its Text.
// `content` is rich text (HTML); when it holds no tag and no entity it is laid out as plain text,
// which draws the same and costs less (set `plain` false where HTML's white-space rules differ).
Text {
    id: root
    property string content
    property bool plain: content.indexOf("<") < 0 && content.indexOf("&") < 0
    property real editorWidth: 0
    /// The owner's hover handler whose area covers this text.
    property HoverHandler hover: null
    /// The TextEdit once the pointer has come over the text, else null.
    property Item editor: null
    readonly property real naturalWidth: editor ? editorWidth : implicitWidth
    readonly property real naturalHeight: editor ? editor.implicitHeight : implicitHeight
    readonly property bool pointed: hover !== null && hover.hovered
                                    && contains(mapFromItem(null, hover.point.scenePosition))

    height: naturalHeight
    textFormat: plain ? Text.PlainText : Text.RichText
    wrapMode: Text.Wrap
    text: editor ? "" : content

    onPointedChanged: {
        if (!pointed || editor) return
        const layer = Qt.createComponent("SelectionLayer.qml")
        editor = layer.createObject(root)
        layer.destroy()
    }
}
