import QtQuick
import QtQuick.Controls
import Pevra.Editor
import Pevra.Theme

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
    // Completion and diagnostics; off for a bare text view.
    property bool assists: true
    readonly property alias completion: comp
    readonly property alias diagnostics: diag
    // A 1-based line to select and scroll to once, when the text is first present.
    property int revealLine: 0
    property bool revealed: false
    signal save()
    signal edited(string text)
    signal diagnosticsReported(var list)

    clip: true
    // Sizes come from the text's content size, never its implicit size: asking a TextEdit for
    // its implicit width lays the whole document out twice on every change.
    readonly property real naturalWidth: edit.contentWidth + edit.leftPadding + edit.rightPadding
    contentWidth: Math.max(width, naturalWidth)
    contentHeight: Math.max(height, edit.contentHeight + edit.topPadding + edit.bottomPadding)
    boundsBehavior: Flickable.StopAtBounds

    TextEdit {
        id: edit
        objectName: "codeText"
        // A new width lays the whole text out again: it grows in steps, not with each character
        // typed on the longest line.
        width: Math.max(root.width, Math.ceil(root.naturalWidth / 512) * 512)
        height: Math.max(root.height, contentHeight + topPadding + bottomPadding)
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
        // The platform's highlight is a saturated blue with white ink, harsh on the dark panel.
        selectionColor: Theme.resolved("textSelection", root.dark)
        selectedTextColor: Theme.resolved("text", root.dark)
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

    // Over the view only, moving with the scroll: it paints the lines in view.
    DecorationView {
        objectName: "decorations"
        x: root.contentX
        y: root.contentY
        width: root.width
        height: root.height
        z: 1
        textEdit: edit
        diagnostics: diag
        dark: root.dark
        viewLeft: root.contentX
        viewTop: root.contentY
        viewHeight: root.height
        viewRight: root.contentX + root.width
    }

    CompletionController {
        id: comp
        onAnchorChanged: (start) => {
            const r = edit.positionToRectangle(start)
            const p = edit.mapToItem(root, r.x, r.y)
            popup.frame = comp.place(Qt.rect(p.x, p.y, r.width, r.height), Qt.rect(0, 0, root.width, root.height))
        }
    }

    DiagnosticsController {
        id: diag
        onDiagnosticsChanged: root.diagnosticsReported(diag.list())
    }

    // The list floats over the text: the kit's soft shadow under it, outside its clip.
    SoftShadow {
        parent: root
        visible: popup.visible
        x: popup.x
        y: popup.y
        width: popup.width
        height: popup.height
        z: popup.z - 1
        cornerRadius: popup.radius
        blur: 12
        offsetY: 4
        strength: root.dark ? 0.3 : 0.12
    }

    // The completion list: drawn over the editor, never takes focus; a click accepts a row.
    Rectangle {
        id: popup
        objectName: "completionPopup"
        property rect frame: Qt.rect(0, 0, 460, 100)
        parent: root
        visible: comp.open
        x: frame.x
        y: frame.y
        width: frame.width
        height: frame.height
        z: 10
        radius: 10
        clip: true
        color: root.dark ? Qt.rgba(0.135, 0.133, 0.125, 1) : "white"
        border.width: 1
        border.color: root.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.08)
        ListView {
            id: rows
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: 4
            model: comp.model
            currentIndex: comp.model.selected
            boundsBehavior: Flickable.StopAtBounds
            delegate: Item {
                width: rows.width
                height: 24
                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 5
                    anchors.rightMargin: 5
                    anchors.topMargin: 1
                    anchors.bottomMargin: 1
                    radius: 6
                    visible: index === comp.model.selected
                    color: root.dark ? Qt.rgba(0.215, 0.212, 0.2, 1) : Qt.rgba(0.886, 0.886, 0.906, 1)
                }
                Rectangle {
                    id: badgeBox
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 16
                    radius: 4
                    color: model.badgeColor
                    Text {
                        anchors.centerIn: parent
                        text: model.badge
                        color: "white"
                        font.pixelSize: 9
                        font.bold: true
                    }
                }
                Text {
                    id: name
                    anchors.left: badgeBox.right
                    anchors.leftMargin: 8
                    anchors.right: detail.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.StyledText
                    text: model.label
                    elide: Text.ElideRight
                    font: edit.font
                    color: root.textColor
                }
                Text {
                    id: detail
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 230)
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideLeft
                    text: model.detail
                    visible: text.length > 0
                    font.pixelSize: 11
                    opacity: 0.6
                    color: root.textColor
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: comp.acceptRow(index)
                }
            }
        }
    }

    onContentYChanged: {
        if (comp.open) comp.close()
        reportLines()
    }
    onContentXChanged: if (comp.open) comp.close()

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

    function tryReveal() {
        if (revealLine <= 0 || revealed || edit.text.length === 0) return
        revealed = true
        Qt.callLater(reveal, revealLine)
    }
    function reveal(line) {
        const r = ctl.lineRange(line)
        edit.select(r.x, r.x + r.y)
        const rect = edit.positionToRectangle(r.x)
        const top = rect.y + rect.height / 2 - height / 2
        contentY = Math.max(0, Math.min(top, contentHeight - height))
        edit.forceActiveFocus()
    }

    // The message of the diagnostic under the pointer.
    HoverHandler {
        id: hover
        target: edit
        onPointChanged: {
            const p = point.position
            tip.message = root.assists ? diag.messageAt(edit.positionAt(p.x, p.y)) : ""
        }
    }
    ToolTip {
        id: tip
        property string message: ""
        parent: edit
        x: hover.point.position.x + 8
        y: hover.point.position.y + 16
        visible: hover.hovered && message.length > 0
        delay: 500
        text: message
    }

    TapHandler {
        target: edit
        acceptedButtons: Qt.LeftButton
        grabPermissions: PointerHandler.ApprovesTakeOverByAnything
        gesturePolicy: TapHandler.DragThreshold
        onPressedChanged: if (pressed) ctl.clicked()
    }

    // The lines in view, for the colouring: lines are all of the font's height (no wrapping).
    FontMetrics { id: metrics; font: edit.font }
    function reportLines() {
        const h = Math.max(1, metrics.height)
        ctl.showLines(Math.floor(Math.max(0, contentY - edit.topPadding) / h),
                      Math.ceil((contentY + height) / h))
    }
    onHeightChanged: reportLines()

    onTextChanged: { ctl.replaceText(text); tryReveal() }
    onRevealLineChanged: tryReveal()
    Component.onCompleted: {
        reportLines()
        ctl.replaceText(text)
        tryReveal()
        if (assists) {
            comp.attach(ctl)
            diag.attach(ctl)
        }
    }
}
