import QtQuick
import Pevra.Theme

// The Advanced page: version, control port, the command line, storage, the tour and updates.
Column {
    id: root
    property var settings  // AppSettingsVM
    property var storage   // StorageVM
    property string version: "development build"
    width: parent ? parent.width : 560
    spacing: 12
    Component.onCompleted: if (settings) settings.appear(false)

    SettingsCard {
        width: parent.width
        SettingsRow {
            label: "Version"; icon: "shippingbox"; divider: true
            Text { text: root.version; font.pixelSize: 12; color: Theme.text2 }
        }
        SettingsRow {
            label: "Control port"
            detail: "Where the pevra command line and the agent's tools reach this app."
            icon: "point.3.connected.trianglepath.dotted"
            divider: true
            Text { objectName: "port"; text: root.settings ? root.settings.controlPort : "unavailable"; font.pixelSize: 12; color: Theme.text2 }
        }
        SettingsRow {
            label: "Command line"
            detail: root.settings ? root.settings.cliPath : ""
            icon: "terminal"
            divider: true
            LinkButton { objectName: "copyPath"; text: "Copy Path"; onClicked: root.settings.copyPath() }
        }
        StorageRows { width: parent.width; storage: root.storage }
    }
    Row {
        spacing: 18
        LinkButton { objectName: "tourAgain"; text: "Show the tour again"; onClicked: root.settings.showTourAgain() }
        LinkButton { objectName: "checkUpdates"; text: "Check for updates"; onClicked: root.settings.checkForUpdates() }
    }
}
