import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Pevra.Theme
import Pevra.Review
import Pevra.TaskScreen
import "window"
import "onboarding"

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

    Component.onCompleted: shell.keepFrame(window)

    // Only the menus' titles are made with the window; a menu's items are made each time it
    // opens, from the table as it is then (cheaper at launch, never stale).
    menuBar: MenuBar {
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

    // "sidebarPinned" is shared with the menu's Toggle Sidebar; the defaults' mirror says when it changes.
    property bool sidebarPinned: shell.defaults.read("sidebarPinned") !== false
    Connections {
        target: shell.defaults
        function onChanged(key) {
            if (key === "sidebarPinned") window.sidebarPinned = shell.defaults.read("sidebarPinned") !== false
        }
    }

    Item {
        id: content
        objectName: "content"
        anchors.fill: parent
        ContentView {
            id: contentView
            anchors.fill: parent
            pinned: window.sidebarPinned
            onPinToggled: shell.defaults.toggle("sidebarPinned")
            newProjectComponent: Component { NewProjectView {} }
            // A file shown while no task's screen is: the viewer in the panel, at its own size.
            fileViewerComponent: Component {
                FileViewer {
                    file: contentView.windowState.fileViewer
                    docked: false
                }
            }
            // The review sheet of the selected task; a new one for every presentation.
            changesComponent: Component {
                ChangesSheet {
                    vm: typeof appModel !== "undefined" ? Review.changesSheet(appModel.task) : null
                    onDismiss: appModel.showChanges = false
                }
            }
            // The project's git card at the foot of the sidebar.
            gitCardComponent: Component {
                GitCard {
                    vm: typeof appModel !== "undefined" && appModel.project ? Review.gitCard(appModel.project) : null
                    onReviewRequested: appModel.showChanges = true
                }
            }
        }
    }
    // The guided tour over the content, beneath the toasts; it may start when a project shows.
    CoachOverlay {
        anchors.fill: parent
        projectFolder: appModel ? appModel.selectedProjectID : ""
    }
    // The first-run flow, modal over the window while the model asks for it.
    Loader {
        objectName: "onboardingSheet"
        anchors.fill: parent
        active: appModel ? appModel.showOnboarding : false
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.28
                MouseArea { anchors.fill: parent; hoverEnabled: true }
            }
            OnboardingView { anchors.centerIn: parent; radius: 12 }
        }
    }
    ToastHost {
        anchors.fill: parent
    }
}
