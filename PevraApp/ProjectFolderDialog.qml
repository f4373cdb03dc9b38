import QtQuick
import QtQuick.Dialogs

// The model's Open panel: a chosen Xcode project or workspace opens its folder.
FolderDialog {
    title: "Choose a folder containing an Xcode project or workspace"
    onAccepted: appModel.projectPanelChose(selectedFolder)
}
