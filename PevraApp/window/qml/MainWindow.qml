import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Pevra.Theme

// One main window. Its content arrives with the app's views; the toast host lies over it. The
// menu bar and the keyboard shortcuts come from the shell's command table.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1280
    height: 800
    minimumWidth: 1100
    minimumHeight: 680
    title: "Pevra"
    color: Theme.bg

    // The controls' palette follows the kit, so the menu bar, its menus and the stock controls
    // turn dark with the window (Quick Controls read the palette, not the kit's colours). The
    // highlight stays the platform's accent, which checked switches show.
    palette.window: Theme.bg
    palette.windowText: Theme.text
    palette.base: Theme.panel
    palette.alternateBase: Theme.raised
    palette.text: Theme.text
    palette.button: Theme.raised
    palette.buttonText: Theme.text
    palette.brightText: Theme.text
    palette.toolTipBase: Theme.raised
    palette.toolTipText: Theme.text
    palette.placeholderText: Theme.text3
    palette.light: Theme.raised
    palette.midlight: Theme.raised
    palette.mid: Theme.line
    palette.dark: Theme.line
    palette.shadow: Theme.line

    // The content is made after the first frame (its types load off the way, then it is built in
    // slices between frames), so the window shows at once in its colour and with its menus. It
    // lies in the window's content item as if written here, beneath the toasts: the same focus.
    // It stays transparent while it is built: frames between the slices would show it half made
    // (a sheet's buttons without its page).
    signal contentMade()
    property bool contentReady: false
    onContentMade: {
        contentIncubator.object.opacity = 1
        makeMenuBar()
        contentReady = true
    }
    property Component contentComponent: null
    property var contentIncubator: null
    // A quit before the content's types are loaded ends their loading with an error that is no fault.
    property bool quitting: false
    Connections {
        target: Qt.application
        function onAboutToQuit() { window.quitting = true }
    }
    // The content's types load once the first frame is drawn: on a small machine their loading
    // would take the cores the window's first frame needs.
    Component.onCompleted: {
        shell.keepFrame(window)
        if (shell.firstFrameDone) {
            makeContent()
        } else {
            waitingForFrame = true
            shell.firstFrameDoneChanged.connect(makeContent)
        }
    }
    property bool waitingForFrame: false
    function makeContent() {
        if (waitingForFrame) {
            waitingForFrame = false
            shell.firstFrameDoneChanged.disconnect(makeContent)
        }
        if (contentComponent) return
        contentComponent = Qt.createComponent("MainContent.qml", Component.Asynchronous)
        const make = () => {
            if (contentComponent.status === Component.Ready) {
                contentIncubator = contentComponent.incubateObject(window.contentItem, { z: -1, opacity: 0 }, Qt.Asynchronous)
                if (!contentIncubator) return  // the engine is going: a quit before the content
                if (contentIncubator.status === Component.Ready) window.contentMade()
                else contentIncubator.onStatusChanged = status => { if (status === Component.Ready) window.contentMade() }
            }
            else if (contentComponent.status === Component.Error && !window.quitting)
                console.warn(contentComponent.errorString())
        }
        if (contentComponent.status === Component.Loading) contentComponent.statusChanged.connect(make)
        else make()
    }

    // The menu bar comes with the content, after the first frame: only the menus' titles are made
    // then, and a menu's items each time it opens, from the table as it is then (cheaper at
    // launch, never stale).
    property var bar: null
    function makeMenuBar() {
        if (bar) return
        bar = menuBarComponent.createObject(window)
        menuBar = bar
    }
    property Component menuBarComponent: Component { KeyedMenuBar {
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
    } }

    property Component menuComponent: Component {
        KeyedMenu {
            id: menu
            onAboutToShow: {
                shell.commands.refresh()
                window.bar.fill(menu)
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

    // The shortcuts work whether or not a menu is open. Each key asks the table at the moment it
    // is pressed (the table reads the model then), so a command enabled since the menus were last
    // built acts, and a disabled command's keys do nothing.
    // The keys never change, so the shortcuts are made once: made again with every change of the
    // table, the new ones would not hear their keys.
    Instantiator {
        id: shortcuts
        model: []
        Component.onCompleted: {
            const list = []
            for (const entry of shell.commands.menus)
                for (const e of entry.items)
                    if (e.shortcut) list.push({ id: e.id, shortcut: e.shortcut })
            model = list
        }
        delegate: Shortcut {
            required property var modelData
            sequence: modelData.shortcut
            context: Qt.WindowShortcut
            onActivated: shell.commands.trigger(modelData.id)
        }
    }

    // Toasts rest under the screens' 52-point header band, so a toast never covers the buttons
    // of a header (an editor's, after its "Saved").
    ToastHost {
        objectName: "toastHost"
        anchors.fill: parent
        pillTop: 52 + 8
    }
}
