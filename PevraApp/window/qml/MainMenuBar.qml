import QtQuick
import QtQuick.Controls
import Pevra.Theme

// A main window's menu bar, from the shell's command table: only the menus' titles are made with
// it, and a menu's items each time it opens, from the table as it is then (cheaper at launch,
// never stale).
KeyedMenuBar {
    id: bar
    function rebuild() {
        const titles = shell.commands.menus.map(entry => entry.title)
        const current = []
        for (let i = 0; i < bar.count; ++i) current.push(bar.menuAt(i).title)
        if (JSON.stringify(titles) === JSON.stringify(current)) return
        while (bar.count > 0) bar.removeMenu(bar.menuAt(0))
        for (const title of titles) bar.addMenu(menuComponent.createObject(bar, { title: title }))
    }
    function fill(menu) {
        while (menu.count > 0) menu.removeItem(menu.itemAt(0))
        const entry = shell.commands.menus.find(m => m.title === menu.title)
        if (!entry) return
        let submenu = null
        for (const e of entry.items) {
            if (e.separator) {
                menu.addItem(separatorComponent.createObject(bar))
                continue
            }
            let target = menu
            if (e.submenu) {
                if (!submenu || submenu.title !== e.submenu) {
                    submenu = submenuComponent.createObject(menu, { title: e.submenu })
                    menu.addMenu(submenu)
                }
                target = submenu
            }
            target.addItem(itemComponent.createObject(bar, {
                text: e.title, enabled: e.enabled, commandId: e.id, shortcutText: e.shortcut }))
        }
    }
    Component.onCompleted: rebuild()
    property Connections follow: Connections {
        target: shell.commands
        function onChanged() { bar.rebuild() }
    }

    property Component menuComponent: Component {
        KeyedMenu {
            id: menu
            onAboutToShow: {
                shell.commands.refresh()
                bar.fill(menu)
            }
        }
    }
    property Component submenuComponent: Component { KeyedMenu {} }
    property Component separatorComponent: Component { MenuSeparator {} }
    property Component itemComponent: Component {
        KeyedMenuItem {
            property string commandId
            onTriggered: shell.commands.trigger(commandId)
        }
    }
}
