import QtQuick
import Pevra.Theme

// A window with a modal panel whose content can hold it open and dismiss it.
Rectangle {
    id: root
    color: Theme.bg
    width: 400
    height: 300
    property alias modal: modal
    property bool hold: false
    property int asked: 0
    ModalPanel {
        id: modal
        objectName: "modal"
        panel: Rectangle {
            objectName: "content"
            implicitWidth: 200
            implicitHeight: 120
            color: "transparent"
            function dismiss() { Modal.dismiss() }
            Component.onCompleted: Modal.setHoldOpen(function() { root.asked++; return root.hold })
        }
    }
}
