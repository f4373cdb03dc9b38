import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.TaskStatus

// A run of the agent's tool calls: one header line (what happens now, or what was done), and
// when clicked one row per step with its result chip or duration.
Column {
    id: view
    property alias steps: vm.steps
    property alias live: vm.live
    property alias runner: vm.runner
    readonly property StepsVM model: vm
    property bool hovered: headerMouse.containsMouse
    property var trailingSeen: ({})   // row id -> its trailing text as last shown
    spacing: 6
    clip: true
    visible: vm.shown

    StepsVM { id: vm }

    Item {
        id: header
        objectName: "stepsHeader"
        width: view.width
        height: headerRow.implicitHeight
        Row {
            id: headerRow
            spacing: 9
            Item {
                width: 12
                height: line.height
                PulseDot { visible: vm.running; anchors.centerIn: parent; anchors.verticalCenterOffset: 1 }
                Symbol {
                    visible: !vm.running
                    anchors.centerIn: parent
                    name: vm.failed ? "xmark" : "checkmark"
                    color: vm.failed ? Theme.review : Theme.working
                    font.pixelSize: 9
                    font.weight: Font.DemiBold
                }
            }
            MorphText {
                id: line
                objectName: "stepsLine"
                text: vm.line
                font.pixelSize: 13
                color: view.hovered || vm.expanded || vm.running ? Theme.text2 : Theme.text3
                width: Math.min(implicitWidth, view.width - 120)
            }
            Text {
                objectName: "stepsSeconds"
                visible: vm.running && vm.seconds !== ""
                text: vm.seconds
                font.pixelSize: 12
                color: Theme.text3
            }
            StatusChip {
                objectName: "stepsChip"
                visible: !vm.running && vm.chipText !== ""
                text: vm.chipText
                tint: vm.chipTint
                anchors.verticalCenter: parent.verticalCenter
            }
            Symbol {
                name: "chevron.right"
                font.pixelSize: 8
                font.weight: Font.DemiBold
                color: Theme.text3
                objectName: "stepsChevron"
                rotation: vm.expanded ? 90 : 0
                opacity: view.hovered || vm.expanded ? 1 : 0
                // Opening on the soft spring, the pointer's coming and going on the quick one.
                Behavior on rotation { NumberAnimation { duration: Motion.softDuration; easing: Motion.softEasing } }
                Behavior on opacity { NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing } }
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            id: headerMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: vm.toggle()
        }
    }

    Column {
        objectName: "stepsRows"
        visible: vm.expanded
        x: 21
        topPadding: 2
        spacing: 4
        width: view.width - 21
        Repeater {
            model: vm.expanded ? vm.rows : []
            // Rows the ledger first meets within its window of the group come in one after another.
            delegate: StaggerAppear {
                id: rowHolder
                objectName: "stepRow"
                required property var modelData
                required index
                group: vm.groupKey
                rowId: modelData.id
                width: parent ? parent.width : 0
                height: stepRow.implicitHeight
                Row {
                    id: stepRow
                    spacing: 9
                    width: rowHolder.width
                    Text {
                        width: 12
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.glyph
                        font.pixelSize: 11
                        color: modelData.error ? Theme.review : Theme.text3
                    }
                    Text {
                        text: modelData.title
                        font.pixelSize: 13
                        color: Theme.text2
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, view.width - 160)
                    }
                    StatusChip { text: modelData.chipText; tint: modelData.chipTint || "text3" }
                    MorphText {
                        id: trailing
                        objectName: "stepTrailing"
                        visible: modelData.chipText === "" && modelData.trailing !== ""
                        font: Theme.monoSmall
                        color: Theme.text3
                        // Rows are made afresh on each change of the steps, so the row starts
                        // from the text it showed last and cross-fades to the new one.
                        text: view.trailingSeen[modelData.id] !== undefined ? view.trailingSeen[modelData.id] : modelData.trailing
                        Component.onCompleted: {
                            text = Qt.binding(() => modelData.trailing)
                            view.trailingSeen[modelData.id] = modelData.trailing
                        }
                        onTextChanged: view.trailingSeen[modelData.id] = text
                    }
                    // The first 600 characters of the call's result.
                    HoverHandler { id: rowHover }
                    ToolTip.visible: rowHover.hovered && modelData.tooltip !== ""
                    ToolTip.text: modelData.tooltip
                    ToolTip.delay: 600
                }
            }
        }
    }
}
