import QtQuick
import QtQuick.Shapes
import QtQuick.Window
import Pevra.Theme
import Pevra.Onboarding

// The guided tour over the whole window, beneath the toasts: the dimming with a rounded cut-out
// around the current place (a click anywhere on it, the cut-out included, moves on), the ring,
// and the bubble beside it. Return presses Next. `projectFolder` is the window's current project:
// each change may start the tour by itself.
Item {
    id: overlay
    objectName: "coachOverlay"
    property string projectFolder: ""
    readonly property bool showing: Coach.showing
    readonly property point origin: {
        // Re-read with every change of the place or the size.
        Coach.frame; width; height
        return overlay.mapToItem(null, 0, 0)
    }
    readonly property rect cut: showing ? Coach.cutout(Coach.frame, origin) : Qt.rect(0, 0, 0, 0)
    // What the three layers draw: the cut-out glides from one place to the next when the step
    // changes, and otherwise follows the place at once (a moving frame, a resized window).
    property rect shown: cut
    property rect glideFrom
    property real glideAt: 1
    property string markedId: ""
    function lerp(a, b, t) { return a + (b - a) * t }
    function follow() {
        const id = showing ? Coach.currentId : ""
        if (id !== markedId && markedId !== "" && id !== "" && !Motion.instant) {
            glideFrom = shown
            glide.restart()
        }
        markedId = id
        place()
    }
    function place() {
        if (!glide.running) {
            shown = cut
            return
        }
        shown = Qt.rect(lerp(glideFrom.x, cut.x, glideAt), lerp(glideFrom.y, cut.y, glideAt),
                        lerp(glideFrom.width, cut.width, glideAt), lerp(glideFrom.height, cut.height, glideAt))
    }
    onCutChanged: follow()
    Connections {
        target: Coach
        function onCurrentChanged() { overlay.follow() }
    }
    onGlideAtChanged: place()
    NumberAnimation {
        id: glide
        target: overlay
        property: "glideAt"
        from: 0
        to: 1
        duration: Motion.quickDuration
        easing: Motion.quickEasing
        onStopped: overlay.place()
    }
    visible: showing
    opacity: showing ? 1 : 0
    Behavior on opacity { enabled: !Motion.instant; NumberAnimation { duration: Motion.quickDuration } }

    onProjectFolderChanged: Coach.projectBecameCurrent(projectFolder)
    Component.onCompleted: Coach.projectBecameCurrent(projectFolder)
    // Next is the window's default button while a mark shows: the keys come here (a focused
    // text field would keep Return, a composer coming up would take them), and go back where
    // they were once the tour is over. A layer over the tour (the first-run flow) has them first.
    property bool covered: false
    FocusHold {
        holder: keys
        guarded: overlay.parent
        holding: overlay.showing && !overlay.covered
    }
    Item {
        id: keys
        objectName: "tourKeys"
        Keys.onReturnPressed: Coach.next()
        Keys.onEnterPressed: Coach.next()
    }

    Shape {
        objectName: "dimming"
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillColor: Qt.rgba(0, 0, 0, 0.28)
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: Coach.dimmingPath(Qt.size(overlay.width, overlay.height), overlay.shown, Coach.cutoutRadius) }
        }
    }
    MouseArea {
        objectName: "dimmingClicks"
        anchors.fill: parent
        enabled: overlay.showing
        onClicked: Coach.next()
    }
    Rectangle {
        objectName: "ring"
        x: overlay.shown.x
        y: overlay.shown.y
        width: overlay.shown.width
        height: overlay.shown.height
        radius: Coach.cutoutRadius
        color: "transparent"
        border.width: 1.5
        border.color: Qt.rgba(1, 1, 1, 0.9)
    }
    CoachBubble {
        id: bubble
        objectName: "bubble"
        visible: overlay.showing
        title: Coach.title
        text: Coach.text
        edge: Coach.edge
        number: Coach.number
        count: Coach.count
        readonly property point centre: Coach.bubbleCenter(overlay.shown, edge, Qt.size(implicitWidth, implicitHeight),
                                                           Qt.size(overlay.width, overlay.height))
        width: implicitWidth
        height: implicitHeight
        x: centre.x - width / 2
        y: centre.y - height / 2
        onNext: Coach.next()
        onSkip: Coach.skip()
        property string shownId: ""
        function noteShown() {
            if (!overlay.showing) shownId = ""
            else if (Coach.currentId !== shownId && Coach.currentId !== shownId) {
                shownId = Coach.currentId
                Coach.shown(shownId)
            }
        }
        Connections {
            target: Coach
            function onCurrentChanged() { bubble.noteShown() }
        }
    }
}
