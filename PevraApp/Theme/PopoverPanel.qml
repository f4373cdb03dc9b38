import QtQuick
import QtQuick.Templates as T
import Pevra.Theme

// The kit's popover: a raised panel hung on the item it is declared in (its opener), on the
// side `edge` asks for where there is room, else on the other, and always inside the window. As
// tall as its content but never taller than the window (a list inside scrolls then). Escape and
// a press outside the opener close it; the opener's own click is left to the opener, so a click
// on it closes an open panel instead of opening it again.
T.Popup {
    id: popup
    /// The side of the opener it hangs on while there is room: Qt.TopEdge (above) or Qt.BottomEdge.
    property int edge: Qt.TopEdge
    /// Its right edge in line with the opener's, else its left edge.
    property bool alignRight: false
    property real gap: 6
    /// The least room kept between the panel and the window's edges.
    property real margin: 8
    readonly property Item frame: T.Overlay.overlay

    // The opener's place in the window: read as the panel opens and as the window changes size,
    // never from the panel's own placement, so placing it feeds nothing back.
    property point origin: Qt.point(0, 0)
    function place() {
        if (parent && frame) origin = parent.mapToItem(frame, 0, 0)
    }
    onAboutToShow: place()
    Connections {
        target: popup.frame
        function onWidthChanged() { if (popup.visible) popup.place() }
        function onHeightChanged() { if (popup.visible) popup.place() }
    }

    readonly property real frameWidth: frame ? frame.width : 0
    readonly property real frameHeight: frame ? frame.height : 0
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    width: Math.min(implicitWidth, Math.max(0, frameWidth - 2 * margin))
    height: Math.min(implicitHeight, Math.max(0, frameHeight - 2 * margin))
    x: {
        const openerWidth = parent ? parent.width : 0
        const want = alignRight ? origin.x + openerWidth - width : origin.x
        return Math.max(margin, Math.min(want, frameWidth - margin - width)) - origin.x
    }
    y: {
        const openerHeight = parent ? parent.height : 0
        const above = origin.y - gap - height
        const below = origin.y + openerHeight + gap
        const aboveFits = above >= margin
        const belowFits = below + height <= frameHeight - margin
        const want = edge === Qt.TopEdge ? (aboveFits || !belowFits ? above : below)
                                         : (belowFits || !aboveFits ? below : above)
        return Math.max(margin, Math.min(want, frameHeight - margin - height)) - origin.y
    }

    padding: 6
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent

    background: Item {
        implicitWidth: 40
        implicitHeight: 20
        SoftShadow { anchors.fill: parent; cornerRadius: 10; blur: 16; offsetY: 4; strength: Theme.dark ? 0.3 : 0.12 }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Theme.raised
            border.width: 1
            border.color: Theme.hairline
        }
        // Escape closes it even where the keyboard went elsewhere meanwhile (a view beneath that
        // takes the focus back), which the popup's own key handling alone would miss.
        Shortcut {
            sequences: [StandardKey.Cancel]
            enabled: popup.opened
            onActivated: popup.close()
            onActivatedAmbiguously: popup.close()
        }
    }
}
