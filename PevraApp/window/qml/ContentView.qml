import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window
import "qrc:/pevra/taskstatus"
import Pevra.Onboarding
import Pevra.Settings
import "../../home/qml"

// The project window's frame: the sidebar pinned into the row or floating over the content on
// demand, and the content area. What the content area and the panels show is `windowState`'s
// decision over the live app model: the task deck of the selected project underneath, and over it
// the settings screen, the project home, the welcome screen, or nothing while a task's screen shows.
Item {
    id: frame
    objectName: "contentView"
    property bool pinned: true
    property alias peek: peekState
    property alias sidebar: pinnedSidebar
    readonly property WindowState windowState: ws
    readonly property string upper: ws.upper
    // The panels' contents, plugged in by their owners (the review's changes sheet, the new
    // project sheet, the file viewer); a panel without one shows empty.
    property Component changesComponent: null
    property Component newProjectComponent: null
    property Component fileViewerComponent: null
    property Component gitCardComponent: null
    signal pinToggled()

    WindowState {
        id: ws
        model: typeof appModel !== "undefined" ? appModel : null
    }
    Binding { target: ws.viewerPanel; property: "fileViewerModal"; value: viewerPanel.modalState }
    SidebarPeek { id: peekState }
    ProjectPanel { id: projectPanel; project: ws.project }
    TaskRowMenu { id: taskRows; project: ws.project }

    Row {
        anchors.fill: parent
        Rectangle {
            visible: frame.pinned
            width: frame.pinned ? 250 : 0
            height: parent.height
            color: Theme.bg
            z: 2
            WindowSidebar {
                id: pinnedSidebar
                anchors.fill: parent
            }
        }
        Rectangle { visible: frame.pinned; width: 1; height: parent.height; color: Theme.lineSoft; z: 2 }
        Rectangle {
            id: content
            objectName: "contentArea"
            width: parent.width - (frame.pinned ? 251 : 0)
            height: parent.height
            color: Theme.panel
            clip: true

            TaskStatusSlots {
                id: statusSlots
                rebuildButton: Component { RebuildButton { runner: parent ? parent.runner : null } }
            }

            // Lower layer: the selected project's task deck, made afresh for another project and
            // kept while the home or settings cover it.
            Repeater {
                model: ws.projectFolder !== "" ? [ws.projectFolder] : []
                delegate: Loader {
                    id: deck
                    objectName: "taskDeck"
                    width: content.width
                    height: content.height
                    readonly property QtObject project: ws.project
                    readonly property QtObject selected: ws.deckTask
                    readonly property var app: typeof appModel !== "undefined" ? appModel : null
                    readonly property QtObject statusViews: statusSlots
                    readonly property bool sidebarPinned: frame.pinned
                    // By address: the task screen's types load with the first project shown.
                    source: "ProjectDeck.qml"
                }
            }

            // Upper layer.
            Loader {
                objectName: "settingsSlot"
                anchors.fill: parent
                active: ws.upper === "settings" && ws.settings.settingsScreen !== null
                readonly property WindowState windowState: ws
                // By address: the settings' types load when the screen first shows.
                source: "SettingsScreen.qml"
            }
            // The home stays made while it shows (a list torn down while the window is built in
            // slices is left half made); another project starts it with an empty composer.
            Loader {
                id: homeSlot
                objectName: "homeSlot"
                anchors.fill: parent
                active: ws.upper === "home"
                readonly property string folder: ws.projectFolder
                onFolderChanged: if (item) item.text = ""
                sourceComponent: HomeView {
                    panel: projectPanel
                    project: ws.project
                    projectTitle: ws.projectTitle
                    projectIcon: ws.projectIcon
                    inRepository: ws.inRepository
                    settingUpGit: projectPanel.settingUpGit
                    onRunApp: ws.selectCheckout()
                    onOpenProject: ws.openProjectPanel()
                    onSetUpGit: projectPanel.setUpGit()
                    onTaskClicked: id => ws.selectTask(id)
                }
            }
            Loader {
                anchors.fill: parent
                active: ws.upper === "welcome"
                sourceComponent: WelcomeView {
                    id: welcome
                    creating: creation.creating
                    error: creation.error
                    onCreate: description => creation.create(description)
                    onNewProject: ws.showNewProject()
                    onOpenProject: ws.openProjectPanel()
                    WelcomeCreation {
                        id: creation
                        onCreated: (folder, name, prompt) => {
                            welcome.text = ""
                            ws.openCreated(folder, name, prompt)
                        }
                    }
                }
            }
        }
    }

    // The sidebar as both forms show it, wired to the model through the window ws.
    component WindowSidebar: Sidebar {
        panel: projectPanel
        projectTitle: ws.projectTitle
        projectIcon: ws.projectIcon
        projectCount: ws.projectCount
        pinned: frame.pinned
        selectedTask: ws.selectedTaskId
        baseTask: ws.baseTaskId
        checkoutBranch: ws.project ? ws.project.repository.branch : "main"
        switcherRows: ws.switcherRows
        gitCard: frame.gitCardComponent
        rowMenu: taskRows
        onPinClicked: frame.pinToggled()
        onGearClicked: ws.toggleProjectSettings()
        onTaskClicked: id => ws.selectTask(id)
        onCheckoutClicked: ws.selectCheckout()
        onNewTaskClicked: ws.newTask()
        onSetUpGitClicked: projectPanel.setUpGit()
        onProjectChosen: folder => ws.selectProject(folder)
        onShutDownIdleClicked: ws.shutDownIdleSimulators()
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
            onExited: peekState.leaveEdge()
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
                    ProjectIcon {
                        objectName: "pillIcon"
                        visible: ws.projectTitle !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        size: 20
                        source: ws.projectIcon
                    }
                    MascotView {
                        visible: ws.projectTitle === ""
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 0.82 * 20
                        ink: Theme.ink
                        paper: Theme.inkText
                        animated: false
                    }
                    Text {
                        objectName: "pillTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        // A long name ends in "…": the pill stays over the file tree's band.
                        width: Math.min(implicitWidth, 120)
                        text: ws.projectTitle === "" ? "Pevra" : ws.projectTitle
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: Theme.text
                        elide: Text.ElideRight
                        maximumLineCount: 1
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
            WindowSidebar {
                anchors.fill: parent
                anchors.topMargin: 30
            }
        }
    }

    // A task row's "Discard task…" asks first, over the whole window: the floating sidebar may
    // slide away while the person answers.
    Dialog {
        id: discardAlert
        objectName: "discardAlert"
        width: 420
        anchors.centerIn: Overlay.overlay
        modal: true
        title: taskRows.discardTitle
        onClosed: if (taskRows.discarding !== "") taskRows.cancelDiscard()
        Connections {
            target: taskRows
            function onDiscardingChanged() {
                if (taskRows.discarding !== "") discardAlert.open()
                else discardAlert.close()
            }
        }
        // A fixed measure: a wrapped text's own width would follow its words, and the box its text.
        Item {
            implicitWidth: 360
            implicitHeight: discardWords.implicitHeight
            Label { id: discardWords; objectName: "discardMessage"; text: taskRows.discardMessage; wrapMode: Text.WordWrap; width: 360 }
        }
        footer: DialogButtonBox {
            Button { objectName: "confirmDiscardTask"; text: "Discard Task"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; onClicked: taskRows.confirmDiscard() }
            Button { objectName: "cancelDiscardTask"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole; onClicked: taskRows.cancelDiscard() }
        }
    }

    // The panels, file viewer topmost. Closing one writes false through the window ws.
    ModalPanel {
        objectName: "changesPanel"
        isPresented: ws.changesPanel
        panel: frame.changesComponent
        onIsPresentedChanged: if (!isPresented && ws.changesPanel) ws.closeChanges()
    }
    ModalPanel {
        objectName: "newProjectPanel"
        isPresented: ws.newProjectPanel
        panel: frame.newProjectComponent
        onIsPresentedChanged: if (!isPresented && ws.newProjectPanel) ws.closeNewProject()
    }
    ModalPanel {
        objectName: "gitIdentityPanel"
        isPresented: GitIdentity.asking
        panel: Component { GitIdentitySheet {} }
        onIsPresentedChanged: if (!isPresented && GitIdentity.asking) GitIdentity.cancel()
    }
    ModalPanel {
        id: viewerPanel
        objectName: "fileViewerPanel"
        isPresented: ws.fileViewerPanel
        panel: frame.fileViewerComponent
        onIsPresentedChanged: if (!isPresented && ws.fileViewerPanel) ws.closeFileViewer()
    }
}
