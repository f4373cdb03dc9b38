import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone

// The running app's #Preview entries, searchable, those of the task's changed files first.
Column {
    id: root
    property var runner: null
    property var task: null      // the TaskVM: its changed files come first
    width: 340
    PreviewsFilterModel { id: previews; objectName: "previewsFilter"; previews: root.runner ? root.runner.previews : null; task: root.task }
    Row {
        spacing: 8; leftPadding: 12; topPadding: 10; bottomPadding: 10
        Symbol { name: "magnifyingglass"; font.pixelSize: 12; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter }
        TextField { width: 290; background: null; padding: 0; font.pixelSize: 13; placeholderText: previews.placeholder; placeholderTextColor: Theme.text3; color: Theme.text; onTextEdited: previews.query = text }
    }
    Rectangle { width: parent.width; height: 1; color: Theme.lineSoft }
    Text {
        visible: previews.emptyText !== ""
        width: parent.width; padding: 16; wrapMode: Text.Wrap
        text: previews.emptyText; font.pixelSize: 12; color: Theme.text3
    }
    Flickable {
        visible: previews.emptyText === ""
        width: parent.width
        height: Math.min(380, list.implicitHeight + 12)
        contentHeight: list.implicitHeight + 12
        clip: true
        Column {
            id: list
            y: 6
            Repeater {
                model: previews.sections
                delegate: Column {
                    required property var modelData
                    Text { visible: modelData.title !== ""; text: modelData.title.toUpperCase(); font.pixelSize: 10; font.weight: Font.DemiBold; font.letterSpacing: 0.4; color: Theme.text3; leftPadding: 12; topPadding: 8; bottomPadding: 4 }
                    Repeater {
                        model: modelData.rows
                        delegate: Rectangle {
                            required property var modelData
                            width: 340; height: 40
                            color: area.containsMouse ? Theme.fillHover : "transparent"
                            Row {
                                x: 12; spacing: 8; anchors.verticalCenter: parent.verticalCenter
                                Symbol { width: 14; name: modelData.symbol; font.pixelSize: 11; color: Theme.text3 }
                                Column {
                                    Text { width: 290; text: modelData.title; textFormat: Text.PlainText; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.text; elide: Text.ElideRight }
                                    Text { width: 290; text: modelData.place; textFormat: Text.PlainText; font.pixelSize: 11; color: Theme.text3; elide: Text.ElideMiddle }
                                }
                            }
                            MouseArea { id: area; anchors.fill: parent; hoverEnabled: true; onClicked: previews.choose(modelData.fileID, modelData.index) }
                        }
                    }
                }
            }
        }
    }
}
