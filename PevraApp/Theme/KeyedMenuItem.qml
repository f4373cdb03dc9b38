import QtQuick
import QtQuick.Controls

// A menu item with its keyboard shortcut's text at the right edge.
MenuItem {
    id: item
    property string shortcutText
    contentItem: Item {
        implicitWidth: label.implicitWidth + keys.implicitWidth + 36
        implicitHeight: label.implicitHeight
        Text {
            id: label
            objectName: "menuLabel"
            text: item.text
            font: item.font
            color: item.palette.windowText
            opacity: item.enabled ? 1 : 0.4
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: keys
            objectName: "menuKeys"
            text: item.shortcutText
            font: item.font
            color: item.palette.windowText
            opacity: item.enabled ? 0.6 : 0.3
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
