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
            // No pill wider than the flow: padding, arrow and its gap come off the row's width.
            maxTitleWidth: root.width > 0 ? Math.max(0, root.width - leftPadding - rightPadding - 16) : 1e9
            onClicked: root.pick(modelData)
        }
    }
}
