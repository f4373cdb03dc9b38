import QtQuick

// A miniature of the app's window in fixed colours: it looks the same whatever appearance the
// app has, so the appearance cards can be compared.
Row {
    id: root
    property bool dark: false
    // The outer corners, rounded here so the card needs no mask.
    property real radius: 0
    readonly property color sidebarBg: dark ? Qt.rgba(0.15, 0.148, 0.14, 1) : Qt.rgba(0.955, 0.955, 0.965, 1)
    readonly property color mainBg: dark ? Qt.rgba(0.122, 0.12, 0.112, 1) : "white"
    readonly property color strong: dark ? Qt.rgba(1, 1, 1, 0.8) : Qt.rgba(0, 0, 0, 0.78)
    readonly property color faint: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.1)
    readonly property color phoneBody: dark ? "black" : Qt.rgba(0, 0, 0, 0.85)
    readonly property color phoneScreen: dark ? Qt.rgba(0.2, 0.2, 0.21, 1) : Qt.rgba(0.95, 0.95, 0.97, 1)
    spacing: 0

    Rectangle {
        objectName: "sidebar"
        width: 36
        height: root.height
        color: "transparent"
        Rectangle {
            width: 36 + root.radius
            height: parent.height
            radius: root.radius
            color: root.sidebarBg
        }
        Column {
            x: 7
            y: 7
            spacing: 4
            Rectangle { width: 16; height: 3; radius: 1.5; color: root.strong }
            Rectangle { width: 20; height: 3; radius: 1.5; color: root.faint }
            Rectangle { width: 14; height: 3; radius: 1.5; color: root.faint }
        }
    }
    Rectangle {
        objectName: "main"
        width: root.width - 36
        height: root.height
        radius: root.radius
        color: root.mainBg
        Rectangle {
            width: root.radius
            height: parent.height
            color: root.mainBg
        }
        Item {
            id: stack
            x: 7
            y: 7
            width: parent.width - 14 - 6 - 17
            height: parent.height - 14
            Column {
                spacing: 4
                Rectangle { width: 26; height: 4; radius: 2; color: root.strong }
                Rectangle { width: 40; height: 3; radius: 1.5; color: root.faint }
                Rectangle { width: 32; height: 3; radius: 1.5; color: root.faint }
            }
            Rectangle {
                objectName: "input"
                width: stack.width
                height: 10
                anchors.bottom: parent.bottom
                radius: 3
                color: "transparent"
                border.width: 1
                border.color: root.faint
            }
        }
        Rectangle {
            objectName: "phone"
            x: stack.x + stack.width + 6
            y: 7
            width: 17
            height: 34
            radius: 4
            color: root.phoneBody
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1.5
                radius: 3
                color: root.phoneScreen
            }
        }
    }
}
