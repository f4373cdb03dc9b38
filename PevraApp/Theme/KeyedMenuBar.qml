import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The window's menu bar: one title per menu. A press on a title opens its menu under it and a
// press on the open menu's title closes it; while a menu is open, the pointer moving onto another
// title opens that one instead. However a menu closes (Escape, a click elsewhere, a command), no
// title stays marked and the next press on any title opens its menu.
Rectangle {
    id: bar
    property var menus: []
    readonly property int count: menus.length
    // The menu that is open, and the one a press has just closed (that press does not reopen it).
    property var openMenu: null
    property var justClosed: null

    implicitWidth: titles.implicitWidth
    implicitHeight: 26
    color: Theme.bg

    function menuAt(i) { return i >= 0 && i < menus.length ? menus[i] : null }
    function addMenu(menu) {
        menu.aboutToHide.connect(() => {
            if (bar.openMenu !== menu) return
            bar.openMenu = null
            bar.justClosed = menu
            Qt.callLater(() => { if (bar.justClosed === menu) bar.justClosed = null })
        })
        menus = menus.concat([menu])
    }
    function removeMenu(menu) {
        if (openMenu === menu) openMenu = null
        menus = menus.filter(m => m !== menu)
        menu.destroy()
    }
    function open(menu, title) {
        if (openMenu && openMenu !== menu) openMenu.dismiss()
        openMenu = menu
        menu.popup(title, 0, title.height)
    }

    Row {
        id: titles
        height: parent.height
        Repeater {
            model: bar.menus
            delegate: Rectangle {
                id: title
                required property var modelData
                required property int index
                objectName: "menuTitle"
                readonly property bool marked: bar.openMenu === modelData
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: label.implicitWidth + 12
                implicitHeight: 22
                width: implicitWidth
                height: implicitHeight
                radius: 5
                color: marked ? Theme.selected : (area.containsMouse ? Theme.fillHover : "transparent")
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: title.modelData.title
                    font.pixelSize: 13
                    color: Theme.text
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onPressed: {
                        if (bar.openMenu === title.modelData) title.modelData.dismiss()
                        else if (bar.justClosed !== title.modelData) bar.open(title.modelData, title)
                        bar.justClosed = null
                    }
                    onContainsMouseChanged: {
                        if (containsMouse && bar.openMenu && bar.openMenu !== title.modelData)
                            bar.open(title.modelData, title)
                    }
                }
            }
        }
    }
}
