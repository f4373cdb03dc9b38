import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pevra.Theme
import Pevra.Window
import Pevra.Onboarding
import "../../mascot/qml"

// The first-run flow: a rail of the three steps, the sliding page and the footer. Everything it
// knows is the view model's; Escape is "Skip setup", Return the footer's default button.
Rectangle {
    id: root
    objectName: "onboarding"
    property OnboardingVM vm: OnboardingVM {}
    implicitWidth: 780
    implicitHeight: 540
    width: 780
    height: 540
    color: Theme.panel
    focus: true
    clip: true

    function pt(px) { return px * 0.75 }
    function defaultAction() {
        if (vm.showContinue) vm.forward()
        else vm.lastButton()
    }
    // The flow is modal: its keys work wherever the focus is in the window, but for Return in a
    // text field (the sign-in's code), which is that field's own.
    readonly property bool typing: {
        const focused = Window.activeFocusItem
        return focused !== null && focused.selectedText !== undefined
    }
    Shortcut { sequences: [StandardKey.Cancel]; enabled: root.visible; onActivated: root.vm.skip() }
    Shortcut { sequences: ["Return", "Enter"]; enabled: root.visible && !root.typing; onActivated: root.defaultAction() }
    Component.onCompleted: { vm.appear(); forceActiveFocus() }

    Row {
        anchors.fill: parent

        // ---- Rail ----
        Rectangle {
            objectName: "rail"
            width: 190
            height: parent.height
            color: Theme.bg
            // Rounded on the left with the sheet, square where it meets the page.
            radius: root.radius
            Rectangle { anchors.right: parent.right; width: parent.radius; height: parent.height; color: Theme.bg }
            Column {
                x: 24
                y: 24
                width: parent.width - 48
                Wordmark { size: 17; face: true }
                Item { width: 1; height: 28 }
                Repeater {
                    model: root.vm.steps
                    delegate: Row {
                        required property int index
                        required property string modelData
                        readonly property bool done: index < root.vm.step
                        readonly property bool current: index === root.vm.step
                        objectName: "railRow" + index
                        spacing: 12
                        topPadding: 9
                        bottomPadding: 9
                        Rectangle {
                            objectName: "marker"
                            width: 22
                            height: 22
                            radius: 11
                            color: parent.done ? Theme.ink : "transparent"
                            border.width: 1
                            border.color: parent.done || parent.current ? Theme.ink : Theme.line
                            Behavior on color { enabled: !Motion.instant; ColorAnimation { duration: Motion.quickDuration } }
                            Symbol {
                                anchors.centerIn: parent
                                visible: parent.parent.done
                                name: "checkmark"
                                font.pixelSize: 10
                                font.bold: true
                                color: Theme.inkText
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: !parent.parent.done
                                text: index + 1
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                color: parent.parent.current ? Theme.text : Theme.text3
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                            font.pixelSize: 13
                            font.weight: parent.current ? Font.Medium : Font.Normal
                            color: parent.current ? Theme.text : Theme.text3
                        }
                    }
                }
            }
        }

        // ---- Page area, divider, footer ----
        Column {
            width: parent.width - 190
            height: parent.height
            Item {
                id: pageArea
                objectName: "pageArea"
                width: parent.width
                height: parent.height - 1 - footer.height
                clip: true
                property int shownStep: -1000
                property Item shown: null
                function pageFor(step) { return step === 0 ? welcomePage : step === 1 ? setupPage : projectPage }
                function show() {
                    const step = root.vm.step
                    if (step === shownStep) return
                    const old = shown
                    const component = pageFor(step)
                    const forward = root.vm.direction >= 1
                    shown = component.createObject(pageArea, { x: old && !Motion.instant ? (forward ? width : -width) : 0, opacity: old && !Motion.instant ? 0 : 1 })
                    shownStep = step
                    if (old) {
                        if (Motion.instant) old.destroy()
                        else {
                            old.leaving = true
                            old.x = forward ? -width : width
                            old.opacity = 0
                            old.destroy(Motion.softDuration + 50)
                        }
                    }
                    shown.x = 0
                    shown.opacity = 1
                }
                Connections {
                    target: root.vm
                    function onStateChanged() { pageArea.show() }
                }
                Component.onCompleted: show()
            }
            Rectangle { width: parent.width; height: 1; color: Theme.lineSoft }
            Item {
                id: footer
                objectName: "footer"
                width: parent.width
                height: 28 + Math.max(skipButton.implicitHeight, 30)
                Row {
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    StyledButton {
                        id: skipButton
                        objectName: "skip"
                        text: "Skip setup"
                        fontSize: 12.5
                        fontWeight: Font.Normal
                        textColor: Theme.text3
                        padH: 0
                        padV: 4
                        ToolTip.visible: hovered
                        ToolTip.text: "Skip (Esc)"
                        onClicked: root.vm.skip()
                    }
                }
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    Text {
                        objectName: "hint"
                        visible: text !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.vm.hint
                        font.pixelSize: 12
                        color: Theme.text3
                    }
                    QuietButton {
                        objectName: "back"
                        visible: root.vm.showBack
                        text: "Back"
                        onClicked: root.vm.back()
                    }
                    InkButton {
                        objectName: "continue"
                        visible: root.vm.showContinue
                        enabled: root.vm.continueEnabled
                        opacity: enabled ? 1 : 0.45
                        text: "Continue"
                        onClicked: root.vm.forward()
                    }
                    InkButton {
                        objectName: "lastButton"
                        visible: !root.vm.showContinue
                        enabled: !root.vm.project.installingSample
                        opacity: enabled ? 1 : 0.6
                        text: root.vm.project.installingSample ? "Setting up…" : root.vm.lastButtonTitle
                        onClicked: root.vm.lastButton()
                    }
                }
            }
        }
    }

    // ---- Pages ----
    component Page: Item {
        property bool leaving: false
        width: pageArea.width
        height: pageArea.height
        Behavior on x { enabled: !Motion.instant; NumberAnimation { duration: Motion.softDuration; easing: Motion.softEasing } }
        Behavior on opacity { enabled: !Motion.instant; NumberAnimation { duration: Motion.softDuration; easing: Motion.softEasing } }
    }
    component Paragraph: Text {
        width: Math.min(520, parent ? parent.width : 520)
        wrapMode: Text.WordWrap
        font.pixelSize: 14
        color: Theme.text2
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
    }
    component Point: Row {
        property string symbol
        property string title
        property string body
        spacing: 14
        width: 520
        Item {
            width: 22
            height: 18
            Symbol { anchors.horizontalCenter: parent.horizontalCenter; y: 2; name: parent.parent.symbol; font.pixelSize: 14; color: Theme.text2 }
        }
        Column {
            spacing: 3
            width: parent.width - 36
            Text { text: parent.parent.title; font.pointSize: 13.5 * 0.75 * 1; font.weight: Font.Medium; color: Theme.text }
            Text { width: parent.width; text: parent.parent.body; wrapMode: Text.WordWrap; font.pixelSize: 13; color: Theme.text2; lineHeightMode: Text.FixedHeight; lineHeight: 18 }
        }
    }

    Component {
        id: welcomePage
        Page {
            objectName: "welcomePage"
            Column {
                x: 36
                y: 36
                width: parent.width - 72
                spacing: 18
                MascotView { width: 58; height: 0.82 * 58; mood: 0; ink: Theme.ink; paper: Theme.inkText; animated: !Motion.instant }
                Text {
                    width: parent.width
                    text: "Made for making."
                    wrapMode: Text.WordWrap
                    font.pixelSize: 30
                    font.bold: true
                    font.letterSpacing: -0.7
                    color: Theme.text
                }
                Paragraph {
                    text: "Your app runs in the simulator right here. Edit some Swift and it's live in about half a second, state and all. Every task gets its own branch and its own phone. Your project stays exactly as it is."
                }
                Column {
                    topPadding: 6
                    spacing: 14
                    Point { symbol: "bolt.fill"; title: "Edit, and it's live"; body: "SwiftUI, UIKit, packages, storyboards. Where you were stays put." }
                    Point { symbol: "arrow.triangle.branch"; title: "One task, one branch"; body: "Describe a change. It builds on its own simulator and comes back with proof. Merge from the chat." }
                    Point { symbol: "iphone"; title: "The phone's right here"; body: "Click, scroll and type on it. The agent taps the same way you do." }
                }
            }
        }
    }

    Component {
        id: setupPage
        Page {
            objectName: "setupPage"
            Flickable {
                id: flick
                objectName: "setupScroll"
                anchors.fill: parent
                contentWidth: width
                contentHeight: setupColumn.height + 36 + 24
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                ScrollBar.vertical: ScrollBar {}
                Column {
                    id: setupColumn
                    x: 36
                    y: 36
                    width: flick.width - 72
                    spacing: 26
                    XcodeSection { width: parent.width; vm: root.vm.xcode }
                    AgentSection {
                        width: parent.width
                        vm: root.vm.agent
                        // An answer that shows below the fold (Connect's, Install's help, the
                        // sign-in's code) comes up into view, clear of the fade.
                        onAnswered: (item) => Qt.callLater(wheel.reveal, item, 40)
                    }
                }
            }
            WheelSteps { id: wheel; flickable: flick }
            // The bottom 32 points fade out.
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 32
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(Theme.panel.r, Theme.panel.g, Theme.panel.b, 0) }
                    GradientStop { position: 1; color: Theme.panel }
                }
            }
        }
    }

    Component {
        id: projectPage
        Page {
            objectName: "projectPage"
            Column {
                x: 36
                y: 36
                width: parent.width - 72
                spacing: 18
                Text { text: "Open a project"; font.pixelSize: 25; font.weight: Font.DemiBold; color: Theme.text }
                Paragraph {
                    text: "Pick the folder with your .xcodeproj or .xcworkspace. Pevra keeps its builds separate, so Xcode's are left alone."
                }
                Row {
                    spacing: 10
                    InkButton { objectName: "chooseFolder"; symbol: "folder"; text: "Choose Folder…"; onClicked: folderDialog.open() }
                    QuietButton {
                        objectName: "trySample"
                        visible: root.vm.project.sampleAvailable
                        enabled: !root.vm.project.installingSample
                        text: "Try the sample app"
                        onClicked: root.vm.project.useSample()
                    }
                }
                Row {
                    objectName: "chosenFolder"
                    visible: root.vm.project.chosenFolder !== ""
                    spacing: 6
                    Symbol { name: "checkmark.circle.fill"; font.pointSize: 12.5 * 0.75; color: Theme.working }
                    TextEdit {
                        text: root.vm.project.chosenFolder
                        readOnly: true
                        selectByMouse: true
                        font.pointSize: 12.5 * 0.75
                        color: Theme.working
                    }
                }
                Column {
                    spacing: 8
                    topPadding: 6
                    width: parent.width
                    Text { text: "Then"; font.pointSize: 13.5 * 0.75; font.weight: Font.Medium; color: Theme.text }
                    Text {
                        width: Math.min(520, parent.width)
                        text: "Hit Run to build it, or describe a task and let an agent take it. The phone shows up right here."
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: Theme.text2
                    }
                }
            }
        }
    }

    FolderDialog {
        id: folderDialog
        onAccepted: root.vm.project.choose(selectedFolder)
    }
}
