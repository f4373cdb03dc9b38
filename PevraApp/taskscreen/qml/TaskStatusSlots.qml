import QtQuick
import Pevra.Theme
import Pevra.TaskStatus
import Pevra.Review

// The status pieces for the task deck's slots: hand each to the deck's property of the same name
// (TaskDeck { stepsView: slots.stepsView; statusTray: slots.statusTray; ... }). Each slot's Loader
// gives what it has: `steps` and `live`, `pane` (the task pane's view model) or `chat`.
QtObject {
    id: slots
    // The project home's rebuild button for the tray's rebuild kind; its Loader holds `runner`.
    property Component rebuildButton: null
    // The run of a card, found from a steps group up to the conversation that knows its pane.
    function paneAbove(item) {
        for (let p = item; p; p = p.parent)
            if (p.pane !== undefined && p.pane) return p.pane
        return null
    }

    property Component stepsView: Component {
        StepsView {
            width: parent ? parent.width : 0
            steps: parent ? parent.steps : []
            live: parent ? parent.live : false
            runner: { const p = paneAbove(parent); return p && p.run ? p.run : null }
        }
    }
    function cardAbove(item) {
        for (let p = item; p; p = p.parent)
            if (p.composerFrame !== undefined) return p
        return null
    }

    // The tray also keeps the card's pick flights: their chips fly over the whole card.
    property Component statusTray: Component {
        StatusTray {
            id: trayView
            width: parent ? parent.width : 0
            readonly property var pane: parent ? parent.pane : null
            readonly property Item card: cardAbove(parent)
            TaskStatus {
                id: bound
                task: trayView.pane ? trayView.pane.task : null
                composer: trayView.pane ? trayView.pane.composer : null
                composerFrame: trayView.card ? trayView.card.composerFrame : Qt.rect(0, 0, 0, 0)
                reduceMotion: Motion.reduceMotion
            }
            vm: bound.tray
            runner: pane ? pane.run : null
            rebuildButton: slots.rebuildButton
            Binding { target: bound.tray; property: "doneWords"; value: trayView.pane ? trayView.pane.tray.trayDone : "" }
            PickFlightChips {
                parent: trayView.card
                anchors.fill: parent
                z: 100
                flights: bound.flights
            }
        }
    }
    property Component shippingActions: Component {
        ShippingActions {
            id: actions
            readonly property var pane: parent ? parent.pane : null
            TaskStatus { id: shipped; task: actions.pane ? actions.pane.task : null }
            vm: shipped.shipping
            prChip: Component {
                PRChip {
                    objectName: "prChip"
                    pr: actions.vm.prChip
                    onOpenRequested: url => Review.openLink(url)
                }
            }
        }
    }
    property Component details: Component {
        ActivityPanel {
            width: parent ? parent.width : 0
            readonly property var pane: parent ? parent.pane : null
            TaskStatus { id: detailed; task: pane ? pane.task : null }
            vm: detailed.shipping
        }
    }
    property Component signInCard: Component {
        SignInCard {
            width: parent ? parent.width : 0
            chat: parent ? parent.chat : null
            signIn: SharedSignIn
        }
    }
    property Component updateCard: Component {
        UpdateCard {
            width: parent ? parent.width : 0
            chat: parent ? parent.chat : null
        }
    }
}
