import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The project file browser: header, search field, then the tree or the search results.
Rectangle {
    id: view
    property var browser            // a FileBrowserVM
    property string title: ""
    property bool pinned: true
    signal closeRequested()
    signal attachRequested(string path)
    readonly property real rowHeight: 26
    color: Theme.tree

    // A glyph button that says what it does on hover and to assistive tools.
    component TipButton: PressScaleButton {
        property string words
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: words
        Accessible.name: words
    }

    // Rename and Trash ask first, in the alerts below.
    function rowAction(name, path, folder) {
        if (name === "newFile") browser.newFile(path)
        else if (name === "newFolder") browser.newFolder(path)
        else if (name === "rename") browser.prompts.startRename(path)
        else if (name === "trash") browser.prompts.askTrash(path)
        else if (name === "reveal") browser.reveal(path)
        else if (name === "copyPath") browser.copyPath(path)
    }

    Component.onCompleted: if (browser) browser.appear()
    Component.onDestruction: if (browser) browser.disappear()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F && (event.modifiers & Qt.ControlModifier)) {
            search.forceActiveFocus()
            event.accepted = true
        }
    }

    Column {
        anchors.fill: parent
        Item { width: 1; height: view.pinned ? 0 : 46 }
        Item {
            objectName: "header"
            width: parent.width; height: 44
            Text {
                objectName: "title"
                anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
                text: view.pinned ? view.title : "Files"
                width: Math.max(0, parent.width - 14 - headerTools.width - 14 - 8)
                elide: Text.ElideRight
                font.pointSize: 12.5 * 0.75; font.weight: Font.Medium
                color: Theme.text2
            }
            Row {
                id: headerTools
                anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
                spacing: 8
                TipButton {
                    objectName: "refreshButton"
                    words: "Refresh"
                    contentItem: Symbol { name: "arrow.clockwise"; font.pointSize: 10.5 * 0.75; font.weight: Font.Medium; color: Theme.text3 }
                    onClicked: view.browser.refresh()
                }
                TipButton {
                    objectName: "hideButton"
                    words: "Hide files"
                    contentItem: Symbol { name: "sidebar.left"; font.pointSize: 11.5 * 0.75; font.weight: Font.Medium; color: Theme.text3 }
                    onClicked: view.closeRequested()
                }
            }
        }
        Rectangle {
            objectName: "searchField"
            x: 10; width: parent.width - 20; height: 28
            radius: 8
            color: Theme.panel
            border.width: 1
            border.color: search.activeFocus ? Qt.rgba(Theme.text3.r, Theme.text3.g, Theme.text3.b, 0.6) : Theme.hairline
            Row {
                anchors { fill: parent; leftMargin: 9; rightMargin: 9 }
                spacing: 6
                Symbol { name: "magnifyingglass"; font.pointSize: 10.5 * 0.75; color: Theme.text3; anchors.verticalCenter: parent.verticalCenter }
                TextInput {
                    id: search
                    objectName: "search"
                    width: parent.width - 40
                    anchors.verticalCenter: parent.verticalCenter
                    font.pointSize: 12.5 * 0.75
                    color: Theme.text
                    text: view.browser ? view.browser.query : ""
                    onTextEdited: view.browser.query = text
                    Text {
                        visible: !search.text.length
                        text: "Find a file"; color: Theme.text3; font: search.font
                    }
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Down) view.browser.moveSelection(1)
                        else if (event.key === Qt.Key_Up) view.browser.moveSelection(-1)
                        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) view.browser.openSelected()
                        else if (event.key === Qt.Key_Escape) { view.browser.query = ""; search.focus = false }
                        else return
                        event.accepted = true
                    }
                }
                TipButton {
                    objectName: "clearSearch"
                    visible: search.text.length > 0
                    anchors.verticalCenter: parent.verticalCenter
                    words: "Clear search"
                    contentItem: Symbol { name: "xmark.circle.fill"; font.pixelSize: 11; color: Theme.text3 }
                    onClicked: view.browser.query = ""
                }
            }
        }
        Item { width: 1; height: 8 }
        Item {
            width: parent.width
            height: parent.height - y
            Text {
                objectName: "noMatch"
                visible: view.browser && view.browser.query.length > 0 && view.browser.results.length === 0
                x: 18; y: 10
                text: "No files match."; font.pixelSize: 12; color: Theme.text3
            }
            ListView {
                objectName: "results"
                visible: view.browser && view.browser.query.length > 0
                anchors { fill: parent; leftMargin: 8; rightMargin: 8; bottomMargin: 12 }
                clip: true
                model: view.browser ? view.browser.results : []
                delegate: SearchRow {
                    width: ListView.view.width
                    path: modelData
                    root: view.browser.root
                    selected: index === view.browser.selected
                    icon: view.browser.icon(modelData, false)
                    onOpen: view.browser.openFile(modelData)
                    onAttach: view.attachRequested(modelData)
                    onReveal: view.browser.reveal(modelData)
                }
            }
            ListView {
                objectName: "tree"
                visible: view.browser && view.browser.query.length === 0
                anchors { fill: parent; leftMargin: 8; rightMargin: 8; bottomMargin: 12 }
                clip: true
                model: view.browser ? view.browser.tree : null
                // The row that holds the keyboard, by path: each change of the tree makes its
                // rows anew, and the new row of that path takes the keyboard back.
                property string focusPath: ""
                delegate: FileRowView {
                    width: ListView.view.width
                    height: view.rowHeight
                    onActiveFocusChanged: if (activeFocus) ListView.view.focusPath = model.path
                    Component.onCompleted: if (ListView.view.activeFocus && model.path === ListView.view.focusPath) forceActiveFocus()
                    onActivated: view.browser.activate(model.path)
                    onAttach: view.attachRequested(model.path)
                    onAction: (name) => view.rowAction(name, model.path, model.isFolder)
                }
                // Below the rows, down to the bottom: new entries go into the root from here, the
                // one way to start an empty folder.
                footer: Item {
                    objectName: "treeFooter"
                    width: ListView.view.width
                    height: Math.max(120, ListView.view.height - ListView.view.count * view.rowHeight)
                    TapHandler { acceptedButtons: Qt.RightButton; onTapped: rootMenu.popup() }
                    Menu {
                        id: rootMenu
                        MenuItem { text: "New File"; onTriggered: view.browser.newFile(view.browser.root) }
                        MenuItem { text: "New Folder"; onTriggered: view.browser.newFolder(view.browser.root) }
                    }
                }
            }
        }
    }

    // The naming alert: "Rename…", and a new entry's first name.
    Dialog {
        id: namingAlert
        objectName: "namingAlert"
        anchors.centerIn: Overlay.overlay
        modal: true
        title: view.browser ? view.browser.prompts.namingTitle : ""
        onOpened: { nameField.forceActiveFocus(); nameField.selectAll() }
        onRejected: if (view.browser) view.browser.prompts.cancelRename()
        Column {
            spacing: 10
            width: 360
            Label { width: parent.width; wrapMode: Text.WordWrap; text: view.browser ? view.browser.prompts.namingMessage : "" }
            TextField {
                id: nameField
                objectName: "newName"
                width: parent.width
                placeholderText: "Name"
                color: Theme.text
                placeholderTextColor: Theme.text3
                text: view.browser ? view.browser.prompts.newName : ""
                onTextEdited: view.browser.prompts.newName = text
                onAccepted: view.browser.prompts.confirmRename()
            }
        }
        footer: DialogButtonBox {
            Button { objectName: "renameButton"; text: "Rename"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole; onClicked: view.browser.prompts.confirmRename() }
            Button { objectName: "renameCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole; onClicked: view.browser.prompts.cancelRename() }
        }
    }
    // The Trash confirmation.
    Dialog {
        id: trashAlert
        objectName: "trashAlert"
        anchors.centerIn: Overlay.overlay
        modal: true
        title: view.browser ? view.browser.prompts.trashTitle : ""
        onRejected: if (view.browser) view.browser.prompts.cancelTrash()
        Label { width: 360; wrapMode: Text.WordWrap; text: view.browser ? view.browser.prompts.trashMessage : "" }
        footer: DialogButtonBox {
            Button { objectName: "trashButton"; text: "Move to Trash"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; onClicked: view.browser.prompts.confirmTrash() }
            Button { objectName: "trashCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole; onClicked: view.browser.prompts.cancelTrash() }
        }
    }
    // The alerts follow the browser: it opens them (a new entry's name, a row's menu) and they
    // close once it has what it asked for.
    Connections {
        target: view.browser ? view.browser.prompts : null
        function onNamingChanged() {
            if (view.browser.prompts.naming) namingAlert.open()
            else namingAlert.close()
        }
        function onTrashingChanged() {
            if (view.browser.prompts.trashing) trashAlert.open()
            else trashAlert.close()
        }
    }
}
