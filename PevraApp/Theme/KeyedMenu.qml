import QtQuick
import QtQuick.Controls

// A menu as wide as its widest item, so a long title keeps clear of its keys (the stock menu
// stays at its fixed width and lets them run together).
Menu {
    id: menu
    width: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item) widest = Math.max(widest, item.implicitWidth)
        }
        return Math.max(implicitWidth, widest + leftPadding + rightPadding)
    }
}
