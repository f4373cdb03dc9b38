import QtQuick
import QtQuick.Controls
import Pevra.Theme

// A menu as wide as its widest item, so a long title keeps clear of its keys (the stock menu
// stays at its fixed width and lets them run together), in the kit's colours.
Menu {
    id: menu
    // A popup takes the application's palette, not its window's: the stock one drew white on
    // the dark look.
    palette.window: Theme.popupNS
    palette.base: Theme.popupNS
    palette.light: Theme.popupSelectedNS
    palette.midlight: Theme.popupSelectedNS
    palette.highlight: Theme.popupSelectedNS
    palette.mid: Theme.line
    palette.dark: Theme.line
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.highlightedText: Theme.text
    width: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item) widest = Math.max(widest, item.implicitWidth)
        }
        return Math.max(implicitWidth, widest + leftPadding + rightPadding)
    }
}
