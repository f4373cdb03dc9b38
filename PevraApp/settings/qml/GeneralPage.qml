import QtQuick
import QtQuick.Controls
import Pevra.Theme

// The General page: the Xcode that builds, lighter simulators, the appearance and the menu-bar
// item. Every control takes effect at once.
Column {
    id: root
    property var settings  // AppSettingsVM
    width: parent ? parent.width : 560
    spacing: 26
    Component.onCompleted: if (settings) settings.appear(true)

    Column {
        width: parent.width
        spacing: 9
        Text { text: "Xcode"; font.pointSize: 13.5 * 0.75; font.weight: Font.DemiBold; color: Theme.text }
        SettingsCard {
            width: parent.width
            SettingsRow {
                objectName: "buildWith"
                label: "Build with"
                detail: "Every project builds and hot reloads with this Xcode."
                icon: "hammer"
                divider: true
                MenuPicker {
                    objectName: "xcodePicker"
                    model: root.settings ? root.settings.xcodes : []
                    textRole: "text"
                    valueRole: "path"
                    implicitContentWidthPolicy: ComboBox.WidestText
                    currentIndex: root.settings ? root.settings.selectedIndex : -1
                    onActivated: root.settings.selected = currentValue
                    Accessible.name: "Build with"
                }
            }
            SettingsRow {
                label: "Lighter simulators"
                detail: "Pevra's simulators start without Siri, Spotlight, widgets and other background services your app doesn't use: a third of the CPU at boot, half the memory. Anything your project uses stays on. Applies the next time a simulator starts."
                icon: "bolt"
                ToggleSwitch {
                    objectName: "lightSimulators"
                    Accessible.name: "Lighter simulators"
                    checked: root.settings ? root.settings.lightSimulators : true
                    onToggled: root.settings.lightSimulators = checked
                }
            }
        }
    }
    Column {
        width: parent.width
        spacing: 9
        Text { text: "Appearance"; font.pointSize: 13.5 * 0.75; font.weight: Font.DemiBold; color: Theme.text }
        Row {
            id: cards
            width: parent.width
            spacing: 12
            property string chosen: Appearance.current
            Repeater {
                model: ["System", "Light", "Dark"]
                delegate: AppearanceCard {
                    required property string modelData
                    objectName: "card:" + modelData
                    width: (cards.width - 24) / 3
                    appearance: modelData
                    selected: cards.chosen === modelData
                    onSelect: {
                        cards.chosen = modelData
                        Appearance.current = modelData
                    }
                }
            }
        }
        Item {
            // 6 more above the menu-bar card than between the section's parts.
            width: parent.width
            height: menuCard.height + 6
        SettingsCard {
            id: menuCard
            y: 6
            width: parent.width
            SettingsRow {
                label: "Show in the menu bar"
                detail: "What's working and what needs you, from any app."
                icon: "menubar.rectangle"
                Item {
                    // A disabled switch takes no hover: the wrapper tells why it is greyed.
                    objectName: "menuBarItemWrapper"
                    implicitWidth: menuBar.implicitWidth
                    implicitHeight: menuBar.implicitHeight
                    HoverHandler { id: menuBarHover }
                    ToolTip.visible: !menuBar.enabled && menuBarHover.hovered
                    ToolTip.text: root.settings ? root.settings.menuBarTooltip : ""
                    ToggleSwitch {
                        id: menuBar
                        objectName: "menuBarItem"
                        Accessible.name: "Show in the menu bar"
                        // Without a tray the switch is greyed and the stored choice stays.
                        enabled: root.settings ? root.settings.menuBarAvailable : true
                        checked: root.settings ? root.settings.menuBarItem : true
                        onToggled: root.settings.menuBarItem = checked
                    }
                }
            }
        }
        }
    }
}
