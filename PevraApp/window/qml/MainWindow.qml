import QtQuick
import QtQuick.Window
import Pevra.Theme

// One main window. Its content arrives with the app's views; the toast host lies over it. The
// menu bar and the keyboard shortcuts come from the shell's command table. A plain window: the
// controls' module and its style load with the content, after the first frame.
Window {
    id: window
    objectName: "mainWindow"
    width: 1280
    height: 800
    minimumWidth: 1100
    minimumHeight: 680
    title: "Pevra"
    color: Theme.bg

    // The content and the toasts: the window below its menu bar (dialogs cover this, not the menus).
    readonly property Item body: bodyArea
    Item {
        id: bodyArea
        anchors.fill: parent
        anchors.topMargin: window.menuBar ? window.menuBar.height : 0
    }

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
    // lies in the window's body as if written here, beneath the toasts: the same focus.
    // It stays transparent while it is built: frames between the slices would show it half made
    // (a sheet's buttons without its page).
    signal contentMade()
    property bool contentReady: false
    onContentMade: {
        contentIncubator.object.opacity = 1
        makeMenuBar()
        shortcuts.make()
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
                contentIncubator = contentComponent.incubateObject(bodyArea, { z: -1, opacity: 0 }, Qt.Asynchronous)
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

    // The menu bar comes with the content, after the first frame (its file needs the controls'
    // module, which the first frame does not). It lies along the top, the body below it.
    property Item menuBar: null
    function makeMenuBar() {
        if (menuBar) return
        const component = Qt.createComponent("MainMenuBar.qml")
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return
        }
        menuBar = component.createObject(window.contentItem, { width: Qt.binding(() => window.width) })
    }

    // The shortcuts work whether or not a menu is open. Each key asks the table at the moment it
    // is pressed (the table reads the model then), so a command enabled since the menus were last
    // built acts, and a disabled command's keys do nothing.
    // The keys never change, so the shortcuts are made once: made again with every change of the
    // table, the new ones would not hear their keys. They come with the content: before it there
    // is nothing on screen for a command to act on.
    Instantiator {
        id: shortcuts
        model: []
        function make() {
            if (model.length > 0) return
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
        parent: bodyArea
        anchors.fill: parent
        pillTop: 52 + 8
    }
}
