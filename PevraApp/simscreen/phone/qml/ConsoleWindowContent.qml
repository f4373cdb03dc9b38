import QtQuick
import QtQuick.Window
import Pevra.Theme
import Pevra.Phone

// The console window's content: the selected task's console, a fresh pane for each task.
Rectangle {
    id: root
    property var task: null
    // Errors count as read only while the window is on screen.
    property bool shown: Window.window ? Window.window.visible : false
    property var runner: task ? PhoneLinks.runnerOf(task) : null
    color: Theme.panel
    implicitWidth: 760
    implicitHeight: 400

    // Rebuilt for each task, so a filter typed for one task does not carry over.
    onRunnerChanged: {
        pane.active = false
        pane.active = runner !== null
    }
    Loader {
        id: pane
        anchors.fill: parent
        anchors.margins: 8
        active: root.runner !== null
        sourceComponent: paneComponent
    }
    Component {
        id: paneComponent
        ConsolePane { runner: root.runner; canPopOut: false; shown: root.shown }
    }
    Text {
        objectName: "consolePlaceholder"
        visible: root.runner === null
        anchors.centerIn: parent
        text: "Select a task to see its console."
        font.pixelSize: 13
        color: Theme.text3
    }
}
