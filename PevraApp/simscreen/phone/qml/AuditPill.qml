import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Phone

// The audit result in the header: count, the numbered list, "Fix with agent" and "Done".
Rectangle {
    id: root
    property var runner: null
    property var task: null
    property bool showList: false
    readonly property alias model: audit
    implicitWidth: row.implicitWidth + 16
    implicitHeight: 32
    radius: height / 2
    color: Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.10)
    border.color: Qt.rgba(Theme.review.r, Theme.review.g, Theme.review.b, 0.35)
    border.width: 1

    AuditPillModel { id: audit; runner: root.runner; task: root.task }

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        x: 12
        spacing: 8
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: audit.count > 0 ? "figure.stand" : "checkmark.circle.fill"
            color: audit.count > 0 ? Theme.review : Theme.add
            font.pixelSize: 12
        }
        Text {
            objectName: "auditLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: audit.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.text2
            MouseArea { anchors.fill: parent; enabled: audit.count > 0; onClicked: root.showList = !root.showList }
        }
        InkButton {
            visible: audit.count > 0
            text: "Fix with agent"
            ToolTip.visible: hovered
            ToolTip.text: "Put these issues in your message to the agent"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: audit.fixWithAgent()
        }
        ChipButton { text: "Done"; anchors.verticalCenter: parent.verticalCenter; onClicked: audit.done() }
    }

    Popup {
        focus: true  // Escape reaches it only with the keyboard
        id: list
        objectName: "auditList"
        visible: root.showList
        // A press on the pill is its own toggle: closing on it too would reopen the list at once.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: root.showList = false
        y: root.height + 6
        width: 360
        height: Math.min(420, rows.implicitHeight + 28)
        padding: 14
        // The kit's raised panel: the style's own popup background stays light in dark mode.
        background: Rectangle {
            radius: 10
            color: Theme.raised
            border.width: 1
            border.color: Theme.hairline
        }
        contentItem: Flickable {
            objectName: "auditListRows"
            contentHeight: rows.implicitHeight
            clip: true
            Column {
                id: rows
                width: 332
                spacing: 10
                Repeater {
                    model: audit.rows
                    delegate: Row {
                        required property var modelData
                        spacing: 8
                        Rectangle {
                            width: 18; height: 18; radius: 9
                            color: modelData.color
                            Text { anchors.centerIn: parent; text: modelData.number; color: "white"; font.pixelSize: 11; font.bold: true }
                        }
                        Column {
                            width: 306
                            spacing: 2
                            Text { width: parent.width; text: modelData.title; textFormat: Text.PlainText; font.pixelSize: 12; font.weight: Font.DemiBold; color: Theme.text; wrapMode: Text.Wrap; maximumLineCount: 2 }
                            Text { width: parent.width; text: modelData.detail; textFormat: Text.PlainText; font.pixelSize: 12; color: Theme.text2; wrapMode: Text.Wrap }
                        }
                    }
                }
            }
        }
    }
}
