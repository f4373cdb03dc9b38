import QtQuick
import Pevra.Theme

// Text pills in a wrapping flow; a click hands the pill's text to `pick`.
WrapLayout {
    id: root
    property var items: []
    signal pick(string item)
    spacing: 8
    lineSpacing: 8
    Repeater {
        model: root.items
        PillButton {
            title: modelData
            onClicked: root.pick(modelData)
        }
    }
}
