import QtQuick
import Pevra.Theme
import Pevra.Window
import "../home"

// The project window's frame: the sidebar pinned into the row or floating over the content on
// demand, and the content area showing the home, the welcome screen or what the owner puts in
// `upperItem` (settings) and `deckItem` (task screens). `upper` is the content decision:
// "home", "welcome", "settings" or "" (the deck's task shows).
Item {
    id: frame
    objectName: "contentView"
    property bool pinned: true
    property string upper: "welcome"
    property ProjectPanel panel: null
    property string projectTitle: ""
    property int projectCount: 0
    property alias peek: peekState
    property alias sidebar: pinnedSidebar
    property Item deckItem: null
    property Item upperItem: null
    signal pinToggled()
    /// A new project from the welcome screen: the owner opens it and starts its first task.
    signal projectCreated(string folder, string name, string prompt)

    SidebarPeek { id: peekState }

    Row {
        anchors.fill: parent
        Rectangle {
            visible: frame.pinned
            width: frame.pinned ? 250 : 0
            height: parent.height
            color: Theme.bg
            z: 2
            Sidebar {
                id: pinnedSidebar
                anchors.fill: parent
                panel: frame.panel
                projectTitle: frame.projectTitle
                projectCount: frame.projectCount
                pinned: frame.pinned
                onPinClicked: frame.pinToggled()
            }
        }
        Rectangle { visible: frame.pinned; width: 1; height: parent.height; color: Theme.lineSoft; z: 2 }
        Rectangle {
            id: content
            objectName: "contentArea"
            width: parent.width - (frame.pinned ? 251 : 0)
            height: parent.height
            color: Theme.panel
            Loader {
                anchors.fill: parent
                active: frame.upper === "welcome" || frame.upper === "home"
                sourceComponent: frame.upper === "home" ? homeComponent : welcomeComponent
            }
        }
    }

    Component {
        id: welcomeComponent
        WelcomeView {
            id: welcome
            creating: creation.creating
            error: creation.error
            onCreate: description => creation.create(description)
            WelcomeCreation {
                id: creation
                onCreated: (folder, name, prompt) => {
                    welcome.text = ""
                    frame.projectCreated(folder, name, prompt)
                }
            }
        }
    }
    Component {
        id: homeComponent
        HomeView { panel: frame.panel; projectTitle: frame.projectTitle }
    }

    // The floating layer: the edge strip, then the pill or the floating sidebar.
    Item {
        anchors.fill: parent
        visible: !frame.pinned
        MouseArea {
            objectName: "edgeStrip"
            width: 12
            height: parent.height
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            onEntered: peekState.open()
        }
        PressScaleButton {
            objectName: "projectPill"
            visible: !peekState.peek
            x: 90
            y: 12
            hoverEnabled: true
            onHoveredChanged: if (hovered) peekState.open()
            onClicked: peekState.open()
            contentItem: Rectangle {
                implicitWidth: pillRow.implicitWidth + 16
                implicitHeight: 32
                radius: height / 2
                color: Theme.raised
                border.color: Theme.hairline
                Row {
                    id: pillRow
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 7
                    MascotView {
                        visible: frame.projectTitle === ""
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 0.82 * 20
                        ink: Theme.ink
                        paper: Theme.inkText
                        animated: false
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: frame.projectTitle === "" ? "Pevra" : frame.projectTitle
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: Theme.text
                    }
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.right"
                        font.pixelSize: 9
                        color: Theme.text3
                    }
                }
            }
        }
        Rectangle {
            objectName: "floatingSidebar"
            visible: peekState.peek
            x: 8
            y: 8
            width: 250
            height: parent.height - 16
            radius: 18
            color: Theme.bg
            border.color: Theme.hairline
            SoftShadow { anchors.fill: parent; cornerRadius: 18; blur: 30; offsetY: 10; strength: 0.1; z: -1 }
            HoverHandler {
                onHoveredChanged: hovered ? peekState.enterSidebar() : peekState.leaveSidebar()
            }
            Sidebar {
                anchors.fill: parent
                anchors.topMargin: 30
                panel: frame.panel
                projectTitle: frame.projectTitle
                projectCount: frame.projectCount
                pinned: frame.pinned
                onPinClicked: frame.pinToggled()
            }
        }
    }
}
