import QtQuick
import Pevra.Theme

// The app's modal panel over the view it fills: a dimmed backdrop and the panel centred above
// it. A click on the backdrop, Escape, `Modal.dismiss()` from the content and the app-wide
// dismiss request all close through `close()`, which the panel's hold-open mark may refuse.
// Setting `isPresented` to false from outside closes without asking.
Item {
    id: root
    property alias isPresented: modal.isPresented
    property Component panel
    readonly property ModalState modalState: modal
    readonly property Item panelItem: loader.item
    readonly property real shown: isPresented ? 1 : 0

    function close() { return modal.close() }
    /// The least room kept around the panel when the view is smaller than the panel.
    property real margin: 16

    ModalState { id: modal }
    visible: isPresented || backdrop.opacity > 0
    anchors.fill: parent
    z: 1000

    Rectangle {
        id: backdrop
        objectName: "backdrop"
        anchors.fill: parent
        // Over another panel the window is dimmed already: this backdrop only takes the clicks.
        color: modal.stacked ? "transparent" : "black"
        opacity: root.shown * 0.28
        Behavior on opacity {
            enabled: !Motion.instant
            NumberAnimation { duration: Motion.softDuration; easing: Motion.softEasing }
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.isPresented
            onClicked: modal.close()
        }
    }

    // A focus scope: holding the keyboard while it shows, the panel hands it on to the field its
    // content chose (a sheet's first field) instead of taking it from that field.
    FocusScope {
        id: card
        objectName: "panel"
        // Found by Modal.dismiss() from anything inside the panel.
        property var modalState: modal
        anchors.centerIn: parent
        // At its own size, but never past the view it covers (the window at its smallest): a
        // bigger panel is fitted in, so its header and its buttons stay on screen.
        width: loader.item ? Math.min(loader.item.implicitWidth, Math.max(0, root.width - 2 * root.margin)) : 0
        height: loader.item ? Math.min(loader.item.implicitHeight, Math.max(0, root.height - 2 * root.margin)) : 0
        opacity: root.shown
        transform: Translate { y: (1 - card.opacity) * 8 }
        Behavior on opacity {
            enabled: !Motion.instant
            NumberAnimation { duration: Motion.softDuration; easing: Motion.softEasing }
        }
        Keys.onEscapePressed: modal.close()

        SoftShadow { anchors.fill: parent; cornerRadius: 16; blur: 30; offsetY: 12; strength: 0.1 }
        SoftShadow { anchors.fill: parent; cornerRadius: 16; blur: 4; offsetY: 1; strength: 0.08 }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Theme.panel
        }
        // Swallows clicks on the panel so they never reach the backdrop.
        MouseArea { anchors.fill: parent }
        Loader {
            id: loader
            anchors.fill: parent
            active: root.isPresented || card.opacity > 0
            sourceComponent: root.panel
        }
    }

    // The keys stay in the panel while it shows, whatever beneath asks for them (a composer that
    // comes up as a task is made), and go back once it closes: to what asked last, else to what
    // had them before.
    FocusHold {
        holder: card
        guarded: root.parent
        holding: modal.isPresented
    }
}
