import QtQuick
import QtQuick.Window
import Pevra.Theme

// The main window. Its content arrives with the app's views; the toast host lies over it.
Window {
    id: window
    width: 1100
    height: 720
    minimumWidth: 720
    minimumHeight: 480
    visible: true
    title: "Pevra"
    color: Theme.bg

    Item {
        id: content
        objectName: "content"
        anchors.fill: parent
    }
    ToastHost {
        anchors.fill: parent
    }
}
