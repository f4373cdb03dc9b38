import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.TaskStatus

// The task header's shipping row: how the work reaches the project, the review button and the
// pull request's link.
Row {
    id: row
    property ShippingVM vm
    property Component prChip: null   // the git panels' pull-request chip, when hosted
    spacing: 14
    visible: vm !== null && vm.showRow
    height: visible ? implicitHeight : 0

    Text {
        visible: row.vm.cluster === "checkout"
        anchors.verticalCenter: parent.verticalCenter
        text: "Changes are in your checkout."
        font.pixelSize: 13
        color: Theme.text3
    }
    Row {
        visible: row.vm.cluster === "pr"
        spacing: 10
        anchors.verticalCenter: parent.verticalCenter
        Loader {
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: row.prChip !== null ? row.prChip : defaultChip
        }
        LinkButton { visible: row.vm.showMarkReady; text: "Mark ready"; onClicked: row.vm.markReady() }
        InkButton {
            visible: row.vm.showPush
            text: row.vm.pushTitle
            enabled: row.vm.pushEnabled
            onClicked: row.vm.pushUpdate()
        }
        // Disabled while a merge runs: a second squash merge would fold the work twice.
        LinkButton { text: "Merge locally"; enabled: row.vm.mergeLocallyEnabled; onClicked: row.vm.merge() }
    }
    Row {
        objectName: "splitPR"
        visible: row.vm.cluster === "split"
        spacing: 1
        anchors.verticalCenter: parent.verticalCenter
        InkButton { objectName: "openPR"; text: row.vm.mainPRTitle; enabled: row.vm.mainPREnabled; onClicked: row.vm.openPR() }
        Rectangle {
            id: chevron
            objectName: "prOptionsButton"
            width: 24
            height: 29
            radius: 8
            color: Theme.ink
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: "Pull request options"
            ToolTip.text: "Pull request options"
            ToolTip.visible: chevronHover.hovered
            ToolTip.delay: 600
            HoverHandler { id: chevronHover }
            Symbol { anchors.centerIn: parent; name: "chevron.down"; color: Theme.inkText; font.pixelSize: 9; font.weight: Font.DemiBold }
            MouseArea { anchors.fill: parent; onClicked: row.vm.prOptions = !row.vm.prOptions }
            Popup {
                focus: true  // Escape reaches it only with the keyboard
                objectName: "prOptions"
                visible: row.vm.prOptions
                onClosed: row.vm.prOptions = false
                y: parent.height + 4
                x: parent.width - width
                width: 300
                padding: 6
                background: Rectangle { color: Theme.raised; radius: 10; border.color: Theme.hairline }
                contentItem: Column {
                    spacing: 2
                    Repeater {
                        model: row.vm.popoverRows
                        delegate: Rectangle {
                            required property var modelData
                            required property int index
                            width: 288
                            height: rowText.implicitHeight + 12
                            radius: 6
                            color: rowMouse.containsMouse ? Theme.fillHover : "transparent"
                            Column {
                                id: rowText
                                x: 8
                                anchors.verticalCenter: parent.verticalCenter
                                Text { text: modelData.title; font.pixelSize: 13; color: Theme.text }
                                Text { text: modelData.detail; font.pixelSize: 12; color: Theme.text3 }
                            }
                            MouseArea { id: rowMouse; anchors.fill: parent; hoverEnabled: true; onClicked: row.vm.chooseRow(index) }
                        }
                    }
                }
            }
        }
    }
    InkButton {
        visible: row.vm.cluster === "merge"
        text: row.vm.mergeTitle
        enabled: row.vm.mergeEnabled
        onClicked: row.vm.merge()
    }
    LinkButton {
        id: reviewButton
        objectName: "reviewButton"
        text: row.vm.reviewLabel
        onClicked: row.vm.review()
        // A new count fades in on the quick spring.
        onTextChanged: countIn.restart()
        NumberAnimation { id: countIn; target: reviewButton; property: "opacity"; from: 0; to: 1
                          duration: Motion.quickDuration; easing: Motion.quickEasing }
    }
    Text {
        visible: row.vm.linkURL !== ""
        anchors.verticalCenter: parent.verticalCenter
        text: "View on GitHub"
        font.pixelSize: 13
        color: Theme.text2
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: cards.openPage(row.vm.linkURL) }
    }
    AgentCardsVM { id: cards }

    Component {
        id: defaultChip
        StatusChip { text: row.vm.prLabel; tint: row.vm.prTint }
    }
}
