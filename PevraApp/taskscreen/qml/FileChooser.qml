import QtQuick
import QtQuick.Dialogs

// The open panel for attachments: several files at once; the dialog runs without blocking.
Item {
    id: root
    signal chosen(var urls)
    function open() { dialog.open() }
    FileDialog {
        id: dialog
        title: "Attach files or images"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Images (*.png *.jpg *.jpeg *.heic *.gif *.webp *.tiff)", "PDF (*.pdf)",
                      "Text and source (*.txt *.md *.swift *.m *.h *.json)", "All files (*)"]
        selectedNameFilter.index: 3
        onAccepted: root.chosen(selectedFiles)
    }
}
