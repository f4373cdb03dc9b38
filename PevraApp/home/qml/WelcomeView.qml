import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window
import "../../mascot/qml"

// The screen with no project open: one sentence becomes a new project with its first task.
// The creation itself is the owner's: it hears `create` and sets `creating` and `error`.
Rectangle {
    id: welcome
    objectName: "welcomeView"
    color: Theme.panel
    property bool creating: false
    property string error: ""
    property alias text: field.text
    readonly property bool ready: field.text.trim().length > 0 && !creating
    signal create(string description)
    signal newProject()
    signal openProject()

    function submit() {
        if (ready) create(field.text)
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 460)
        spacing: 0

        MascotView {
            objectName: "welcomeMascot"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 88
            height: 0.82 * 88
            mood: welcome.creating ? 1 : 0
            ink: Theme.ink
            paper: Theme.inkText
            animated: true
        }
        Item { width: 1; height: 24 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "What are we building?"
            font.pixelSize: 26
            font.weight: Font.DemiBold
            font.letterSpacing: -0.5
            color: Theme.text
        }
        Item { width: 1; height: 18 }
        Rectangle {
            objectName: "promptCapsule"
            width: parent.width
            height: 44
            radius: height / 2
            color: Theme.panel
            border.color: Theme.hairline
            border.width: 1
            SoftShadow { anchors.fill: parent; cornerRadius: parent.radius; blur: 14; offsetY: 5; strength: 0.06; z: -1 }
            TextField {
                id: field
                objectName: "promptField"
                anchors.left: parent.left
                anchors.right: send.left
                anchors.leftMargin: 18
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                placeholderText: "Describe your app…"
                placeholderTextColor: Theme.text3
                font.pointSize: 14.5 * 0.75
                color: Theme.text
                enabled: !welcome.creating
                background: null
                focus: true
                onAccepted: welcome.submit()
            }
            PressScaleButton {
                id: send
                objectName: "sendButton"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                enabled: welcome.ready
                opacity: welcome.ready ? 1 : 0.35
                Behavior on opacity { NumberAnimation { duration: 150 } }
                ToolTip.text: "Create the app"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                Accessible.name: "Create the app"
                contentItem: Rectangle {
                    implicitWidth: 32
                    implicitHeight: 32
                    radius: 16
                    color: Theme.ink
                    Symbol {
                        anchors.centerIn: parent
                        name: "arrow.right"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Theme.inkText
                    }
                }
                onClicked: welcome.submit()
            }
        }
        Item { width: 1; height: welcome.error.length > 0 ? 12 : 0 }
        Text {
            objectName: "welcomeError"
            visible: welcome.error.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: welcome.error
            font.pixelSize: 12
            color: Theme.review
        }
        Item { width: 1; height: 24 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 22
            LinkButton { text: "New Project…"; onClicked: welcome.newProject() }
            LinkButton { text: "Open Project…"; onClicked: welcome.openProject() }
        }
        Item { width: 1; height: 40 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "The fastest way to iterate with agents on iOS."
            font.pointSize: 12.5 * 0.75
            color: Theme.text3
        }
    }
}
