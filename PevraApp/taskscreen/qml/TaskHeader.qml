import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The task's title (double-click renames, except the base task) and its status row: dot, state
// chip or status line, branch and creation date.
Column {
    id: root
    property var pane: null
    property bool editing: false
    spacing: 7

    Text {
        id: title
        objectName: "taskTitle"
        visible: !root.editing
        width: parent.width
        text: root.pane ? root.pane.header.title : ""
        font.pixelSize: 21
        font.weight: Font.DemiBold
        color: Theme.text
        wrapMode: Text.WordWrap
        maximumLineCount: 2
        elide: Text.ElideRight
        // As a platform's tips: a press puts the tip away until the pointer has left the title,
        // so it neither covers the rename field nor comes back over the new name.
        property bool tipSpent: false
        MouseArea {
            anchors.fill: parent
            onPressed: title.tipSpent = true
            onDoubleClicked: {
                if (!root.pane || !root.pane.header.canRename) return
                field.text = root.pane.header.title
                root.editing = true
                Qt.callLater(() => field.forceActiveFocus())
            }
        }
        ToolTip.visible: hoverTip.hovered && !title.tipSpent && !root.editing && root.pane && root.pane.header.canRename
        ToolTip.text: "Double-click to rename"
        ToolTip.delay: 800
        HoverHandler {
            id: hoverTip
            // Not while the title is hidden for the rename: only the pointer leaving counts.
            onHoveredChanged: if (!hovered && !root.editing) title.tipSpent = false
        }
    }
    TextField {
        placeholderTextColor: Theme.text3
        id: field
        objectName: "titleField"
        visible: root.editing
        width: parent.width
        placeholderText: "Name"
        font.pixelSize: 21
        font.weight: Font.DemiBold
        color: Theme.text
        background: null
        padding: 0
        function finish(rename) {
            if (!root.editing) return
            root.editing = false
            if (rename) root.pane.header.rename(text)
        }
        Keys.onReturnPressed: finish(true)
        Keys.onEnterPressed: finish(true)
        Keys.onEscapePressed: finish(false)
        onActiveFocusChanged: if (!activeFocus) finish(true)
    }
    Row {
        id: statusRow
        objectName: "statusRow"
        spacing: 8
        // In a narrow column the branch gives way (cut in the middle) so the date still shows.
        readonly property real othersWidth: {
            let w = 0, n = 0
            for (const item of [dotView, stateChip, progressText, statusLine, createdDate])
                if (item.visible) { w += item.width; ++n }
            return w + n * spacing
        }
        StatusDotView {
            id: dotView
            anchors.verticalCenter: parent.verticalCenter
            status: root.pane ? root.pane.header.status : "idle"
            live: root.pane ? root.pane.header.live : false
        }
        Rectangle {
            id: stateChip
            objectName: "stateChip"
            visible: root.pane && root.pane.header.stateChip !== ""
            anchors.verticalCenter: parent.verticalCenter
            radius: height / 2
            color: Theme.raised
            width: chipText.implicitWidth + 22
            height: chipText.implicitHeight + 6
            PulseDot { x: 7; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: chipText
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: root.pane ? root.pane.header.stateChip : ""
                font.pointSize: 11.5 * 0.75
                font.weight: Font.Medium
                color: Theme.text2
            }
        }
        Text {
            id: progressText
            visible: root.pane && root.pane.header.stateChip !== "" && root.pane.header.progress !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: root.pane ? root.pane.header.progress : ""
            font.pointSize: 12.5 * 0.75
            color: Theme.text3
            elide: Text.ElideRight
            width: Math.min(implicitWidth, 260)
        }
        MorphText {
            id: statusLine
            objectName: "statusLine"
            visible: root.pane && root.pane.header.stateChip === ""
            anchors.verticalCenter: parent.verticalCenter
            text: root.pane ? root.pane.header.statusLine : ""
            font.pointSize: 12.5 * 0.75
            color: Theme.text3
        }
        Text {
            objectName: "branch"
            // Too little room for a readable part of the name: none at all.
            visible: text !== "" && root.width - statusRow.othersWidth >= 60
            anchors.verticalCenter: parent.verticalCenter
            text: root.pane ? root.pane.header.branch : ""
            font: Theme.monoSmall
            color: Theme.text3
            elide: Text.ElideMiddle
            width: Math.max(0, Math.min(implicitWidth, root.width - statusRow.othersWidth))
        }
        Text {
            id: createdDate
            objectName: "createdDate"
            anchors.verticalCenter: parent.verticalCenter
            text: root.pane ? root.pane.header.created : ""
            font.pointSize: 12.5 * 0.75
            color: Theme.text3
        }
    }
}
