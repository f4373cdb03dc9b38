pragma Singleton
import QtQuick
import Pevra.Theme
import Pevra.Chat

// How each kind of markdown block is drawn, one set for every body: a long conversation has many
// bodies, and a set of components in each was most of what a short reply made. A part is made in
// its body's block slot (its parent), whose roles it shows and whose `body` it reads.
QtObject {
    readonly property Component paragraph: Component {
        MarkdownText {
            body: parent ? parent.body : null
            html: parent ? parent.html : ""
            styled: parent ? parent.styled : false
        }
    }
    readonly property Component heading: Component {
        Item {
            id: headingBox
            readonly property Item slot: parent
            width: slot ? slot.width : 0
            implicitHeight: label.height + label.y
            MarkdownText {
                id: label
                y: headingBox.slot && headingBox.slot.level <= 2 ? 6 : 2
                body: headingBox.slot ? headingBox.slot.body : null
                html: headingBox.slot ? headingBox.slot.html : ""
                font.pixelSize: headingBox.slot && body ? body.headingSize(headingBox.slot.level) : 14
                font.weight: Font.DemiBold
            }
        }
    }
    readonly property Component quote: Component {
        Item {
            id: quoteBox
            readonly property Item slot: parent
            width: slot ? slot.width : 0
            implicitHeight: quoted.height
            Rectangle { width: 2; height: parent.height; radius: 1; color: Theme.line }
            MarkdownText {
                id: quoted
                x: 12
                width: parent.width - 12
                body: quoteBox.slot ? quoteBox.slot.body : null
                html: quoteBox.slot ? quoteBox.slot.html : ""
                color: Theme.text2
            }
        }
    }
    readonly property Component rule: Component {
        Item {
            width: parent ? parent.width : 0
            implicitHeight: 9
            Rectangle { y: 4; width: parent.width; height: 1; color: Theme.line }
        }
    }
    readonly property Component list: Component {
        Column {
            id: rows
            readonly property Item slot: parent
            width: slot ? slot.width : 0
            spacing: 5
            Repeater {
                model: rows.slot ? rows.slot.items : []
                // The item's own text, its marker in its left padding: no row around the two.
                delegate: MarkdownText {
                    id: entry
                    required property var modelData
                    x: modelData.level * 18
                    leftPadding: marker.width + 8
                    width: rows.width - x - 22 + leftPadding
                    body: rows.slot ? rows.slot.body : null
                    html: modelData.html
                    styled: modelData.styled === true
                    Text {
                        id: marker
                        objectName: "marker"
                        width: Math.max(14, implicitWidth)
                        horizontalAlignment: Text.AlignRight
                        font.pixelSize: 13
                        color: entry.modelData.checked === true ? Theme.working : Theme.text3
                        text: entry.modelData.checked === true ? "☑"
                            : entry.modelData.checked === false ? "☐"
                            : entry.modelData.number === undefined || entry.modelData.number === null ? "•"
                            : entry.modelData.number + "."
                    }
                }
            }
        }
    }
    readonly property Component codePanel: Component {
        Rectangle {
            id: panel
            readonly property Item slot: parent
            readonly property string code: slot ? slot.code : ""
            readonly property string language: slot ? slot.language : ""
            objectName: "codePanel"
            width: slot ? slot.width : 0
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
    // Loaded by its file when a body first holds a table: most hold none, and a type named here
    // is loaded by every view that draws markdown.
    readonly property Component table: Component {
        Loader {
            id: tableSlot
            readonly property Item slot: parent
            width: slot ? slot.width : 0
            source: "MarkdownTable.qml"
            onLoaded: {
                item.table = Qt.binding(() => tableSlot.slot ? tableSlot.slot.table
                                                             : ({ columns: [], rows: [], width: 0, heights: [] }))
                item.linkActivated.connect((link) => { if (tableSlot.slot) tableSlot.slot.body.openLink(link) })
            }
        }
    }
}
