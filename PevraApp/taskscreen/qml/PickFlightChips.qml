import QtQuick
import Pevra.Theme
import Pevra.TaskStatus

// Picked elements in the air from the phone screen to the composer, over the whole task pane.
// They take no clicks.
Item {
    id: layer
    property PickFlightsModel flights
    enabled: false

    Repeater {
        model: layer.flights ? layer.flights.flights : []
        delegate: Rectangle {
            required property var modelData
            // The list is handed over anew on each change, so a chip is drawn at `from` when made
            // and flies once it is on screen.
            property bool started: false
            Component.onCompleted: started = true
            readonly property bool landed: started && modelData.landed
            objectName: "flightChip"
            x: (landed ? modelData.toX : modelData.fromX) - width / 2
            y: (landed ? modelData.toY : modelData.fromY) - height / 2
            scale: landed ? 1 : 0.55
            width: label.implicitWidth + 30
            height: 24
            radius: 12
            color: Theme.raised
            border.color: Theme.pick
            Behavior on x { NumberAnimation { duration: Motion.flightDuration; easing: Motion.flightEasing } }
            Behavior on y { NumberAnimation { duration: Motion.flightDuration; easing: Motion.flightEasing } }
            Behavior on scale { NumberAnimation { duration: Motion.flightDuration; easing: Motion.flightEasing } }
            Rectangle {
                x: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                radius: 8
                color: Theme.pick
                Text { anchors.centerIn: parent; text: modelData.number; color: Theme.inkText; font.pixelSize: 10; font.weight: Font.DemiBold }
            }
            Text {
                id: label
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.title
                font.pixelSize: 12
                color: Theme.text
            }
        }
    }
}
