import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window
import Pevra.Onboarding
import Pevra.Settings

// The project window's left column: the switcher header, the checkout row, the tasks grouped
// by what they need from the person, New task, and the footer. It shows `panel`'s words and
// reports clicks; the owner makes the calls into the store.
Item {
    id: sidebar
    objectName: "sidebar"
    property ProjectPanel panel: null
    property bool hasProject: panel !== null && panel.project !== null
    property string projectTitle: "Pevra"
    /// The current project's app icon (the "projecticon" provider's URL); empty: its tile.
    property string projectIcon: ""
    property int projectCount: 0
    property bool pinned: true
    property string checkoutBranch: "main"
    property string checkoutLine: panel ? panel.checkoutLine : "run the app on your checkout"
    property bool checkoutRunning: panel !== null && panel.checkoutRunning
    property string selectedTask: ""
    property string baseTask: ""
    /// The switcher popover's rows: [{folder, title, detail, current, icon}].
    property var switcherRows: []
    /// The git card at the foot of the column, plugged in by its owner (the review); none: no card.
    property Component gitCard: null
    /// The task rows' context menu and rename in place; none: the rows offer no menu.
    property TaskRowMenu rowMenu: null
    signal switcherClicked()
    signal pinClicked()
    signal gearClicked()
    signal taskClicked(string id)
    signal checkoutClicked()
    signal newTaskClicked()
    signal setUpGitClicked()
    signal projectChosen(string folder)
    /// The footer's simulators menu: shut the idle ones down now.
    signal shutDownIdleClicked()

    // Where the rename field's cursor and selection were ([anchor, cursor]): a row made anew puts
    // them back, so a select-all just before the list changed still replaces the name.
    property var renameCaret: null
    function keepRenameCaret(field) {
        const anchor = field.selectionStart === field.cursorPosition ? field.selectionEnd : field.selectionStart
        renameCaret = [anchor, field.cursorPosition]
    }
    /// Gives a row's rename field the keyboard once it shows (in the sidebar on screen only):
    /// the whole title chosen at first, in a row made anew the caret and selection it had.
    function focusRenameField(field, selectAll) {
        const take = () => {
            if (!field || !field.visible) return false
            field.forceActiveFocus()
            if (selectAll) field.selectAll()
            else if (renameCaret && renameCaret[0] <= field.length && renameCaret[1] <= field.length)
                field.select(renameCaret[0], renameCaret[1])
            else field.cursorPosition = field.length
            return true
        }
        // A row made anew takes the keyboard in the same turn: a key that comes before a later
        // one would find no field and be lost. The menu that asked for a rename closes first.
        if (selectAll || !take()) Qt.callLater(take)
    }
    // Leaving the field keeps the name typed, unless the keyboard went to the same row's field
    // made anew (the row moved to another group).
    function renameFieldLeft() {
        Qt.callLater(() => {
            const now = sidebar.Window.activeFocusItem
            if (rowMenu && rowMenu.renaming !== "" && !(now && now.objectName === "renameField")) rowMenu.commitRename()
        })
    }
    /// The task row's context menu where the row was clicked (`at`, in `row`'s coordinates).
    function openRowMenu(id, row, at) {
        if (!rowMenu) return
        const entries = rowMenu.entries(id)
        if (entries.length !== 4) return
        taskMenu.taskId = id
        taskMenu.entries = entries
        // Held by the sidebar, not the row: a row is made anew whenever the list changes, and a
        // menu held by the row would go with it.
        const p = row.mapToItem(sidebar, at.x, at.y)
        taskMenu.popup(sidebar, p.x, p.y)
    }

    implicitWidth: 250

    Column {
        id: head
        width: parent.width
        Item { width: 1; height: 40 }
        Row {
            objectName: "sidebarHeader"
            x: 10
            width: parent.width - 20
            height: 30
            spacing: 4
            PressScaleButton {
                id: switcherButton
                objectName: "switcher"
                width: parent.width - pin.width - (gear.visible ? gear.width + 4 : 0) - 4
                onClicked: {
                    if (switcherPopup.opened) switcherPopup.close()
                    else switcherPopup.open()
                    sidebar.switcherClicked()
                }
                contentItem: Row {
                    spacing: 8
                    leftPadding: 6
                    ProjectIcon {
                        id: switcherIcon
                        objectName: "switcherIcon"
                        visible: sidebar.hasProject
                        anchors.verticalCenter: parent.verticalCenter
                        size: 20
                        source: sidebar.projectIcon
                    }
                    Text {
                        objectName: "switcherTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        // A long name ends in "…" before the chevron and the buttons beside it.
                        width: Math.max(0, Math.min(implicitWidth, switcherButton.width - 6 - 8
                                                    - (switcherIcon.visible ? switcherIcon.width + 8 : 0)
                                                    - (switcherChevron.visible ? switcherChevron.width + 8 : 0)))
                        text: sidebar.hasProject ? sidebar.projectTitle : "Pevra"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                    Symbol {
                        id: switcherChevron
                        visible: sidebar.projectCount >= 2
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.up.chevron.down"
                        font.pixelSize: 9
                        color: Theme.text3
                    }
                }
            }
            PressScaleButton {
                id: pin
                objectName: "pinButton"
                width: 28
                height: 28
                ToolTip.text: sidebar.pinned ? "Hide the sidebar; it slides in when you hover the left edge" : "Keep the sidebar open"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Accessible.name: sidebar.pinned ? "Hide the sidebar" : "Keep the sidebar open"
                onClicked: sidebar.pinClicked()
                contentItem: Symbol { objectName: "pinGlyph"; name: sidebar.pinned ? "sidebar.left" : "pin"; font.pixelSize: 12; color: Theme.text3 }
            }
            PressScaleButton {
                id: gear
                objectName: "gearButton"
                visible: sidebar.hasProject
                width: 28
                height: 28
                ToolTip.text: "Project settings"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Accessible.name: "Project settings"
                onClicked: sidebar.gearClicked()
                contentItem: Symbol { name: "gearshape"; font.pointSize: 12.5 * 0.75; color: Theme.text3 }
            }
        }
        Item { width: 1; height: 10 }
        Text {
            visible: !sidebar.hasProject
            x: 16
            text: "Open a project to start."
            font.pixelSize: 12
            color: Theme.text3
        }
    }

    Flickable {
        id: list
        visible: sidebar.hasProject
        anchors.top: head.bottom
        anchors.bottom: newTask.top
        width: parent.width
        contentHeight: tasks.height
        clip: true
        Column {
            id: tasks
            x: 10
            width: list.width - 20
            spacing: 2
            PressScaleButton {
                objectName: "checkoutRow"
                width: parent.width
                onClicked: sidebar.checkoutClicked()
                CoachAnchor { anchors.fill: parent; place: "main" }
                contentItem: Rectangle {
                    implicitHeight: 44
                    radius: 6
                    color: sidebar.selectedTask !== "" && sidebar.selectedTask === sidebar.baseTask ? Theme.selected : "transparent"
                    Row {
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 9
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            name: "play.fill"
                            font.pixelSize: 9
                            color: sidebar.checkoutRunning ? Theme.working : Theme.text3
                        }
                        Column {
                            spacing: 1
                            Text {
                                text: sidebar.checkoutBranch === "HEAD" ? "checkout" : sidebar.checkoutBranch
                                font.family: Theme.mono.family
                                font.pixelSize: 13
                                color: sidebar.selectedTask !== "" && sidebar.selectedTask === sidebar.baseTask ? Theme.text : Theme.text2
                            }
                            Text {
                                objectName: "checkoutLine"
                                text: sidebar.checkoutLine
                                font.pointSize: 11.5 * 0.75
                                color: Theme.text3
                            }
                        }
                    }
                }
            }
            // A slot for each group, there whether the group has rows or not: a group that comes and
            // goes while the window is built in slices would tear down its rows half made.
            Repeater {
                model: sidebar.panel ? sidebar.panel.groupTitles : []
                Column {
                    id: group
                    required property string modelData
                    readonly property var rows: {
                        const all = sidebar.panel ? sidebar.panel.groups : []
                        for (const g of all)
                            if (g.title === modelData) return g.rows
                        return []
                    }
                    visible: rows.length > 0
                    width: tasks.width
                    Text {
                        objectName: "groupTitle"
                        leftPadding: 8
                        topPadding: 12
                        bottomPadding: 4
                        text: group.modelData.toUpperCase()
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        font.letterSpacing: 0.6
                        color: Theme.text3
                    }
                    Repeater {
                        model: group.rows
                        StaggerAppear {
                            id: rowHolder
                            required property var modelData
                            readonly property bool renaming: sidebar.rowMenu !== null && sidebar.rowMenu.renaming === modelData.id
                            // The field takes the keyboard once it shows, in the sidebar on screen; a
                            // row made anew while the name is typed (the list changed) takes it back.
                            // (A row being made sees its renaming change too, before it is complete:
                            // that is not a rename begun, and selecting all would let the next key
                            // replace what was typed.)
                            property bool complete: false
                            onRenamingChanged: if (renaming && complete) {
                                sidebar.renameCaret = null
                                sidebar.focusRenameField(renameField, true)
                            }
                            Component.onCompleted: {
                                complete = true
                                if (renaming) sidebar.focusRenameField(renameField, false)
                            }
                            group: "sidebar"
                            rowId: modelData.id
                            index: modelData.stagger
                            width: tasks.width
                            height: 46
                            PressScaleButton {
                                objectName: "taskRow_" + rowHolder.modelData.title
                                width: rowHolder.width
                                onClicked: sidebar.taskClicked(rowHolder.modelData.id)
                                contentItem: Rectangle {
                                    implicitHeight: 44
                                    radius: 6
                                    color: sidebar.selectedTask === rowHolder.modelData.id ? Theme.selected : "transparent"
                                    TapHandler {
                                        id: rightClick
                                        acceptedButtons: Qt.RightButton
                                        onTapped: sidebar.openRowMenu(rowHolder.modelData.id, parent, rightClick.point.position)
                                    }
                                    StatusDotView {
                                        x: 8
                                        anchors.verticalCenter: parent.verticalCenter
                                        status: rowHolder.modelData.status
                                    }
                                    Column {
                                        x: 26
                                        // A gap before the counts, so a title that just fits does not run into them.
                                        width: parent.width - 34 - (diff.width > 0 ? diff.width + 8 : 0)
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 1
                                        Text {
                                            visible: !rowHolder.renaming
                                            width: parent.width
                                            text: rowHolder.modelData.title
                                            font.pixelSize: 13
                                            color: sidebar.selectedTask === rowHolder.modelData.id ? Theme.text : Theme.text2
                                            elide: Text.ElideRight
                                        }
                                        // Rename in place: Return or leaving the field keeps the
                                        // name, Escape puts the title back.
                                        TextField {
                                            id: renameField
                                            objectName: "renameField"
                                            visible: rowHolder.renaming
                                            width: parent.width
                                            padding: 0
                                            leftPadding: 2
                                            placeholderText: "Name"
                                            placeholderTextColor: Theme.text3
                                            text: sidebar.rowMenu ? sidebar.rowMenu.renameText : ""
                                            onTextEdited: sidebar.rowMenu.renameText = text
                                            font.pixelSize: 13
                                            color: Theme.text
                                            background: Rectangle { color: Theme.panel; radius: 3; border.color: Theme.hairline }
                                            onAccepted: sidebar.rowMenu.commitRename()
                                            Keys.onEscapePressed: sidebar.rowMenu.cancelRename()
                                            onActiveFocusChanged: if (!activeFocus && rowHolder.renaming) sidebar.renameFieldLeft()
                                            onCursorPositionChanged: if (activeFocus) sidebar.keepRenameCaret(renameField)
                                            onSelectionStartChanged: if (activeFocus) sidebar.keepRenameCaret(renameField)
                                            onSelectionEndChanged: if (activeFocus) sidebar.keepRenameCaret(renameField)
                                            // A row made in a group that was empty shows only once
                                            // its group does, later in the same turn.
                                            onVisibleChanged: if (visible && rowHolder.complete && rowHolder.renaming && !activeFocus)
                                                                  sidebar.focusRenameField(renameField, false)
                                        }
                                        Text {
                                            objectName: "rowSubtitle"
                                            width: parent.width
                                            text: rowHolder.modelData.subtitle
                                            font.pointSize: 11.5 * 0.75
                                            color: Theme.text3
                                            elide: Text.ElideRight
                                        }
                                    }
                                    Row {
                                        id: diff
                                        objectName: "diffCount"
                                        anchors.right: parent.right
                                        anchors.rightMargin: 8
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 4
                                        Text { text: rowHolder.modelData.added; visible: text !== ""; color: Theme.add; opacity: 0.85; font.family: Theme.mono.family; font.pointSize: 10.5 * 0.75 }
                                        Text { text: rowHolder.modelData.removed; visible: text !== ""; color: Theme.del; opacity: 0.85; font.family: Theme.mono.family; font.pointSize: 10.5 * 0.75 }
                                        HoverHandler { id: diffHover }
                                        ToolTip.visible: diffHover.hovered && diff.width > 0
                                        ToolTip.delay: 600
                                        ToolTip.text: rowHolder.modelData.diffHelp
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Text {
                visible: sidebar.panel !== null && (sidebar.panel.groups.length === 0)
                width: tasks.width
                leftPadding: 18
                rightPadding: 18
                topPadding: 8
                wrapMode: Text.Wrap
                text: sidebar.panel ? sidebar.panel.emptyNote : ""
                font.pixelSize: 12
                color: Theme.text3
            }
            // A plain folder: the way to give tasks branches of their own.
            Item {
                visible: sidebar.panel !== null && sidebar.panel.offersGitSetUp
                width: tasks.width
                height: setUpGit.height + 6
                GitButton {
                    id: setUpGit
                    objectName: "setUpGitForTasks"
                    x: 4
                    y: 6
                    width: Math.min(implicitWidth, parent.width - 8)
                    padH: 10
                    padV: 5
                    fontSize: 12
                    enabled: sidebar.panel !== null && !sidebar.panel.settingUpGit
                    opacity: enabled ? 1 : 0.6
                    symbol: "arrow.triangle.branch"
                    text: sidebar.panel ? sidebar.panel.gitSetUpLabel : ""
                    Accessible.name: sidebar.panel ? sidebar.panel.gitSetUpLabel : ""
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: sidebar.panel ? sidebar.panel.gitSetUpHelp : ""
                    onClicked: sidebar.setUpGitClicked()
                }
            }
        }
    }

    SoftButton {
        id: newTask
        objectName: "newTaskButton"
        visible: sidebar.hasProject
        anchors.bottom: gitCardSlot.top
        x: 10
        width: parent.width - 20
        text: "New task"
        symbol: "plus"
        full: true
        onClicked: sidebar.newTaskClicked()
        // The key shown only: the menu's New Task command owns it.
        Text {
            objectName: "newTaskKeys"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: Platform.shortcut("Ctrl+N")
            font.pointSize: 11.5 * 0.75
            color: Theme.text3
        }
        CoachAnchor { anchors.fill: parent; place: "newTask" }
    }

    Item {
        id: gitCardSlot
        objectName: "gitCardSlot"
        anchors.bottom: footer.top
        x: 10
        width: parent.width - 20
        height: gitCardLoader.item ? gitCardLoader.item.height + 10 : 0
        Loader {
            id: gitCardLoader
            y: 10
            width: parent.width
            active: sidebar.hasProject && sidebar.gitCard !== null
            sourceComponent: sidebar.gitCard
        }
        CoachAnchor {
            visible: gitCardLoader.item !== null
            x: gitCardLoader.x
            y: gitCardLoader.y
            width: gitCardLoader.width
            height: gitCardLoader.item ? gitCardLoader.item.height : 0
            place: "git"
        }
    }

    Column {
        id: footer
        visible: sidebar.hasProject
        anchors.bottom: parent.bottom
        width: parent.width
        padding: 16
        topPadding: 14
        bottomPadding: 12
        spacing: 6
        Row {
            spacing: 8
            MascotView {
                objectName: "footerMascot"
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 0.82 * 18
                mood: sidebar.panel ? sidebar.panel.footerMood : 0
                ink: sidebar.panel && sidebar.panel.footerReviewInk ? Theme.review : Theme.ink
                paper: Theme.inkText
                animated: true
            }
            Text {
                objectName: "footerSummary"
                text: sidebar.panel ? sidebar.panel.footerSummary : ""
                font.pixelSize: 12
                color: Theme.text3
            }
        }
        // The simulators the app booted; with any, a menu that shuts the idle ones down.
        PressScaleButton {
            id: booted
            objectName: "bootedButton"
            readonly property bool any: sidebar.panel !== null && sidebar.panel.booted > 0
            enabled: any
            hoverEnabled: any
            onClicked: bootedMenu.popup(booted, 0, booted.height + 2)
            Accessible.name: sidebar.panel ? sidebar.panel.bootedLine : ""
            ToolTip.visible: any && hovered
            ToolTip.delay: 600
            ToolTip.text: "Simulators Pevra has booted. Idle ones shut down on their own after five minutes."
            contentItem: Row {
                spacing: 8
                Symbol { width: 16; name: "iphone"; font.pointSize: 10.5 * 0.75; color: Theme.text3 }
                Text {
                    objectName: "bootedLine"
                    text: sidebar.panel ? sidebar.panel.bootedLine : ""
                    font.pixelSize: 12
                    color: Theme.text3
                }
            }
            KeyedMenu {
                id: bootedMenu
                objectName: "bootedMenu"
                MenuItem {
                    objectName: "shutDownIdle"
                    text: "Shut Down Idle Simulators"
                    onTriggered: sidebar.shutDownIdleClicked()
                }
            }
        }
    }

    // A task row's context menu: rename, Xcode, the worktree's folder, then out of the list
    // (a done task) or discarded after a confirmation (any other).
    KeyedMenu {
        id: taskMenu
        objectName: "taskRowMenu"
        property string taskId: ""
        property var entries: []
        function entry(i) { return entries.length > i ? entries[i] : ({ action: "", title: "", destructive: false }) }
        function choose(i) { sidebar.rowMenu.choose(taskId, entry(i).action) }
        MenuItem { objectName: "rowMenu_" + taskMenu.entry(0).action; text: taskMenu.entry(0).title; onTriggered: taskMenu.choose(0) }
        MenuSeparator {}
        MenuItem { objectName: "rowMenu_" + taskMenu.entry(1).action; text: taskMenu.entry(1).title; onTriggered: taskMenu.choose(1) }
        MenuItem { objectName: "rowMenu_" + taskMenu.entry(2).action; text: taskMenu.entry(2).title; onTriggered: taskMenu.choose(2) }
        MenuSeparator {}
        MenuItem {
            id: lastEntry
            objectName: "rowMenu_" + taskMenu.entry(3).action
            text: taskMenu.entry(3).title
            onTriggered: taskMenu.choose(3)
            // A discard in the danger colour.
            contentItem: Text {
                text: lastEntry.text
                font: lastEntry.font
                color: taskMenu.entry(3).destructive ? Theme.del : lastEntry.palette.windowText
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    // The project switcher: every open project, the current one checkmarked; a row selects it.
    PopoverPanel {
        id: switcherPopup
        objectName: "switcherPopover"
        // Hangs under the switcher's button; a click on the button itself is the button's.
        parent: switcherButton
        edge: Qt.BottomEdge
        gap: 4
        contentItem: Column {
            spacing: 2
            Repeater {
                model: sidebar.switcherRows
                delegate: PressScaleButton {
                    id: row
                    required property var modelData
                    objectName: "projectRow_" + modelData.title
                    width: 268
                    hoverEnabled: true
                    onClicked: {
                        switcherPopup.close()
                        sidebar.projectChosen(modelData.folder)
                    }
                    contentItem: Rectangle {
                        implicitHeight: rowContent.implicitHeight + 12
                        radius: 6
                        color: row.hovered ? Theme.fillHover : "transparent"
                        Row {
                            id: rowContent
                            x: 8
                            width: parent.width - 16
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 9
                            ProjectIcon {
                                objectName: "projectRowIcon"
                                anchors.verticalCenter: parent.verticalCenter
                                size: 22
                                source: row.modelData.icon || ""
                            }
                            Column {
                                width: parent.width - 18 - 22 - check.width
                                spacing: 1
                                Text {
                                    width: parent.width
                                    text: row.modelData.title
                                    font.pixelSize: 13
                                    font.weight: row.modelData.current ? Font.Medium : Font.Normal
                                    color: Theme.text
                                    elide: Text.ElideRight
                                }
                                Text {
                                    width: parent.width
                                    text: row.modelData.detail
                                    font.pixelSize: 11
                                    color: Theme.text3
                                    elide: Text.ElideMiddle
                                }
                            }
                            Symbol {
                                id: check
                                objectName: row.modelData.current ? "currentCheck" : ""
                                anchors.verticalCenter: parent.verticalCenter
                                visible: row.modelData.current
                                width: 14
                                name: "checkmark"
                                font.pointSize: 10.5 * 0.75
                                font.weight: Font.DemiBold
                                color: Theme.text
                            }
                        }
                    }
                }
            }
        }
    }
}
