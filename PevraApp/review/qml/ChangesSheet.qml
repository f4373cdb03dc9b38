import QtQuick
import Qt.labs.qmlmodels
import QtQuick.Controls
import Pevra.Theme

// The changes review sheet of one task: files on the left, the selected file's hunks on the
// right as one lazy list, shipping actions in the footer.
Rectangle {
    id: sheet
    property var vm: null  // ChangesSheetVM
    signal dismiss()

    width: 1080
    height: 720
    implicitWidth: 1080
    implicitHeight: 720
    color: Theme.panel

    Component.onCompleted: if (vm) vm.appear()
    Connections {
        target: sheet.vm
        function onDismissRequested() { sheet.dismiss() }
    }

    Column {
        anchors.fill: parent

        // ---- Header ----
        Item {
            width: parent.width
            height: 52
            Row {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Text { text: "Review"; font.pointSize: 14 * 0.75; font.weight: Font.Medium; color: Theme.text }
                Text {
                    visible: sheet.vm && sheet.vm.branch.length > 0
                    text: sheet.vm ? sheet.vm.branch : ""
                    font: Theme.monoSmall
                    color: Theme.text3
                    anchors.baseline: parent.children[0].baseline
                }
                Text {
                    objectName: "counts"
                    text: sheet.vm ? sheet.vm.countsText : ""
                    font.pointSize: 12.5 * 0.75
                    color: Theme.text3
                    anchors.baseline: parent.children[0].baseline
                }
            }
            PressScaleButton {
                objectName: "close"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                contentItem: ReviewSymbol { name: "xmark"; size: 12; font.weight: Font.Medium; color: Theme.text3 }
                onClicked: sheet.dismiss()
                Accessible.name: "Close"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Close"
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.lineSoft }

        // ---- Body ----
        Row {
            width: parent.width
            height: parent.height - 52 - 56 - 2
            Flickable {
                id: fileScroll
                width: 250
                height: parent.height
                clip: true
                contentHeight: fileColumn.implicitHeight + 16
                ScrollBar.vertical: ScrollBar {}
                Column {
                    id: fileColumn
                    x: 8; y: 8
                    width: 234
                    spacing: 1
                    Repeater {
                        model: sheet.vm ? sheet.vm.files : []
                        StaggerAppear {
                            group: "changes"
                            rowId: modelData.path
                            index: model.index
                            width: 234
                            height: 42
                            FileRow {
                                objectName: "fileRow"
                                width: 234
                                file: modelData
                                onSelect: sheet.vm.select(modelData.path)
                                onToggle: sheet.vm.toggleIncluded(modelData.path)
                                onDiscard: sheet.vm.requestDiscardFile(modelData.path)
                            }
                        }
                    }
                    Text {
                        visible: sheet.vm && sheet.vm.files.length === 0
                        padding: 12
                        text: "No changes."
                        font.pointSize: 12.5 * 0.75
                        color: Theme.text3
                    }
                }
            }
            Rectangle { width: 1; height: parent.height; color: Theme.lineSoft }
            Item {
                width: parent.width - 251
                height: parent.height
                Text {
                    id: pathHeading
                    objectName: "pathHeading"
                    x: 16; y: 12
                    width: parent.width - 32
                    visible: text.length > 0
                    text: sheet.vm ? sheet.vm.selectedFile : ""
                    font: Theme.monoSmall
                    color: Theme.text3
                    elide: Text.ElideMiddle
                }
                ListView {
                    id: hunkList
                    objectName: "hunkList"
                    anchors.fill: parent
                    anchors.topMargin: pathHeading.visible ? 12 + pathHeading.height + 14 : 0
                    anchors.bottomMargin: 16
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: true
                    model: sheet.vm ? sheet.vm.hunks : null
                    ScrollBar.vertical: ScrollBar {}
                    // The card under the pointer, header or lines, shows its actions (-1: none).
                    property int hoveredHunk: -1
                    readonly property real cardInset: 16
                    function cardAt(p) {
                        if (!cardHover.hovered || p.x < cardInset || p.x > width - cardInset) return -1
                        const index = indexAt(p.x + contentX, p.y + contentY)
                        const row = itemAtIndex(index)
                        if (!row) return -1
                        // The gap after a card's last line is no part of it.
                        if (row.gap !== undefined && row.last && p.y + contentY > row.y + row.height - row.gap) return -1
                        return model.hunkAt(index)
                    }
                    function followPointer() { hoveredHunk = cardAt(cardHover.point.position) }
                    HoverHandler {
                        id: cardHover
                        onPointChanged: hunkList.followPointer()
                        onHoveredChanged: hunkList.followPointer()
                    }
                    onContentYChanged: followPointer()
                    // One choice a kind: a reused row stays a header or a line, and a line
                    // carries nothing of the header's.
                    delegate: DelegateChooser {
                        role: "kind"
                        DelegateChoice {
                            roleValue: "header"
                            HunkHeader {
                                enabledCard: sheet.vm.hunks.current
                                onAsk: (h, note) => sheet.vm.ask(h, note)
                            }
                        }
                        DelegateChoice {
                            HunkLine {
                                onMenuRequested: (at) => lineMenu.showFor(at)
                            }
                        }
                    }
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.lineSoft }

        // ---- Footer ----
        Item {
            width: parent.width
            height: 56
            Text {
                objectName: "footerText"
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: buttons.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.vm ? sheet.vm.footerText : ""
                font.pointSize: 12.5 * 0.75
                // Why a merge was refused, beside the button that merges.
                color: sheet.vm && sheet.vm.footerRefusal ? Theme.review : Theme.text3
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Repeater {
                    model: sheet.vm ? sheet.vm.buttons : []
                    Loader {
                        sourceComponent: modelData.style === "ink" ? inkButton : quietButton
                        property var data: modelData
                    }
                }
            }
        }
    }

    // One context menu for every line; its entries come from the line's hunk.
    LineMenu {
        id: lineMenu
        property int flatIndex: -1
        function showFor(at) {
            flatIndex = at
            show(sheet.vm.hunks.menu(at))
        }
        onPicked: (action) => sheet.vm.hunks.act(flatIndex, action)
    }

    Component {
        id: quietButton
        QuietButton {
            objectName: "footer:" + parent.data.key
            text: parent.data.title
            enabled: parent.data.enabled
            onClicked: sheet.vm.footer(parent.data.key)
        }
    }
    Component {
        id: inkButton
        InkButton {
            objectName: "footer:" + parent.data.key
            text: parent.data.title
            enabled: parent.data.enabled
            onClicked: sheet.vm.footer(parent.data.key)
        }
    }

    // ---- Confirmation ----
    Rectangle {
        objectName: "confirm"
        anchors.fill: parent
        visible: sheet.vm && sheet.vm.confirmFile.length > 0
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent; onClicked: sheet.vm.cancelConfirm() }
        Rectangle {
            anchors.centerIn: parent
            width: 380
            height: confirmColumn.implicitHeight + 32
            radius: 12
            color: Theme.panel
            border.color: Theme.line
            Column {
                id: confirmColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    width: parent.width
                    text: sheet.vm ? sheet.vm.confirmTitle : ""
                    wrapMode: Text.Wrap
                    font.pointSize: 13 * 0.75
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Text {
                    width: parent.width
                    text: sheet.vm ? sheet.vm.confirmMessage : ""
                    wrapMode: Text.Wrap
                    font.pointSize: 12 * 0.75
                    color: Theme.text2
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    QuietButton { objectName: "confirmCancel"; text: "Cancel"; onClicked: sheet.vm.cancelConfirm() }
                    DangerButton { objectName: "confirmDiscard"; text: "Discard"; onClicked: sheet.vm.confirmDiscard() }
                }
            }
        }
    }
    Keys.onEscapePressed: sheet.dismiss()
}
