import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window
import Pevra.Settings

// The open project's home: header and summary, the new-task composer with its error line and
// example prompts, how a task works while there is none, and every task with its state.
// It shows `panel`'s words and reports what the person asks; the owner calls the store.
Rectangle {
    id: home
    objectName: "homeView"
    color: Theme.panel
    property ProjectPanel panel: null
    /// The open project (a ProjectStore): the composer starts its tasks.
    property var project: null
    property string projectTitle: ""
    /// The project's app icon (the "projecticon" provider's URL); empty: its tile.
    property string projectIcon: ""
    property bool inRepository: true
    property bool settingUpGit: false
    property bool creatingTask: composer.creatingTask
    property string error: composer.error
    property alias text: editor.text
    property int composerShake: 0
    readonly property bool ready: editor.text.trim().length > 0
    readonly property alias composer: composer
    signal start(string prompt)
    signal runApp()
    signal openProject()
    signal setUpGit()
    signal taskClicked(string id)

    // The card's simulator and place, its failure, and the start itself.
    NewTaskComposer {
        id: composer
        project: home.project
        onStarted: editor.text = ""
    }
    onStart: prompt => composer.start(prompt)

    // Return, the start button: blank text shakes the card, a task being made waits.
    function submit() {
        const prompt = editor.text.trim()
        if (prompt.length === 0) {
            composerShake += 1
            return
        }
        if (creatingTask) return
        start(prompt)
    }

    Item {
        id: topBar
        width: parent.width
        height: 44
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Text {
                objectName: "homeStatus"
                anchors.verticalCenter: parent.verticalCenter
                text: home.panel ? home.panel.homeStatus : ""
                font.pointSize: 12.5 * 0.75
                color: Theme.text3
            }
            QuietButton {
                objectName: "runAppButton"
                text: "Run app"
                symbol: "play.fill"
                onClicked: home.runApp()
            }
        }
    }

    Flickable {
        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: page.height + 60
        clip: true
        Column {
            id: page
            y: 20
            width: Math.min(760, parent.width - 120)
            x: (parent.width - width) / 2
            spacing: 28

            Column {
                spacing: 6
                Row {
                    spacing: 12
                    ProjectIcon {
                        objectName: "homeIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        size: 34
                        source: home.projectIcon
                    }
                    Text {
                        objectName: "homeTitle"
                        anchors.verticalCenter: parent.verticalCenter
                        text: home.projectTitle
                        font.pixelSize: 25
                        font.weight: Font.DemiBold
                        color: Theme.text
                    }
                }
                Row {
                    spacing: 10
                    Text {
                        objectName: "homeSummary"
                        anchors.verticalCenter: parent.verticalCenter
                        text: home.panel ? home.panel.homeSummary : ""
                        font.pointSize: 13.5 * 0.75
                        color: Theme.text3
                    }
                    GitButton {
                        objectName: "setUpGitButton"
                        visible: !home.inRepository
                        enabled: !home.settingUpGit
                        text: home.settingUpGit ? "Setting up git…" : "Set up git"
                        symbol: "arrow.triangle.branch"
                        Accessible.name: text
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "git init, with everything here as the first commit on main: each task then gets its own branch, worktree and simulator"
                        onClicked: home.setUpGit()
                    }
                }
            }

            // What the folder is to Pevra, when it is not a project it can write in.
            Repeater {
                model: home.panel ? home.panel.folderNotes : []
                Rectangle {
                    required property var modelData
                    objectName: "folderNote_" + modelData.kind
                    width: page.width
                    height: noteColumn.implicitHeight + 28
                    radius: 12
                    color: Theme.bg
                    border.color: Theme.review
                    Symbol {
                        x: 14
                        y: 15
                        name: "exclamationmark.triangle"
                        font.pixelSize: 14
                        color: Theme.review
                    }
                    Column {
                        id: noteColumn
                        x: 40
                        y: 14
                        width: parent.width - 54
                        spacing: 8
                        Text {
                            objectName: "folderNoteTitle"
                            width: parent.width
                            text: modelData.title
                            wrapMode: Text.Wrap
                            font.pointSize: 13.5 * 0.75
                            font.weight: Font.Medium
                            color: Theme.text
                        }
                        Text {
                            objectName: "folderNoteBody"
                            width: parent.width
                            text: modelData.body
                            wrapMode: Text.Wrap
                            font.pointSize: 12.5 * 0.75
                            color: Theme.text2
                        }
                        QuietButton {
                            objectName: "folderNoteOpen"
                            visible: modelData.action === "open"
                            text: "Open Project…"
                            onClicked: home.openProject()
                        }
                    }
                }
            }

            Rectangle {
                id: card
                objectName: "composerCard"
                width: page.width
                height: Math.max(44, Math.min(160, editor.implicitHeight)) + 24 + 36
                radius: 14
                color: Theme.bg
                border.color: Theme.hairline
                transform: Shake { trigger: home.composerShake }
                TextArea {
                    id: editor
                    objectName: "composerEditor"
                    Accessible.name: "New task"
                    Accessible.description: "Describe the change. Return starts the task."
                    x: 12
                    y: 12
                    width: parent.width - 24
                    placeholderText: "Describe a task. Pevra branches it, builds it on its own simulator and comes back with evidence."
                    placeholderTextColor: Theme.text3
                    font.pointSize: 13.5 * 0.75
                    color: Theme.text
                    wrapMode: TextEdit.Wrap
                    background: null
                    focus: true
                    Keys.onReturnPressed: event => {
                        if (event.modifiers & Qt.ShiftModifier) {
                            event.accepted = false
                            return
                        }
                        home.submit()
                    }
                }
                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: startButton.verticalCenter
                    spacing: 2
                    ComposerPicker {
                        objectName: "devicePicker"
                        symbol: "iphone"
                        text: composer.deviceLabel
                        entries: composer.devices
                        current: composer.devices.indexOf(composer.device)
                        onChosen: index => composer.chooseDevice(composer.devices[index])
                    }
                    ComposerPicker {
                        objectName: "placePicker"
                        visible: composer.offersPlace
                        symbol: "arrow.triangle.branch"
                        text: composer.placeLabel
                        entries: composer.places
                        current: composer.onCheckout ? 1 : 0
                        onChosen: index => composer.choosePlace(index)
                    }
                }
                PressScaleButton {
                    id: startButton
                    objectName: "startButton"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: 12
                    enabled: home.ready && !home.creatingTask
                    ToolTip.visible: hovered
                    ToolTip.text: home.creatingTask ? "Making the task's worktree…" : "Start the task"
                    Accessible.name: home.creatingTask ? "Making the task" : "Start the task"
                    onClicked: home.submit()
                    contentItem: Rectangle {
                        implicitWidth: 28
                        implicitHeight: 28
                        radius: 14
                        color: home.ready || home.creatingTask ? Theme.ink : Theme.raised
                        Symbol {
                            visible: !home.creatingTask
                            anchors.centerIn: parent
                            name: "arrow.up"
                            font.pixelSize: 12
                            font.bold: true
                            color: home.ready ? Theme.inkText : Theme.text3
                        }
                        Spinner {
                            objectName: "startSpinner"
                            anchors.centerIn: parent
                            running: home.creatingTask
                            color: Theme.inkText
                        }
                    }
                }
            }

            Text {
                objectName: "composerError"
                visible: home.error.length > 0
                width: page.width
                wrapMode: Text.Wrap
                text: home.error
                font.pointSize: 12.5 * 0.75
                color: Theme.review
            }

            Column {
                objectName: "examples"
                visible: editor.text.length === 0 && home.panel !== null && home.panel.isProject
                         && home.panel.examples.length > 0
                spacing: 10
                width: page.width
                Text { text: "Try"; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.text3 }
                FlowPills {
                    width: page.width
                    items: home.panel ? home.panel.examples : []
                    onPick: item => {
                        editor.text = item
                        editor.cursorPosition = editor.length  // typing goes on after the example
                        editor.forceActiveFocus()
                    }
                }
            }

            Row {
                objectName: "howItWorks"
                visible: home.panel !== null && home.panel.groups.length === 0
                width: page.width
                spacing: 14
                Repeater {
                    model: [
                        { symbol: "arrow.triangle.branch", title: "Branches it",
                          body: home.inRepository ? "Each task works in its own worktree, so main stays clean."
                                                  : "Tasks work on this folder directly (it isn't a git repository)." },
                        { symbol: "iphone", title: "Builds it live",
                          body: "On a simulator of its own, hot reloading as the agent edits." },
                        { symbol: "checkmark.seal", title: "Brings evidence",
                          body: "Screenshots and the diff come back; merge it or open a PR in a click." }
                    ]
                    Column {
                        required property var modelData
                        width: (page.width - 28) / 3
                        spacing: 4
                        Rectangle {
                            width: 28; height: 28; radius: 8
                            color: Theme.raised; opacity: 0.7
                            Symbol { anchors.centerIn: parent; name: modelData.symbol; font.pixelSize: 13; color: Theme.text2 }
                        }
                        Item { width: 1; height: 2 }
                        Text { text: modelData.title; font.pixelSize: 13; font.weight: Font.Medium; color: Theme.text }
                        Text { width: parent.width; text: modelData.body; wrapMode: Text.Wrap; font.pixelSize: 12; color: Theme.text3 }
                    }
                }
            }

            Column {
                width: page.width
                Text { leftPadding: 8; bottomPadding: 2; text: "Tasks"; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.text3 }
                Repeater {
                    model: home.panel ? home.panel.homeRows : []
                    StaggerAppear {
                        id: holder
                        required property var modelData
                        group: "home"
                        rowId: modelData.id
                        index: modelData.stagger
                        width: page.width
                        height: 60
                        PressScaleButton {
                            objectName: "homeRow_" + holder.modelData.title
                            width: holder.width
                            onClicked: home.taskClicked(holder.modelData.id)
                            contentItem: Item {
                                implicitHeight: 59
                                StatusDotView { x: 8; y: 20; status: holder.modelData.status }
                                Column {
                                    x: 28
                                    y: 12
                                    width: parent.width - 200
                                    spacing: 2
                                    Text { text: holder.modelData.title; font.pointSize: 13.5 * 0.75; font.weight: Font.Medium; color: Theme.text }
                                    Text { width: parent.width; text: holder.modelData.subtitle; font.pointSize: 12.5 * 0.75; color: Theme.text3; elide: Text.ElideRight }
                                }
                                Text {
                                    anchors.right: parent.right
                                    anchors.rightMargin: 8
                                    y: 14
                                    text: holder.modelData.trailing
                                    font.pixelSize: 12
                                    color: Theme.text3
                                }
                            }
                        }
                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.lineSoft }
                    }
                }
            }
        }
    }
}
