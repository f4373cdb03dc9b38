import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The composer's agent button: the model's name (and a bolt in fast mode); a click opens the
// menu of model, agent, speed, effort and permissions, read from the chat at every drawing.
Item {
    id: root
    property var menu: null
    implicitWidth: button.width
    implicitHeight: button.height
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        id: button
        objectName: "composerMenuButton"
        width: line.implicitWidth + 16
        height: line.implicitHeight + 8
        radius: 6
        color: hover.hovered || popup.visible ? Theme.fillHover : "transparent"
        HoverHandler { id: hover }
        Row {
            id: line
            x: 8; y: 4
            spacing: 5
            Symbol {
                objectName: "fastBolt"
                visible: root.menu && root.menu.bolt
                name: "bolt.fill"
                font.pointSize: 9.5 * 0.75
                font.weight: Font.DemiBold
                color: root.menu && root.menu.boltDim ? Theme.text3 : Theme.reload
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: "Fast mode"
            }
            Text {
                objectName: "modelTitle"
                text: root.menu ? root.menu.title : ""
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.text2
                anchors.verticalCenter: parent.verticalCenter
            }
            Symbol {
                name: "chevron.up.chevron.down"
                font.pointSize: 7.5 * 0.75
                font.weight: Font.DemiBold
                color: Theme.text3
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: if (root.menu) root.menu.open = !root.menu.open
        }
    }

    Popup {
        focus: true  // Escape reaches it only with the keyboard
        id: popup
        objectName: "composerMenuPopup"
        // The room above the button, taken as the menu opens: a short window holds fewer rows than
        // the menu has, and the rest scroll.
        property real room: 10000
        readonly property real fitHeight: Math.min(implicitHeight, room)
        // Opened again, it shows its first rows, as a menu does, wherever it was left scrolled.
        onAboutToShow: {
            room = Math.max(160, root.mapToItem(null, 0, 0).y - 6 - margins)
            rows.contentY = 0
        }
        // From the content's size, never `height`, which Qt's placing changes: the two would
        // re-place each other without end where there is no room above.
        y: -fitHeight - 6
        height: fitHeight
        width: 268
        padding: 6
        margins: 8
        visible: root.menu ? root.menu.open : false
        onClosed: if (root.menu) root.menu.open = false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            radius: 10
            color: Theme.panel
            border.color: Theme.hairline
        }
        contentItem: Item {
            implicitWidth: sections.implicitWidth
            implicitHeight: sections.implicitHeight
            Flickable {
                id: rows
                objectName: "composerMenuRows"
                anchors.fill: parent
                contentWidth: width
                contentHeight: sections.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                clip: contentHeight > height
                interactive: contentHeight > height
                ScrollBar.vertical: ScrollBar { policy: rows.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
                Column {
                    id: sections
                    spacing: 2
                    Repeater {
                        model: root.menu ? root.menu.sections : []
                        Column {
                            width: 256
                            spacing: 2
                            Text {
                                objectName: "menuSection"
                                leftPadding: 10
                                topPadding: modelData.top
                                bottomPadding: 4
                                text: modelData.heading
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                font.letterSpacing: 0.2
                                color: Theme.text3
                            }
                            Repeater {
                                model: modelData.rows
                                MenuRow {
                                    // Clear of the scroll bar where the rows scroll.
                                    width: rows.interactive ? 256 - 12 : 256
                                    title: modelData.title
                                    detail: modelData.detail
                                    current: modelData.current
                                    onSelect: root.menu.choose(modelData.pick, modelData.value)
                                }
                            }
                        }
                    }
                }
            }
            WheelSteps { flickable: rows }
        }
    }
}
