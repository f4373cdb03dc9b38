import QtQuick
import Pevra.Theme

// Read-only text the person can select and copy, its links working. It is drawn by a Text until
// the pointer first comes over it, then by a TextEdit laid over it: a TextEdit lays its text out
// several times while it is made, and a long conversation makes many that the pointer never
// visits. Both draw through the same text layout, so nothing moves or changes at the swap.
// The pointer is watched by `hover`, a handler of the owner's (one for all the texts of a reply),
// so a text that is never visited makes no object beside its Text.
// `content` is rich text (HTML); when it holds no tag and no entity it is laid out as plain text,
// which draws the same and costs less (set `plain` false where HTML's white-space rules differ);
// `styled` says its tags are ones styled text draws the same, laid out once instead of by a document.
Text {
    id: root
    property string content
    property bool plain: content.indexOf("<") < 0 && content.indexOf("&") < 0
    property bool styled: false
    property real editorWidth: 0
    /// The owner's hover handler whose area covers this text.
    property HoverHandler hover: null
    /// The TextEdit once the pointer has come over the text, else null.
    property Item editor: null
    /// Set by an owner that sizes itself by `naturalWidth`. Reading a wrapped Text's implicit size
    /// makes it lay its text out again, unwrapped, at every change: a text nobody measures follows
    /// its laid-out height alone.
    property bool measured: false
    readonly property real naturalWidth: editor ? editorWidth : measured ? implicitWidth : width
    readonly property real naturalHeight: editor ? editor.implicitHeight : measured ? implicitHeight : height
    readonly property bool pointed: hover !== null && hover.hovered
                                    && contains(mapFromItem(null, hover.point.scenePosition))

    // Unset, the height follows the text's own.
    height: editor || measured ? naturalHeight : undefined
    textFormat: plain ? Text.PlainText : styled ? Text.StyledText : Text.RichText
    // Styled text's links take this; rich text's take the palette's, which the theme sets the same.
    linkColor: Theme.pick
    wrapMode: Text.Wrap
    text: editor ? "" : content

    onPointedChanged: {
        if (!pointed || editor) return
        const layer = Qt.createComponent("SelectionLayer.qml")
        editor = layer.createObject(root)
        layer.destroy()
    }
}
