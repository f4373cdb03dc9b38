import QtQuick

// Laid over a Flickable: a mouse wheel's notch moves it a few lines at once, as a desktop page
// scrolls (the Flickable alone turns each notch into a flick that glides on), and a trackpad's
// pixels move it as they come. It takes no button, so clicks reach what lies under it. `reveal`
// scrolls the least that brings an item of the content into view.
MouseArea {
    id: steps
    required property Flickable flickable
    /// Points one notch moves.
    property real step: 20 * Qt.styleHints.wheelScrollLines
    anchors.fill: flickable
    acceptedButtons: Qt.NoButton

    /// The ends contentY keeps between.
    readonly property real least: flickable.originY - flickable.topMargin
    readonly property real most: Math.max(least, flickable.originY + flickable.contentHeight + flickable.bottomMargin - flickable.height)

    function scrollTo(y) {
        flickable.cancelFlick()
        flickable.contentY = Math.max(least, Math.min(most, y))
    }

    onWheel: (wheel) => {
        const dy = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 120 * step
        // At an end (or sideways) the wheel goes on to what holds the page.
        if (dy === 0 || (dy > 0 && flickable.contentY <= least) || (dy < 0 && flickable.contentY >= most)) {
            wheel.accepted = false
            return
        }
        scrollTo(flickable.contentY - dy)
    }

    /// Scrolls the least that shows `item` (within the content) whole with `margin` points around
    /// it, its top first where it is taller than the view. The positioners between lay out first:
    /// what just showed has its place at once.
    function reveal(item, margin) {
        if (!item || !item.visible) return
        const m = margin === undefined ? 12 : margin
        const chain = []
        for (let p = item; p && p !== flickable.contentItem; p = p.parent) chain.push(p)
        for (const p of chain)
            if (typeof p.forceLayout === "function") p.forceLayout()
        const y = item.mapToItem(flickable.contentItem, 0, 0).y
        let to = flickable.contentY
        if (y + item.height + m > to + flickable.height) to = y + item.height + m - flickable.height
        if (y - m < to) to = y - m
        scrollTo(to)
    }
}
