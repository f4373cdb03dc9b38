import QtQuick
import QtQuick.Templates as T
import Pevra.Theme

// The kit's pop-up picker: the chosen item's title on a panel-coloured button with a soft
// border and the up-down chevron; a click opens a panel of the choices with a check on the
// present one. A ComboBox underneath, so models, roles and `activated` work as there.
T.ComboBox {
    id: control
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: 10
    rightPadding: 10 + chevron.width + 6
    topPadding: 5
    bottomPadding: 5
    font.pixelSize: 13
    // As wide as the widest choice, so the chosen one is never cut.
    readonly property real widestText: {
        count; font
        let widest = 0
        for (let i = 0; i < count; ++i) {
            metrics.text = textAt(i)
            widest = Math.max(widest, metrics.advanceWidth)
        }
        return Math.ceil(widest)
    }
    TextMetrics { id: metrics; font: control.font }
    implicitWidth: Math.max(implicitBackgroundWidth, widestText + leftPadding + rightPadding + 2)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    opacity: enabled ? 1 : 0.5

    contentItem: Text {
        objectName: "pickerText"
        text: control.displayText
        font: control.font
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Symbol {
        id: chevron
        name: "chevron.up.chevron.down"
        x: control.width - width - 9
        y: (control.height - height) / 2
        font.pixelSize: 12
        color: Theme.text3
    }

    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 28
        radius: 7
        color: control.pressed || control.popup.visible ? Theme.raised : (control.hovered ? Theme.fillHover : Theme.panel)
        border.width: 1
        border.color: control.visualFocus ? Theme.pick : Theme.line
    }

    // A button, so the box takes its clicks as its own: current index set, `activated` sent.
    delegate: T.ItemDelegate {
        id: row
        required property int index
        required property var model
        readonly property bool current: control.currentIndex === index
        width: ListView.view ? ListView.view.width : implicitWidth
        hoverEnabled: true
        leftPadding: 10
        rightPadding: 10
        topPadding: 5
        bottomPadding: 5
        implicitWidth: leftPadding + words.implicitWidth + 12 + check.implicitWidth + rightPadding
        implicitHeight: topPadding + Math.max(words.implicitHeight, check.implicitHeight) + bottomPadding
        text: {
            const role = control.textRole
            const data = model.modelData
            if (role) return data !== undefined && data !== null && typeof data === "object" && data[role] !== undefined ? data[role] : model[role]
            return data !== undefined ? data : model.display
        }
        contentItem: Item {
            Text {
                id: words
                objectName: "menuRowTitle"
                width: parent.width - check.width - 12
                anchors.verticalCenter: parent.verticalCenter
                text: row.text
                font.pixelSize: 13
                font.weight: row.current ? Font.Medium : Font.Normal
                color: Theme.text
                elide: Text.ElideRight
            }
            Symbol {
                id: check
                objectName: "menuRowCheck"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark"
                opacity: row.current ? 1 : 0
                font.pixelSize: 13
                color: Theme.text
            }
        }
        background: Rectangle {
            radius: 6
            color: row.hovered || row.down || control.highlightedIndex === row.index ? Theme.fillHover : "transparent"
        }
    }

    popup: T.Popup {
        y: control.height + 4
        width: Math.max(control.width, list.widest + 12)
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 360)
        padding: 6
        contentItem: ListView {
            id: list
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            property real widest: {
                let w = 0
                for (let i = 0; i < count; ++i) {
                    const it = itemAtIndex(i)
                    if (it) w = Math.max(w, it.implicitWidth)
                }
                return w
            }
        }
        background: Item {
            SoftShadow { anchors.fill: parent; cornerRadius: 10; blur: 12; offsetY: 4; strength: 0.12 }
            // The box keeps no keyboard after a click, so the list's own key handling never sees
            // Escape: a shortcut inside the list closes it (the window's own Escape waits while
            // the list is open).
            Shortcut {
                sequences: [StandardKey.Cancel]
                enabled: control.popup.opened
                onActivated: control.popup.close()
                onActivatedAmbiguously: control.popup.close()
            }
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Theme.panel
                border.width: 1
                border.color: Theme.line
            }
        }
    }
}
