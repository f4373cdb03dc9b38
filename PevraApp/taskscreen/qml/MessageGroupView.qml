import QtQuick

// What every view of a conversation group shares: the conversation it acts on and its row. Each
// kind has a view of its own (UserGroupView, ReplyGroupView, ToolGroupView, NoteGroupView,
// ErrorGroupView) that the list's delegate chooser makes by the row's kind: no slot between the
// row and what it draws, and each takes only the roles it shows (a row's kind never changes, and
// the list keeps rows for reuse by their choice).
Item {
    property var conversation: null
    required property int index
    required property string kind
    height: implicitHeight
}
