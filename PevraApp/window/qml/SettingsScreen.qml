import QtQuick
import Pevra.Settings

// The settings screen in the content area's upper layer, made by address in its slot, so the
// settings' types load when the screen first shows rather than with every window. The slot (this
// item's parent) holds the window's state, which feeds the pages.
SettingsPage {
    readonly property var windowState: parent ? parent.windowState : null
    screen: windowState ? windowState.settings.settingsScreen : null
    appSettings: windowState ? windowState.settings.appSettings : null
    project: windowState ? windowState.project : null
    projectIconSource: windowState ? windowState.projectIcon : ""
    storage: windowState ? windowState.settings.storage : null
    version: typeof shell !== "undefined" ? shell.version : "development build"
}
