import QtQuick
import QtQuick.Window
import Pevra.Theme

// The separate "Console" window; the console view fills it once it exists.
Window {
    objectName: "consoleWindow"
    width: 760
    height: 400
    visible: false
    title: "Console"
    color: Theme.bg
}
