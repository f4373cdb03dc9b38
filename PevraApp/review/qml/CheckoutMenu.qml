import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The checkout menu: the commit box, review and move rows, push rows, the branch switcher and
// the way onto GitHub, as the checkout's state asks.
Column {
    id: root
    property var menu: null      // CheckoutMenuVM
    property var switcher: null  // BranchSwitcherVM
    width: 308
    spacing: 2

    Repeater {
        model: root.menu ? root.menu.rows : []
        Loader {
            width: root.width
            property var data: modelData
            sourceComponent: modelData.key === "commitBox" ? commitBox
                           : modelData.key === "divider" ? divider
                           : modelData.key === "switcher" ? switcherBox : actionRow
        }
    }
    Component {
        id: actionRow
        MenuRow {
            objectName: "menuRow"
            title: parent.data.title
            detail: parent.data.detail
            onSelect: root.menu.choose(parent.data.key)
        }
    }
    Component {
        id: divider
        Item {
            width: root.width
            height: 5
            Rectangle { y: 2; width: parent.width; height: 1; color: Theme.line }
        }
    }
    Component {
        id: switcherBox
        Column {
            width: root.width
            spacing: 2
            BranchSwitcher { vm: root.switcher; width: root.width }
            Item { width: root.width; height: 9; Rectangle { y: 4; width: parent.width; height: 1; color: Theme.line } }
        }
    }
    Component {
        id: commitBox
        Column {
            width: root.width
            padding: 10
            spacing: 8
            Text {
                text: root.menu.heading
                font.pointSize: 12.5 * 0.75
                font.weight: Font.Medium
                color: Theme.text
            }
            Row {
                spacing: 8
                Rectangle {
                    width: root.width - 20 - 8 - commit.width
                    height: message.implicitHeight + 14
                    radius: 8
                    color: Theme.bg
                    Row {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Text {
                            objectName: "commitType"
                            visible: root.menu.conventional
                            text: root.menu.commitType + ":"
                            font: Theme.monoSmall
                            color: Theme.git
                            anchors.verticalCenter: parent.verticalCenter
                            MouseArea { anchors.fill: parent; onClicked: types.popup() }
                            Menu {
                                id: types
                                Instantiator {
                                    model: root.menu.commitTypes
                                    delegate: MenuItem { text: modelData; onTriggered: root.menu.commitType = modelData }
                                    onObjectAdded: (index, object) => types.insertItem(index, object)
                                    onObjectRemoved: (index, object) => types.removeItem(object)
                                }
                            }
                        }
                        TextField {
                            placeholderTextColor: Theme.text3
                            id: message
                            objectName: "commitMessage"
                            width: parent.parent.width - 20 - (root.menu.conventional ? 60 : 0)
                            padding: 0
                            background: null
                            placeholderText: root.menu.placeholder
                            font.pointSize: 13 * 0.75
                            color: Theme.text
                            text: root.menu.message
                            onTextEdited: root.menu.message = text
                            Keys.onReturnPressed: root.menu.commit()
                        }
                    }
                }
                // The tip says why the button is greyed: a disabled button sees no pointer, so
                // the item around it watches.
                Item {
                    width: commit.width
                    height: commit.height
                    HoverHandler { id: commitHover }
                    ToolTip.visible: commitHover.hovered && root.menu.commitTooltip.length > 0
                    ToolTip.delay: 600
                    ToolTip.text: root.menu.commitTooltip
                    GitButton {
                        id: commit
                        objectName: "commitButton"
                        text: root.menu.commitTitle
                        enabled: root.menu.commitEnabled
                        onClicked: root.menu.commit()
                        transform: Shake { trigger: root.menu.commitShake }
                    }
                }
            }
        }
    }
}
