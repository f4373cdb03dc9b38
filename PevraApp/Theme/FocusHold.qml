import QtQuick
import QtQuick.Window

// Keeps the window's keys on `holder` while `holding`, as a modal layer over `guarded` must:
// whatever in `guarded` takes them meanwhile (a task's composer coming up beneath) is noted and
// gets them once the hold ends, as does what had them before. Items outside `guarded` (popups,
// the menus) keep what they take, and so do layers drawn over `holder` (a panel shown over this
// one): two holds never fight over the keys.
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
    // Whether `item` is drawn over `other`: where their parent chains meet, the higher z, then
    // the later child, is on top. An ancestor is drawn beneath what it holds.
    function drawnOver(item, other) {
        const chain = []
        for (let i = other; i; i = i.parent) chain.push(i)
        let branch = null
        for (let i = item; i; branch = i, i = i.parent) {
            const at = chain.indexOf(i)
            if (at < 0) continue
            if (!branch || at === 0) return false
            const theirs = chain[at - 1]
            if (branch.z !== theirs.z) return branch.z > theirs.z
            const kids = i.children
            for (let k = 0; k < kids.length; ++k) {
                if (kids[k] === branch) return false
                if (kids[k] === theirs) return true
            }
            return false
        }
        return false
    }
    function beneath(item) {
        if (!item || !hold.guarded || !within(item, hold.guarded)) return false
        return !hold.holder || !(within(item, hold.holder) || drawnOver(item, hold.holder))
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
