import QtQuick
import Qt.labs.qmlmodels
import Pevra.Chat
import Pevra.TaskScreen

// The conversation as a task card hosts it: the chat's following list with the group views.
TranscriptScrollView {
    id: list
    width: 800; height: 600
    spacing: 20
    property QtObject rowsModel
    model: rowsModel
    component Group: MessageGroupView { x: 36; width: list.width - 72; conversation: list.rowsModel }
    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice { roleValue: "user"; Group {} }
        DelegateChoice { roleValue: "assistant"; Group {} }
        DelegateChoice { roleValue: "tool"; Group {} }
        DelegateChoice { roleValue: "info"; Group {} }
        DelegateChoice { Group {} }
    }
}
