import QtQuick
import QtQuick.Window
import Pevra.Theme
import Pevra.Phone

// The separate "Console" window: the selected task's console.
Window {
    id: consoleWindow
    objectName: "consoleWindow"
    width: 760
    height: 400
    visible: false
    title: "Console"
    color: Theme.bg
    minimumWidth: 480
    minimumHeight: 240

    // A window of its own closes from the keyboard as any other: Escape or Ctrl+W. Only while it
    // is the active window, so the main window keeps its own keys.
    Shortcut {
        sequences: [StandardKey.Cancel, "Ctrl+W"]
        onActivated: consoleWindow.close()
    }

    ConsoleWindowContent {
        anchors.fill: parent
        task: typeof appModel !== "undefined" && appModel ? appModel.projects.task : null
    }
}
