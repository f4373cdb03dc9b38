import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Pevra.Theme
import Pevra.Chat
import Pevra.TaskScreen

// The conversation of one card: the task's header, its message groups (lazily made), and after
// them the cards, shipping actions, done line, details and working row; a jump button while the
// reader is away from the end.
Item {
    id: root
    property var pane: null
    property bool front: true
    property Component stepsView: null
    property Component shippingActions: null
    property Component details: null
    property Component signInCard: null
    property Component updateCard: null
    readonly property var conversation: pane ? pane.conversation : null
    readonly property var chat: pane ? pane.chat : null

    Component.onCompleted: {
        if (chat) chat.warm()
        // A new list opens at the end: an earlier view's "away" does not carry over.
        if (pane) pane.awayFromLatest = false
    }

    TranscriptScrollView {
        id: list
        objectName: "transcript"
        anchors.fill: parent
        // The top 22 px fade out under the window's edge. A GPU renderer masks them (the list is
        // drawn into a layer whose alpha the effect ramps); Qt Quick's software renderer skips
        // shader effects, so there `topFade` below stands in.
        readonly property bool masked: {
            const api = GraphicsInfo.api
            return api === GraphicsInfo.OpenGL || api === GraphicsInfo.Vulkan
                || api === GraphicsInfo.Direct3D11 || api === GraphicsInfo.Metal
        }
        layer.enabled: masked
        layer.effect: TopFadeMask { objectName: "topFadeMask"; fadeHeight: 22 }
        jump: root.pane ? root.pane.jumpToLatest : 0
        onAway: (isAway) => { if (root.pane) root.pane.awayFromLatest = isAway }
        model: root.conversation
        spacing: 20
        header: Item {
            width: list.width
            height: head.implicitHeight + 44 + 4 + 20 + (earlier.visible ? earlier.height + 20 : 0)
                    + (empty.visible ? empty.implicitHeight + 20 : 0)
            TaskHeader {
                id: head
                x: 36; y: 44
                width: list.width - 72
                pane: root.pane
            }
            ChipButton {
                id: earlier
                objectName: "showEarlier"
                x: 36
                y: head.y + head.implicitHeight + 24
                visible: root.conversation && root.conversation.hidden > 0
                symbol: "chevron.up"
                text: root.conversation ? root.conversation.earlierText : ""
                textColor: Theme.text3
                onClicked: root.conversation.showEarlier()
            }
            Column {
                id: empty
                objectName: "emptyState"
                x: 36
                y: head.y + head.implicitHeight + 24
                width: list.width - 72
                spacing: 12
                visible: root.conversation && root.conversation.emptyState
                Text {
                    width: parent.width
                    text: "Ask for a change. It lands on the phone as you watch, usually in under a second."
                    font.pointSize: 13.5 * 0.75
                    color: Theme.text2
                    wrapMode: Text.WordWrap
                }
                FlowPills {
                    width: parent.width
                    items: root.conversation ? root.conversation.examples : []
                    onPick: (item) => root.conversation.pickExample(item)
                }
            }
        }
        // One view a kind: the list keeps rows that scrolled away by their choice, so a row comes
        // back as a view of its own kind and only its texts change.
        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice { roleValue: "user"; UserGroupView { x: 36; width: list.width - 72; conversation: root.conversation } }
            DelegateChoice { roleValue: "assistant"; ReplyGroupView { x: 36; width: list.width - 72; conversation: root.conversation } }
            DelegateChoice { roleValue: "tool"; ToolGroupView { x: 36; width: list.width - 72; stepsView: root.stepsView } }
            DelegateChoice { roleValue: "info"; NoteGroupView { x: 36; width: list.width - 72 } }
            DelegateChoice { ErrorGroupView { x: 36; width: list.width - 72; conversation: root.conversation } }
        }
        footer: Column {
            x: 36
            width: list.width - 72
            topPadding: 20
            bottomPadding: 12
            spacing: 20
            Loader {
                width: parent.width
                active: root.chat && root.chat.recovery.needsSignIn && root.signInCard !== null
                visible: active
                sourceComponent: root.signInCard
                property var chat: root.chat
            }
            Loader {
                width: parent.width
                active: root.chat && root.chat.recovery.needsUpdate !== undefined && root.chat.recovery.needsUpdate !== null
                        && root.updateCard !== null
                visible: active
                sourceComponent: root.updateCard
                property var chat: root.chat
            }
            Loader {
                objectName: "shippingSlot"
                width: parent.width
                active: root.shippingActions !== null
                visible: active
                sourceComponent: root.shippingActions
                property var pane: root.pane
            }
            Item {
                width: parent.width
                height: implicitHeight
                visible: root.pane && root.pane.header.done
                MergedMark {
                    id: mark
                    visible: root.pane && root.pane.header.mergedMark
                    sentence: root.pane ? root.pane.header.doneSentence : ""
                    fresh: root.pane ? root.pane.header.mergedFresh : false
                }
                Text {
                    id: doneLine
                    objectName: "doneSentence"
                    visible: root.pane && root.pane.header.done && !root.pane.header.mergedMark
                    text: root.pane ? root.pane.header.doneSentence : ""
                    font.pixelSize: 13
                    color: Theme.text3
                }
                implicitHeight: mark.visible ? mark.implicitHeight : doneLine.implicitHeight
            }
            Loader {
                objectName: "detailsSlot"
                width: parent.width
                active: root.details !== null
                visible: active
                sourceComponent: root.details
                property var pane: root.pane
            }
            WorkingRow {
                width: parent.width
                visible: root.conversation && root.conversation.busy
                conversation: root.conversation
            }
        }
    }

    // Without the mask: a gradient from the card's own background (which is all that is behind
    // the list) to clear.
    Rectangle {
        objectName: "topFade"
        visible: !list.masked
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 22
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.bg }
            GradientStop { position: 1; color: Qt.rgba(Theme.bg.r, Theme.bg.g, Theme.bg.b, 0) }
        }
    }

    PressScaleButton {
        id: jumpButton
        objectName: "jumpButton"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 14 }
        visible: root.pane && root.pane.awayFromLatest
        width: 30; height: 30
        onClicked: root.pane.jump()
        ToolTip.text: "Jump to latest (Ctrl+Down)"
        ToolTip.visible: hovered
        ToolTip.delay: 800
        Accessible.name: "Jump to latest"
        contentItem: Item {
            SoftShadow { anchors.fill: circle; cornerRadius: 15; blur: 8; strength: 0.1; offsetY: 2 }
            Rectangle {
                id: circle
                anchors.fill: parent
                radius: 15
                color: Theme.panel
                border.width: 1
                border.color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.09)
            }
            Symbol {
                anchors.centerIn: parent
                name: "arrow.down"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Theme.text2
            }
            PulseDot {
                visible: root.chat && root.chat.busy
                x: parent.width - width + 1
                y: -1
            }
        }
        Shortcut {
            sequence: "Ctrl+Down"
            enabled: jumpButton.visible && root.front
            onActivated: root.pane.jump()
        }
    }
}
