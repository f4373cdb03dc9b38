import QtQuick
import Pevra.Theme

// Every theme colour as a 40 px swatch on the window background, named "swatch_<colour>".
Rectangle {
    id: root
    color: Theme.bg
    width: 560
    height: 260
    readonly property var names: ["bg", "panel", "tree", "selected", "raised", "line", "lineSoft", "text",
        "text2", "text3", "inkText", "review", "pick", "reload", "popupNS", "popupSelectedNS", "working",
        "git", "add", "del", "addBg", "delBg", "fillHover", "ink", "hairline", "pickNS", "phoneBody",
        "inverseSurface"]
    Flow {
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 8
        Repeater {
            model: root.names
            Column {
                spacing: 2
                Rectangle {
                    objectName: "swatch_" + modelData
                    width: 56
                    height: 40
                    radius: 4
                    color: { Theme.dark; return Theme.color(modelData) }
                }
                Text {
                    text: modelData
                    font.pixelSize: 9
                    color: Theme.text2
                    width: 56
                    elide: Text.ElideRight
                }
            }
        }
    }
}
