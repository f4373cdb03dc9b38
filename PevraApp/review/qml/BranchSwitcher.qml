import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The checkout's branch switcher: a search field over local and remote branches, the recent
// ones when nothing is typed, and a row that creates the typed branch.
Column {
    id: switcher
    property var vm: null  // BranchSwitcherVM
    width: parent ? parent.width : 308
    spacing: 2

    Item { width: 1; height: 4 }
    Rectangle {
        width: parent.width
        height: field.implicitHeight + 14
        radius: 8
        color: Theme.bg
        ReviewSymbol {
            id: glass
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            name: "magnifyingglass"
            size: 11
            font.weight: Font.DemiBold
            color: Theme.text3
        }
        TextField {
            placeholderTextColor: Theme.text3
            id: field
            objectName: "branchQuery"
            anchors.left: glass.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            background: null
            placeholderText: "Switch to a branch\u2026"
            font.pointSize: 13 * 0.75
            color: Theme.text
            text: switcher.vm ? switcher.vm.query : ""
            onTextEdited: switcher.vm.query = text
            Keys.onReturnPressed: switcher.vm.returnPressed()
        }
    }
    Text {
        visible: !switcher.vm || switcher.vm.query.trim().length === 0
        leftPadding: 10
        topPadding: 8
        bottomPadding: 4
        text: "Recent"
        font.pointSize: 11 * 0.75
        font.weight: Font.Medium
        font.letterSpacing: 0.2
        color: Theme.text3
    }
    Repeater {
        model: switcher.vm ? switcher.vm.rows : []
        Loader {
            width: switcher.width
            property var data: modelData
            sourceComponent: modelData.key === "none" || modelData.key === "hint" ? note : menuRow
        }
    }
    Component {
        id: menuRow
        MenuRow {
            objectName: "switcherRow"
            title: parent.data.title
            detail: parent.data.detail
            current: parent.data.current
            onSelect: switcher.vm.choose(parent.data.key)
        }
    }
    Component {
        id: note
        Text {
            objectName: "switcherNote"
            leftPadding: 10
            rightPadding: 10
            topPadding: 4
            bottomPadding: 4
            width: parent.width
            wrapMode: Text.Wrap
            text: parent.data.title
            font.pointSize: 12 * 0.75
            color: Theme.text3
        }
    }
}
