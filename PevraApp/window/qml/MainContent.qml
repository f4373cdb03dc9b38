import QtQuick
import Pevra.Theme
import Pevra.Review
import Pevra.TaskScreen
import "../../onboarding/qml"

// A main window's content: the sidebar and the content view, the guided tour and the first-run
// flow over them. The window makes it once its first frame is up.
Item {
    id: root
    anchors.fill: parent

    // "sidebarPinned" is shared with the menu's Toggle Sidebar; the defaults' mirror says when it changes.
    property bool sidebarPinned: shell.defaults.read("sidebarPinned") !== false
    Connections {
        target: shell.defaults
        function onChanged(key) {
            if (key === "sidebarPinned") root.sidebarPinned = shell.defaults.read("sidebarPinned") !== false
        }
    }

    Item {
        id: content
        objectName: "content"
        anchors.fill: parent
        ContentView {
            id: contentView
            anchors.fill: parent
            pinned: root.sidebarPinned
            onPinToggled: shell.defaults.toggle("sidebarPinned")
            newProjectComponent: Component { NewProjectView {} }
            // A file shown while no task's screen is: the viewer in the panel, at its own size.
            fileViewerComponent: Component {
                FileViewer {
                    file: contentView.windowState.viewerPanel.fileViewer
                    docked: false
                }
            }
            // The review sheet of the selected task; a new one for every presentation.
            changesComponent: Component {
                ChangesSheet {
                    vm: typeof appModel !== "undefined" ? Review.changesSheet(appModel.projects.task) : null
                    onDismiss: appModel.showChanges = false
                }
            }
            // The project's git card at the foot of the sidebar.
            gitCardComponent: Component {
                GitCard {
                    vm: typeof appModel !== "undefined" && appModel.projects.project ? Review.gitCard(appModel.projects.project) : null
                    onReviewRequested: appModel.showChanges = true
                }
            }
        }
    }
    // The guided tour over the content, beneath the toasts; it may start when a project shows.
    CoachOverlay {
        anchors.fill: parent
        projectFolder: typeof appModel !== "undefined" && appModel ? appModel.projects.selectedProjectID : ""
        covered: onboardingSheet.item !== null
    }
    // The first-run flow, modal over the window while the model asks for it.
    Loader {
        id: onboardingSheet
        objectName: "onboardingSheet"
        anchors.fill: parent
        active: typeof appModel !== "undefined" && appModel ? appModel.showOnboarding : false
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.28
                // Modal: clicks beside the flow reach nothing under it.
                MouseArea { objectName: "onboardingBackdrop"; anchors.fill: parent; hoverEnabled: true }
            }
            OnboardingView { anchors.centerIn: parent; radius: 12 }
        }
    }
    // Modal for the keys too: a composer that comes up beneath gets them once the flow is gone.
    FocusHold {
        holder: onboardingSheet
        guarded: root
        holding: onboardingSheet.item !== null
    }
}
