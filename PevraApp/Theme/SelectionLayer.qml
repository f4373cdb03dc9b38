import QtQuick

// The TextEdit a SelectableText makes over itself once the pointer comes over it: it shows its
// parent's content in its parent's font and colour.
TextEdit {
    readonly property Item host: parent
    width: host ? host.width : 0
    leftPadding: host ? host.leftPadding : 0
    readOnly: true
    selectByMouse: true
    textFormat: host && host.plain ? TextEdit.PlainText : TextEdit.RichText
    wrapMode: host ? host.wrapMode : TextEdit.Wrap
    font: host ? host.font : Qt.application.font
    color: host ? host.color : "black"
    text: host ? host.content : ""
    onLinkActivated: (link) => host.linkActivated(link)
    // Followed by a handler: a binding that reads a TextEdit's implicit width makes it lay its
    // text out again, which Qt reports as a binding loop.
    onImplicitWidthChanged: if (host) host.editorWidth = implicitWidth
    Component.onCompleted: if (host) host.editorWidth = implicitWidth
}
