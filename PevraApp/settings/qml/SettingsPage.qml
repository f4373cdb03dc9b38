import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The settings screen in the main window's detail area: the rail of pages on the left, the page
// under its title on the right. It writes nothing but the page, through `screen`.
Rectangle {
    id: root
    property var screen            // SettingsScreen
    property var appSettings: null // AppSettingsVM, for General and Advanced
    property var storage: null     // StorageVM, for Advanced
    property var project: null     // ProjectStore, for the project pages
    property string projectIconSource
    property string version: "development build"
    color: Theme.panel

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: root.screen.close()
    }

    Rectangle {
        id: rail
        objectName: "rail"
        width: 208
        height: root.height
        color: Theme.tree

        Column {
            width: parent.width
            Item {
                width: parent.width
                height: 44 + 8
                Text {
                    x: 18
                    y: 8 + (44 - height) / 2
                    text: "Settings"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Rectangle {
                    objectName: "back"
                    x: parent.width - 12 - width
                    y: 8 + (44 - height) / 2
                    width: 24
                    height: 24
                    radius: 12
                    color: Theme.raised
                    Accessible.role: Accessible.Button
                    Accessible.name: "Back to the project"
                    ToolTip.visible: backHover.hovered
                    ToolTip.text: "Back to the project (Escape)"
                    HoverHandler { id: backHover }
                    TapHandler { onTapped: root.screen.close() }
                    Symbol {
                        anchors.centerIn: parent
                        name: "xmark"
                        font.pointSize: 10.5 * 0.75
                        font.weight: Font.DemiBold
                        color: Theme.text2
                    }
                }
            }
            Repeater {
                model: root.screen ? root.screen.groups : []
                delegate: Column {
                    id: group
                    required property var modelData
                    x: 8
                    width: rail.width - 16
                    spacing: 2
                    Item {
                        width: parent.width
                        height: 18 + groupTitle.implicitHeight + 6
                        Item {
                            id: groupIcon
                            x: 18 - 8
                            y: 18
                            width: 14
                            height: 14
                            Rectangle {  // the mascot's place
                                visible: !group.modelData.isProject
                                anchors.fill: parent
                                radius: 7
                                color: Theme.ink
                                Rectangle { anchors.centerIn: parent; width: 4; height: 4; radius: 2; color: Theme.inkText }
                            }
                            ProjectIcon {
                                objectName: "railProjectIcon"
                                visible: group.modelData.isProject
                                size: 14
                                source: root.projectIconSource
                            }
                        }
                        Text {
                            id: groupTitle
                            objectName: "groupTitle"
                            x: groupIcon.x + 14 + 7
                            y: 18
                            width: parent.width - x
                            text: group.modelData.title
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pointSize: 11.5 * 0.75
                            font.weight: Font.DemiBold
                            color: Theme.text3
                        }
                    }
                    Repeater {
                        model: group.modelData.items
                        delegate: RailRow {
                            required property var modelData
                            objectName: "row:" + modelData.page
                            width: group.width
                            title: modelData.title
                            icon: modelData.icon
                            selected: modelData.selected
                            onActivated: root.screen.open(modelData.page)
                        }
                    }
                }
            }
        }
        Text {
            objectName: "footer"
            x: 18
            y: parent.height - 14 - height
            text: "Pevra " + root.version
            font.pointSize: 11 * 0.75
            color: Theme.text3
        }
    }
    Rectangle {
        x: rail.width
        width: 1
        height: root.height
        color: Theme.lineSoft
    }

    Flickable {
        id: content
        objectName: "content"
        x: rail.width + 1
        width: root.width - x
        height: root.height
        clip: true
        contentHeight: column.height + 40 + 48
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            objectName: "column"
            x: 36
            y: 40
            width: Math.max(0, Math.min(640, content.width - 72))
            spacing: 26
            Column {
                width: parent.width
                spacing: 6
                Text {
                    objectName: "pageTitle"
                    width: parent.width
                    elide: Text.ElideRight
                    text: root.screen ? root.screen.title : ""
                    font.pixelSize: 25
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Text {
                    objectName: "pageSubtitle"
                    width: parent.width
                    text: root.screen ? root.screen.subtitle : ""
                    wrapMode: Text.WordWrap
                    font.pointSize: 13.5 * 0.75
                    color: Theme.text3
                }
                Item { width: 1; height: 2 }
            }
            // One body per page and project: a new key builds it afresh, with no state kept. A
            // page's many controls are made a few at a time between frames, so a click on the
            // rail never holds the window.
            Repeater {
                model: root.screen ? [root.screen.bodyKey] : []
                delegate: Loader {
                    objectName: "body"
                    width: column.width
                    asynchronous: true
                    sourceComponent: {
                        if (!root.screen) return null
                        if (root.screen.bodyKind === "noProject") return noProject
                        if (root.screen.bodyKind === "project" && root.project) return projectBody
                        if (root.screen.page === "connectors") return connectors
                        if (root.screen.page === "general") return general
                        if (root.screen.page === "advanced") return advanced
                        if (root.screen.page === "agents") return agents
                        return null
                    }
                }
            }
        }
    }

    Component {
        id: projectBody
        Loader {
            asynchronous: true
            Component.onCompleted: setSource(Qt.resolvedUrl("../project/qml/ProjectBody.qml"),
                                             {page: root.screen.page, project: root.project})
        }
    }
    Component {
        id: connectors
        // Loaded by address, so the page's models are looked up only when it is shown.
        Loader {
            objectName: "connectorsPage"
            asynchronous: true
            source: Qt.resolvedUrl("ConnectorsPage.qml")
        }
    }
    Component {
        id: noProject
        Text {
            objectName: "noProject"
            text: root.screen.bodyText
            font.pixelSize: 13
            color: Theme.text3
        }
    }
    Component {
        id: general
        GeneralPage { settings: root.appSettings }
    }
    Component {
        id: agents
        AgentsPage { settings: root.appSettings }
    }
    Component {
        id: advanced
        AdvancedPage { settings: root.appSettings; storage: root.storage }
    }
}
