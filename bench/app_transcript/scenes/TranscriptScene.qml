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
    delegate: DelegateChooser {
        role: "kind"
        DelegateChoice { roleValue: "user"; UserGroupView { x: 36; width: list.width - 72; conversation: list.rowsModel } }
        DelegateChoice { roleValue: "assistant"; ReplyGroupView { x: 36; width: list.width - 72; conversation: list.rowsModel } }
        DelegateChoice { roleValue: "tool"; ToolGroupView { x: 36; width: list.width - 72 } }
        DelegateChoice { roleValue: "info"; NoteGroupView { x: 36; width: list.width - 72 } }
        DelegateChoice { ErrorGroupView { x: 36; width: list.width - 72; conversation: list.rowsModel } }
    }
}
