import QtQuick
import QtQuick.Window
import QtQuick.Dialogs

// The app's windows: main windows, all made from one component (the first at start, more when
// one is asked for with none left), and the single "Console" window.
QtObject {
    id: app

    property Component mainWindowComponent: Component { MainWindow {} }
    property var mainWindows: []

    property Window consoleWindow: ConsoleWindow {}

    function newMainWindow() {
        const window = mainWindowComponent.createObject(null)
        mainWindows.push(window)  // held here: a closed window is hidden, not destroyed
        window.show()
        window.raise()
        window.requestActivate()
        return window
    }

    property Connections commands: Connections {
        target: commandBus
        function onPosted(command) {
            if (command === "consoleWindow") {
                app.consoleWindow.show()
                app.consoleWindow.raise()
                app.consoleWindow.requestActivate()
            }
        }
    }

    // The model's Open panel: a chosen Xcode project or workspace opens its folder.
    property FolderDialog projectPanel: FolderDialog {
        title: "Choose a folder containing an Xcode project or workspace"
        onAccepted: appModel.projectPanelChose(selectedFolder)
    }
    property Connections modelRequests: Connections {
        target: typeof appModel !== "undefined" ? appModel : null
        ignoreUnknownSignals: true
        function onProjectPanelRequested() {
            // The dialog shows inside a window: the active main window, else the first.
            app.projectPanel.parentWindow = app.mainWindows.find(w => w.active && w.visible)
                || app.mainWindows.find(w => w.visible) || app.mainWindows[0]
            app.projectPanel.open()
        }
    }

    Component.onCompleted: newMainWindow()
}
