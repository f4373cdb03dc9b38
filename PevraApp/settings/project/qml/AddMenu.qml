import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The "Add" menu of capabilities; an item is greyed while the entitlements hold its key.
Item {
    id: root
    property var vm  // SigningVM
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Row {
        id: label
        objectName: "addMenuButton"
        spacing: 4
        Symbol { name: "plus"; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.text2 }
        Text { text: "Add"; font.pixelSize: 12; font.weight: Font.Medium; color: Theme.text2 }
    }
    TapHandler { onTapped: menu.popup() }
    KeyedMenu {
        id: menu
        objectName: "addMenu"
        Repeater {
            model: root.vm ? root.vm.addMenu : []
            delegate: MenuItem {
                required property var modelData
                required property int index
                text: modelData.name
                enabled: modelData.enabled
                onTriggered: root.vm.addCapability(index)
            }
        }
    }
}
