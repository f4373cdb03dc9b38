import QtQuick
import Pevra.TaskScreen

// A turn's tool calls: the steps view the app hands down (from the status module, above this
// one), which reads `steps` and `live` from its slot, or else a line with the count.
MessageGroupView {
    id: root
    property Component stepsView: null
    required property var steps
    required property bool live
    required property int count
    implicitHeight: slot.item ? slot.item.implicitHeight : 0
    Loader {
        id: slot
        width: root.width
        sourceComponent: root.stepsView !== null ? root.stepsView : GroupParts.toolPlaceholder
        readonly property Item group: root
        property var steps: root.steps
        property bool live: root.live
    }
}
