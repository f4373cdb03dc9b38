import QtQuick
import QtQuick.Window

// The app's windows: main windows, all made from one component (the first at start, more when
// one is asked for with none left), and the single "Console" window.
QtObject {
    id: app

    property Component mainWindowComponent: Component { MainWindow {} }
    property var mainWindows: []

    // The console window and the folder dialog are made when first asked for: their modules then
    // stay out of the launch.
    property var consoleWindow: null

    function newMainWindow() {
        const window = mainWindowComponent.createObject(null)
        window.contentMade.connect(() => app.makeProjectPanel(window))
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
                if (!app.consoleWindow)
                    app.consoleWindow = Qt.createComponent("ConsoleWindow.qml").createObject(null)
                app.consoleWindow.show()
                app.consoleWindow.raise()
                app.consoleWindow.requestActivate()
            }
        }
    }

    // The model's Open panel: a chosen Xcode project or workspace opens its folder. It is made
    // once a window's content is up, out of the way of the first frame, ready for the first Open,
    // and moves to the window it is opened over.
    property var projectPanel: null
    function makeProjectPanel(window) {
        if (app.projectPanel) return
        const component = Qt.createComponent("ProjectFolderDialog.qml")
        if (component.status === Component.Error) console.warn(component.errorString())
        else app.projectPanel = component.createObject(window.body, { parentWindow: window })
    }
    property Connections modelRequests: Connections {
        target: typeof appModel !== "undefined" && appModel ? appModel.projects : null
        ignoreUnknownSignals: true
        function onProjectPanelRequested() {
            // The panel shows inside a window: the active main window, else the first.
            const window = app.mainWindows.find(w => w.active && w.visible)
                || app.mainWindows.find(w => w.visible) || app.mainWindows[0]
            app.makeProjectPanel(window)
            if (!app.projectPanel) return
            app.projectPanel.parentWindow = window
            app.projectPanel.open()
        }
    }

    Component.onCompleted: newMainWindow()
}
