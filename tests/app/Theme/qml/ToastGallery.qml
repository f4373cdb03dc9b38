import QtQuick
import Pevra.Theme

// A toast host over a plain window.
Rectangle {
    color: Theme.bg
    width: 600
    height: 200
    ToastHost { objectName: "host"; anchors.fill: parent }
}
