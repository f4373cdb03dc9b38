import QtQuick
import Pevra.Theme
import Pevra.TaskScreen

// The task pane: one live card per recently shown task of the project (at most four), only the
// selected one visible. Cards never move, so a task shown again comes back as it was; keyboard
// focus never stays in a hidden card.
Item {
    id: deck
    property var project: null
    property var selected: null
    property var appModel: null
    // Unpinned, the sidebar's pill floats over the screen's top left: the file tree keeps clear.
    property bool sidebarPinned: true
    // Slots other screens fill; each is handed to every card.
    property Component phoneColumn: null
    property Component fileTree: null
    property Component fileViewer: null
    property Component stepsView: null
    property Component statusTray: null
    property Component shippingActions: null
    property Component details: null
    property Component signInCard: null
    property Component updateCard: null

    implicitWidth: 800
    implicitHeight: 600

    readonly property TaskDeckModel cards: TaskDeckModel {
        appModel: deck.appModel
        project: deck.project
        selected: deck.selected
        onSelectedChanged: deck.dropHiddenFocus()
    }

    function insideHiddenCard(item) {
        for (let i = 0; i < cardRepeater.count; ++i) {
            const card = cardRepeater.itemAt(i)
            if (!card || card.visible) continue
            for (let p = item; p; p = p.parent)
                if (p === card) return true
        }
        return false
    }
    function dropHiddenFocus() {
        const w = deck.Window.window
        if (w && w.activeFocusItem && deck.insideHiddenCard(w.activeFocusItem)) sink.forceActiveFocus()
    }

    Item { id: sink; objectName: "focusSink"; activeFocusOnTab: false }

    Repeater {
        id: cardRepeater
        model: deck.cards
        TaskView {
            objectName: "card" + index
            width: deck.width
            height: deck.height
            visible: model.front
            pane: model.pane
            appModel: deck.appModel
            sidebarPinned: deck.sidebarPinned
            phoneColumn: deck.phoneColumn
            fileTree: deck.fileTree
            fileViewer: deck.fileViewer
            stepsView: deck.stepsView
            statusTray: deck.statusTray
            shippingActions: deck.shippingActions
            details: deck.details
            signInCard: deck.signInCard
            updateCard: deck.updateCard
            onVisibleChanged: if (!visible) Qt.callLater(deck.dropHiddenFocus)
        }
    }
}
