pragma Singleton
import QtQuick
import Pevra.Theme
import Pevra.TaskScreen

// The tool group's line when the app hands down no steps view, one component for the whole app:
// a component in every group view was most of the objects a screenful of the conversation made.
// It is made in the group's slot (its parent) and reads the row through the slot's `group`.
QtObject {
    id: parts
    readonly property Component toolPlaceholder: Component {
        Row {
            id: toolRoot
            readonly property Item group: parent ? parent.group : null
            objectName: "toolGroup"
            spacing: 6
            Loader {
                active: toolRoot.group !== null && toolRoot.group.live
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                source: "LiveDot.qml"
            }
            Text {
                readonly property int count: toolRoot.group ? toolRoot.group.count : 0
                text: count === 1 ? "1 step" : count + " steps"
                font.pointSize: 12.5 * 0.75
                color: Theme.text3
            }
        }
    }
}
