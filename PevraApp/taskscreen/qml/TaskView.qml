import QtQuick
import Pevra.Theme
import Pevra.TaskScreen

// One task card: the file tree (optional), the conversation column and the phone column side by
// side, with split handles whose drags store the shared widths.
Item {
    id: view
    property var pane: null
    property var appModel: null
    property Component phoneColumn: null
    property Component fileTree: null
    property Component fileViewer: null
    property Component stepsView: null
    property Component statusTray: null
    property Component shippingActions: null
    property Component details: null
    property Component signInCard: null
    property Component updateCard: null

    readonly property bool front: !pane || !pane.card || pane.card.front
    property int layoutTick: 0
    readonly property var cols: { layoutTick; return pane ? pane.layout(width) : ({files: 0, phone: 300, conversation: width - 309, handles: 9}) }
    readonly property bool viewing: pane !== null && pane.viewer !== null && front
    // The composer's frame in this card's coordinates, for the picks that fly into it.
    property bool sidebarPinned: true
    property rect composerFrame: Qt.rect(0, 0, 0, 0)

    Connections {
        target: view.pane
        function onLayoutChanged() { view.layoutTick++ }
    }

    Rectangle { anchors.fill: parent; color: Theme.bg }

    Component {
        id: ownTree
        FileTreeView {
            browser: { view.layoutTick; return view.pane ? view.pane.files : null }
            title: view.pane ? view.pane.header.title : ""
            pinned: view.sidebarPinned
            onCloseRequested: view.pane.showFiles = false
            onAttachRequested: (path) => view.pane.draft.add(path)
        }
    }
    Component {
        id: ownViewer
        FileViewer {
            file: view.pane ? view.pane.viewer : null
            docked: true
        }
    }

    Row {
        anchors.fill: parent
        Loader {
            objectName: "fileTreeSlot"
            width: view.cols.files
            height: parent.height
            active: view.cols.files > 0
            sourceComponent: view.fileTree !== null ? view.fileTree : ownTree
            property var task: view.pane ? view.pane.task : null
            property var draft: view.pane ? view.pane.draft : null
        }
        SplitHandle {
            visible: view.cols.files > 0
            height: parent.height
            onDrag: (dx) => view.pane.dragFiles(view.width, dx)
        }
        Item {
            id: column
            objectName: "conversationColumn"
            width: view.cols.conversation
            height: parent.height
            clip: true

            Loader {
                anchors.fill: parent
                objectName: "viewerSlot"
                active: view.viewing
                visible: active
                sourceComponent: view.fileViewer !== null ? view.fileViewer : ownViewer
            }
            Item {
                anchors.fill: parent
                visible: !view.viewing
                Transcript {
                    id: transcript
                    anchors { left: parent.left; right: parent.right; top: parent.top; bottom: tray.top }
                    pane: view.pane
                    front: view.front
                    stepsView: view.stepsView
                    shippingActions: view.shippingActions
                    details: view.details
                    signInCard: view.signInCard
                    updateCard: view.updateCard
                }
                Loader {
                    id: tray
                    objectName: "statusTraySlot"
                    anchors { left: parent.left; right: parent.right; bottom: composer.top }
                    height: item ? item.implicitHeight : 0
                    sourceComponent: view.statusTray
                    property var pane: view.pane
                }
                Composer {
                    id: composer
                    z: 1
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    pane: view.pane
                    front: view.front
                    onFrameChanged: view.composerFrame = composer.boxFrame(view)
                }
            }
        }
        SplitHandle {
            height: parent.height
            onDrag: (dx) => view.pane.dragPhone(view.width, dx)
        }
        Loader {
            objectName: "phoneSlot"
            width: view.cols.phone
            height: parent.height
            sourceComponent: view.phoneColumn
            property var task: view.pane ? view.pane.task : null
            property var run: view.pane ? view.pane.run : null
            property bool front: view.front
        }
    }
}
