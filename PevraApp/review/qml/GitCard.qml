import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The sidebar's git card: the task card while the selected task has its own worktree, else the
// checkout card; each opens its menu in a popover.
Item {
    id: card
    property var vm: null  // CheckoutCardVM
    readonly property var task: vm ? vm.taskCard : null
    signal reviewRequested()
    signal settingsRequested()

    width: 260
    height: face.implicitHeight

    Component.onCompleted: if (vm) vm.appear()
    onTaskChanged: if (task) task.appear()
    Connections {
        target: card.vm
        function onReviewRequested() { card.reviewRequested() }
        // The window holds a card in each form of its sidebar, both over the project's one
        // model: only the card on screen opens its menu.
        function onOpenChanged() { if (card.vm.open && card.visible) menu.open(); else menu.close() }
    }
    Connections {
        target: card.task
        function onCloseMenu() { menu.close() }
    }

    GitCardFace {
        id: face
        objectName: "gitCardFace"
        width: card.width
        symbolName: card.task ? card.task.icon : (card.vm ? card.vm.icon : "")
        title: card.task ? card.task.title : (card.vm ? card.vm.title : "")
        subtitle: card.task ? card.task.subtitle : (card.vm ? card.vm.subtitle : "")
        actionable: card.task ? card.task.actionable : (card.vm ? card.vm.actionable : false)
        open: menu.opened
        tooltip: card.task ? card.task.tooltip : ""
        onClicked: {
            if (card.task) { if (menu.opened) menu.close(); else menu.open() }
            else card.vm.tap()
        }
    }

    // The kit's popover above the card, inside the window; a click on the card is the card's own.
    PopoverPanel {
        id: menu
        objectName: "gitMenu"
        width: 320
        onClosed: if (card.vm) card.vm.open = false
        contentItem: Loader {
            sourceComponent: card.task ? taskMenu : checkoutMenu
        }
    }

    Component {
        id: taskMenu
        Column {
            spacing: 2
            Repeater {
                model: card.task ? card.task.rows : []
                Loader {
                    width: 308
                    property var data: modelData
                    sourceComponent: modelData.key === "divider" ? divider : taskRow
                }
            }
        }
    }
    Component {
        id: taskRow
        MenuRow {
            objectName: "menuRow"
            title: parent.data.title
            detail: parent.data.detail
            onSelect: card.task.choose(parent.data.key)
        }
    }
    Component {
        id: divider
        Item {
            width: 308
            height: 5
            Rectangle { y: 2; width: parent.width; height: 1; color: Theme.line }
        }
    }
    Component {
        id: checkoutMenu
        CheckoutMenu { menu: card.vm ? card.vm.menu : null; switcher: card.vm ? card.vm.switcher : null }
    }
}
