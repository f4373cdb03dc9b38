import QtQuick
import QtQuick.Window
import Pevra.Theme
import Pevra.Phone

// The separate "Console" window: the selected task's console.
Window {
    objectName: "consoleWindow"
    width: 760
    height: 400
    visible: false
    title: "Console"
    color: Theme.bg
    minimumWidth: 480
    minimumHeight: 240

    ConsoleWindowContent {
        anchors.fill: parent
        task: typeof appModel !== "undefined" && appModel ? appModel.projects.task : null
    }
}
