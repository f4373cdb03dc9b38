import QtQuick
import Pevra.Theme

// One row of a settings card: an optional symbol, the title with an optional wrapping detail,
// and a trailing control; a separator under it when `divider`.
Item {
    id: root
    property string label
    property string detail
    property string icon
    property bool divider: false
    default property alias trailing: trailingSlot.data
    readonly property real dividerInset: icon.length > 0 ? 44 : 14

    width: parent ? parent.width : implicitWidth
    implicitWidth: 14 + (icon.length > 0 ? 30 : 0) + texts.implicitWidth + 12 + trailingSlot.implicitWidth + 14
    implicitHeight: Math.max(texts.implicitHeight, trailingSlot.implicitHeight, icon.length > 0 ? 16 : 0) + 20
                    + (divider ? 1 : 0)

    Symbol {
        id: symbol
        visible: root.icon.length > 0
        name: root.icon
        width: 18
        x: 14
        anchors.verticalCenter: texts.verticalCenter
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Theme.text3
    }
    Column {
        id: texts
        x: root.icon.length > 0 ? 44 : 14
        y: 10 + (rowHeight - implicitHeight) / 2
        readonly property real rowHeight: Math.max(implicitHeight, trailingSlot.implicitHeight)
        width: Math.max(0, root.width - x - 12 - trailingSlot.implicitWidth - 14)
        spacing: 2
        Text {
            objectName: "label"
            text: root.label
            font.pixelSize: 13
            color: Theme.text
            width: parent.width
            elide: Text.ElideRight
        }
        Text {
            objectName: "detail"
            visible: root.detail.length > 0
            text: root.detail
            font.pointSize: 11.5 * 0.75  // 11.5 px at 96 dpi
            color: Theme.text3
            width: parent.width
            wrapMode: Text.WordWrap
        }
    }
    Item {
        id: trailingSlot
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        width: implicitWidth
        height: implicitHeight
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: texts.verticalCenter
    }
    Rectangle {
        objectName: "divider"
        visible: root.divider
        x: root.dividerInset
        width: root.width - x
        height: 1
        anchors.bottom: parent.bottom
        color: Theme.lineSoft
    }
}
