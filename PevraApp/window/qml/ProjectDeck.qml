import QtQuick
import Pevra.TaskScreen
import Pevra.Onboarding

// The selected project's task deck, made by address in its slot in the content area, so the
// task screen's types load with the first project shown rather than with every window. The slot
// (this item's parent) holds what the deck shows: the project, the task, the app model and the
// status slots' views.
TaskDeck {
    id: deckView
    readonly property Item slot: parent
    project: slot ? slot.project : null
    selected: slot ? slot.selected : null
    appModel: slot ? slot.app : null
    sidebarPinned: slot ? slot.sidebarPinned : true
    // The steps of each turn, the status tray, the shipping row, the activity panel and the
    // agent's cards.
    stepsView: slot ? slot.statusViews.stepsView : null
    statusTray: slot ? slot.statusViews.statusTray : null
    shippingActions: slot ? slot.statusViews.shippingActions : null
    details: slot ? slot.statusViews.details : null
    signInCard: slot ? slot.statusViews.signInCard : null
    updateCard: slot ? slot.statusViews.updateCard : null
    // Made inside each card's phone slot, which holds `task` and `run`.
    phoneColumn: Component {
        Loader {
            id: phoneLoader
            source: "qrc:/Pevra/Phone/PhoneColumn.qml"
            onLoaded: {
                item.runner = Qt.binding(() => parent ? parent.run : null)
                item.task = Qt.binding(() => parent ? parent.task : null)
                item.front = Qt.binding(() => parent ? parent.front : true)
            }
            // The tour's phone: the body the column draws, marked from
            // here so the phone's views need no part of the tour.
            CoachAnchor {
                parent: phoneLoader.item ? phoneLoader.item.phoneBody : phoneLoader
                visible: phoneLoader.item !== null
                anchors.fill: parent
                place: "phone"
                cornerRadius: phoneLoader.item ? phoneLoader.item.phoneBody.radius : 0
            }
        }
    }
}
