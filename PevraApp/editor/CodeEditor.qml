import QtQuick
import Pevra.Editor

// The code editor: a TextEdit in a Flickable, never wrapping, with a 44-point gutter. The host
// owns `text`; edits come back through `edited`.
Flickable {
    id: root
    property string text: ""
    property string language: "plain"
    property string path: ""
    property bool dark: false
    property color textColor: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property alias controller: ctl
    readonly property alias textEdit: edit
    signal save()
    signal edited(string text)

    clip: true
    contentWidth: Math.max(width, edit.implicitWidth)
    contentHeight: Math.max(height, edit.implicitHeight)
    boundsBehavior: Flickable.StopAtBounds

    TextEdit {
        id: edit
        width: Math.max(root.width, implicitWidth)
        height: Math.max(root.height, implicitHeight)
        wrapMode: TextEdit.NoWrap
        textFormat: TextEdit.PlainText
        leftPadding: 44
        rightPadding: 44
        topPadding: 12
        bottomPadding: 12
        font.family: "monospace"
        // 12.5 logical pixels (points are 4/3 pixel at 96 dpi); pixelSize takes whole pixels only.
        font.pointSize: 12.5 * 0.75
        color: root.textColor
        selectByMouse: true
        persistentSelection: true
        focus: true
        Accessible.name: root.path.length > 0 ? root.path.split("/").pop() + ", editor" : "Editor"
        Keys.onPressed: (event) => { event.accepted = ctl.keyPressed(event.key, event.modifiers, event.text) }
        onCursorRectangleChanged: {
            const r = cursorRectangle
            if (r.y < root.contentY) root.contentY = r.y
            else if (r.y + r.height > root.contentY + root.height) root.contentY = r.y + r.height - root.height
        }
    }

    CodeEditorController {
        id: ctl
        textEdit: edit
        language: root.language
        path: root.path
        dark: root.dark
        // Attached before the text goes in, so the text's own change colours it.
        document: edit.textDocument
        onSaveRequested: root.save()
        onTextEdited: (t) => { if (t !== root.text) { root.text = t; root.edited(t) } }
    }

    onTextChanged: ctl.replaceText(text)
    Component.onCompleted: ctl.replaceText(text)
}
