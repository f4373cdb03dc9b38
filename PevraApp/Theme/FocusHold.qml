import QtQuick
import QtQuick.Window

// Keeps the window's keys on `holder` while `holding`, as a modal layer over `guarded` must:
// whatever in `guarded` takes them meanwhile (a task's composer coming up beneath) is noted and
// gets them once the hold ends, as does what had them before. Items outside `guarded` (popups,
// the menus) keep what they take.
Item {
    id: hold
    property Item holder: null
    property Item guarded: null
    property bool holding: false
    property Item keptFocus: null

    function within(item, ancestor) {
        for (let i = item; i; i = i.parent)
            if (i === ancestor) return true
        return false
    }
    function beneath(item) {
        return item && hold.guarded && within(item, hold.guarded) && !(hold.holder && within(item, hold.holder))
    }
    onHoldingChanged: {
        if (holding) {
            if (holder && !within(Window.activeFocusItem, holder)) holder.forceActiveFocus()
            return
        }
        const kept = keptFocus
        keptFocus = null
        if (kept && kept.visible) kept.forceActiveFocus()
    }
    Connections {
        target: hold.Window.window
        function onActiveFocusItemChanged() {
            const focused = hold.Window.window.activeFocusItem
            if (!hold.beneath(focused)) return
            // Noted even without a hold: the place to go back to once one ends.
            hold.keptFocus = focused
            if (hold.holding && hold.holder) hold.holder.forceActiveFocus()
        }
    }
}
