import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Window

// The card over the phone when no live screen can be shown: one face for the run's state.
Column {
    id: root
    property var card: null      // PhoneCardModel
    property var runner: null
    property var pickScheme: function(name) {}
    property color screen: Theme.phoneBody   // the surface under the card: the mascot's paper
    /// The task's card is the one in front: only then does Run's key act.
    property bool front: true
    readonly property string face: card ? card.face : "notRunning"
    objectName: "card-" + face
    spacing: 12
    width: parent ? parent.width - 48 : 240

    component Line: Text {
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 12
    }

    Spinner { visible: root.face === "reading"; running: visible; anchors.horizontalCenter: parent.horizontalCenter; width: 22; height: 22 }
    Line { visible: root.face === "reading"; text: "Reading the project\u2026"; font.pixelSize: 12; opacity: 0.7 }

    Symbol {
        visible: root.face === "unreadable" || root.face === "failed"
        name: root.face === "failed" ? "xmark.circle.fill" : "exclamationmark.triangle.fill"
        color: Theme.review
        font.pixelSize: 22
        anchors.horizontalCenter: parent.horizontalCenter
    }
    MascotView {
        // Done smiles; not running waits, ready.
        objectName: "cardMascot"
        visible: root.face === "done" || root.face === "notRunning"
        width: 44; height: 0.82 * 44
        mood: root.face === "done" ? 2 : 0
        ink: "white"
        paper: root.screen
        animated: visible
        anchors.horizontalCenter: parent.horizontalCenter
    }
    StateChip {
        shown: root.face === "running"
        // It leaves the card's column at once: fading out in place, it would hold the card's
        // buttons below where they were until the fade ends, moving them from under the pointer.
        visible: shown
        label: root.card ? root.card.chipLabel : ""
        dark: true
        active: true
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Line {
        objectName: "cardTitle"
        visible: text !== ""
        text: root.card ? root.card.title : ""
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    Line {
        objectName: "cardDetail"
        visible: text !== ""
        text: root.card ? root.card.detail : ""
        maximumLineCount: root.face === "unreadable" ? 5 : 4
        elide: Text.ElideRight
        opacity: root.card && root.card.detailRaw ? 0.6 : 0.8
    }
    // The failing line's place: a click shows it in the file viewer.
    Item {
        objectName: "issueLocation"
        visible: root.card && root.card.issueLocation !== ""
        implicitWidth: place.implicitWidth
        implicitHeight: place.implicitHeight
        anchors.horizontalCenter: parent.horizontalCenter
        Accessible.role: Accessible.Button
        Accessible.name: "Open " + location.text
        ToolTip.visible: locationArea.containsMouse
        ToolTip.text: "Open " + location.text
        Row {
            id: place
            spacing: 4
            Symbol { name: "doc.text"; font.pixelSize: 11; color: location.color; anchors.verticalCenter: parent.verticalCenter }
            Text {
                id: location
                text: root.card ? root.card.issueLocation : ""
                textFormat: Text.PlainText
                font.family: Theme.monoSmall.family
                font.pixelSize: Theme.monoSmall.pixelSize > 0 ? Theme.monoSmall.pixelSize : 11
                font.underline: true
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }
        MouseArea {
            id: locationArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.card.openLocation()
        }
    }
    Line { visible: text !== ""; text: root.card ? root.card.hint : ""; opacity: 0.7 }
    Line { visible: root.face === "running" && text !== ""; text: root.card ? root.card.progress : ""; maximumLineCount: 3; opacity: 0.8 }
    Line { visible: root.face === "done"; text: root.card ? root.card.doneSentence : ""; opacity: 0.7 }
    SchemeMenu {
        visible: root.face === "failed" || root.face === "notRunning"
        runner: root.runner
        light: false
        pick: root.pickScheme
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Line {
        visible: root.card && root.card.schemeHint
        text: "Pevra's best guess at the app's scheme. Change it if that's not the app."
        font.pixelSize: 11
        opacity: 0.55
    }
    Line { visible: root.face === "notRunning"; text: root.card ? root.card.deviceLine : ""; opacity: 0.6; elide: Text.ElideRight; maximumLineCount: 1 }

    PhoneButton {
        visible: root.face === "unreadable"
        text: "Try again"
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: root.card.tryAgain()
    }
    PhoneButton {
        visible: root.face === "running"
        text: "Stop"
        primary: false
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: root.card.stop()
    }
    PhoneButton {
        objectName: "fixButton"
        visible: root.card && root.card.showFix
        enabled: root.card && root.card.fixEnabled
        text: "Fix with Claude"
        symbol: "sparkle"
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: root.card.fix()
    }
    Row {
        visible: root.face === "failed"
        spacing: 10
        anchors.horizontalCenter: parent.horizontalCenter
        PhoneButton { text: "Show log"; primary: false; onClicked: root.card.showLog() }
        PhoneButton { text: "Build again"; primary: root.card ? root.card.buildAgainPrimary : true; onClicked: root.card.run() }
    }
    PhoneButton {
        visible: root.card && root.card.runBaseLabel !== ""
        text: root.card ? root.card.runBaseLabel : ""
        symbol: "play.fill"
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: root.card.runBase()
    }
    PhoneButton {
        id: runButton
        objectName: "runButton"
        visible: root.face === "notRunning"
        enabled: root.card && !root.card.noSchemes
        text: "Run"
        symbol: "play.fill"
        help: "Run (Ctrl+R)"
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: root.card.run()
    }
    Shortcut {
        sequence: "Ctrl+R"
        context: Qt.WindowShortcut
        enabled: root.front && runButton.visible && runButton.enabled
        onActivated: root.card.run()
    }
    Line { visible: root.face === "notRunning" && root.card && root.card.noSchemes; text: "No schemes in this project"; font.pixelSize: 11; opacity: 0.5 }
}
