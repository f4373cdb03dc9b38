import QtQuick
import Pevra.Theme
import Pevra.TaskStatus

// The status pieces for the task deck's slots: hand each to the deck's property of the same name
// (TaskDeck { stepsView: slots.stepsView; statusTray: slots.statusTray; ... }). Each slot's Loader
// gives what it has: `steps` and `live`, `pane` (the task pane's view model) or `chat`.
QtObject {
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
            runner: { const p = paneAbove(parent); return p ? p.run : null }
        }
    }
    property Component statusTray: Component {
        StatusTray {
            width: parent ? parent.width : 0
            readonly property var pane: parent ? parent.pane : null
            TaskStatus { id: bound; task: pane ? pane.task : null; composer: pane ? pane.composer : null }
            vm: bound.tray
            Binding { target: bound.tray; property: "doneWords"; value: pane ? pane.trayDone : "" }
        }
    }
    property Component shippingActions: Component {
        ShippingActions {
            readonly property var pane: parent ? parent.pane : null
            TaskStatus { id: shipped; task: pane ? pane.task : null }
            vm: shipped.shipping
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
