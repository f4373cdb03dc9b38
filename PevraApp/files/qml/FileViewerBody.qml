import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Editor

// What the viewer shows of one file under its header: the picture, "Binary file", rendered
// Markdown, the editor, or, for a file past the editor's limits, a notice that offers it
// read-only (only the lines in view are laid out) or in Xcode. Made anew for each file.
Item {
    id: body
    property var file               // a FileViewerVM
    readonly property bool textual: file.loaded && !file.showsImage && !file.loadedBinary && !file.largeFile.large

    Rectangle {
        anchors.fill: parent
        visible: body.file.showsImage
        color: Theme.bg
        Image {
            anchors { fill: parent; margins: 24 }
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: body.file.showsImage ? Platform.fileUrl(body.file.path) : ""
        }
    }
    Text {
        objectName: "binary"
        visible: body.file.loadedBinary
        anchors.centerIn: parent
        text: "Binary file"; font.pointSize: 12.5 * 0.75; color: Theme.text3
    }
    // Laid out only for a Markdown file: the text item would render any text it holds.
    Loader {
        anchors.fill: parent
        active: body.textual && body.file.isMarkdown
        visible: !body.file.editing
        sourceComponent: Flickable {
            objectName: "markdown"
            contentHeight: md.height + 56
            clip: true
            Text {
                id: md
                x: Math.max(36, (parent.width - width) / 2); y: 28
                width: Math.min(720, body.width - 72)
                textFormat: Text.MarkdownText
                wrapMode: Text.Wrap
                text: body.file.text
                color: Theme.text
            }
        }
    }
    // The editor takes the text once it is read, and only a text within its limits.
    Loader {
        anchors.fill: parent
        active: body.textual
        visible: !body.file.isMarkdown || body.file.editing
        sourceComponent: CodeEditor {
            id: editor
            objectName: "editor"
            revealLine: body.file.line
            path: body.file.path
            language: body.file.language
            dark: Theme.dark
            // Not a binding of `text`: the editor writes its own text as the person types, which
            // would drop a binding.
            Binding on text { value: body.file.text }
            onEdited: (t) => { if (t !== body.file.text) body.file.text = t }
            onSave: body.file.save()
            onDiagnosticsReported: (list) => body.file.problems.diagnostics = list
            // Asked again (the same file opened at a line once more): reveal again once the
            // text is there; before that the first reveal takes the line.
            Connections {
                target: body.file
                function onLineChanged() {
                    if (body.file.line <= 0 || editor.textEdit.text.length === 0) return
                    editor.revealed = true
                    Qt.callLater(editor.reveal, body.file.line)
                }
            }
        }
    }

    // Past the editor's limits: say so, and offer the file read-only or in Xcode.
    Column {
        objectName: "largeNotice"
        visible: body.file.largeFile.large && !body.file.largeFile.readOnly
        anchors.centerIn: parent
        width: Math.min(440, body.width - 48)
        spacing: 10
        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "doc.text.magnifyingglass"; font.pixelSize: 26; color: Theme.text3
        }
        Text {
            objectName: "largeTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: body.file.largeFile.largeTitle; font.pixelSize: 14; font.weight: Font.Medium; color: Theme.text
        }
        Text {
            objectName: "largeNote"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: body.file.largeFile.largeNote; font.pixelSize: 12; color: Theme.text2
        }
        Item { width: 1; height: 4 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            QuietButton {
                objectName: "openReadOnly"
                visible: body.file.largeFile.showable
                text: "Open Read-Only"
                onClicked: body.file.largeFile.openReadOnly()
            }
            InkButton {
                objectName: "largeOpenInXcode"
                text: "Open in Xcode"
                onClicked: body.file.openExternally()
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: body.file.largeFile.readOnly
        sourceComponent: ReadOnlyText {
            lines: body.file.largeFile.lines
            line: body.file.line
            dark: Theme.dark
        }
    }
}
