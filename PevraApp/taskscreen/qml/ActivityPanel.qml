import QtQuick
import Pevra.Theme
import Pevra.TaskStatus

// "Activity": a refused merge in full, the last failure in one line, and when open the run's log
// and the console's tail.
Column {
    id: panel
    property ShippingVM vm
    spacing: 8

    // A refused merge says why in full, under the button that merged (or the menu's command).
    Text {
        objectName: "mergeRefusal"
        visible: text !== ""
        width: panel.width
        text: panel.vm.mergeRefusal
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: Theme.review
    }
    Row {
        objectName: "activityToggle"
        spacing: 6
        opacity: 0.85
        Symbol {
            name: "chevron.right"
            font.pixelSize: 9
            font.weight: Font.DemiBold
            color: Theme.text3
            rotation: panel.vm.showDetails ? 90 : 0
            anchors.verticalCenter: parent.verticalCenter
        }
        Text { text: "Activity"; font.pixelSize: 12; color: Theme.text3 }
        Text {
            objectName: "activitySummary"
            visible: text !== ""
            text: panel.vm.activitySummary
            font.pixelSize: 12
            color: Theme.review
            maximumLineCount: 1
            elide: Text.ElideRight
            width: Math.min(implicitWidth, panel.width - 90)
        }
        TapHandler { onTapped: panel.vm.showDetails = !panel.vm.showDetails }
    }
    Column {
        visible: panel.vm.showDetails
        topPadding: 4
        spacing: 2
        width: panel.width
        Repeater {
            model: panel.vm.showDetails ? panel.vm.logRows : []
            delegate: Row {
                required property var modelData
                spacing: 10
                Text { id: time; text: modelData.time; font: Theme.monoSmall; color: Theme.text3 }
                // A long entry (a path, a build line) wraps within the panel.
                TextEdit {
                    objectName: "logText"
                    width: Math.max(0, panel.width - time.width - 10)
                    wrapMode: TextEdit.Wrap
                    text: modelData.text
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: 12
                    color: modelData.failure ? Theme.review : Theme.text2
                }
            }
        }
        Text {
            visible: panel.vm.consoleLines.length > 0
            topPadding: 8
            text: "Console"
            font.pixelSize: 11
            font.weight: Font.Medium
            font.letterSpacing: 0.6
            color: Theme.text3
        }
        Repeater {
            model: panel.vm.showDetails ? panel.vm.consoleLines : []
            delegate: TextEdit {
                required property string modelData
                width: panel.width
                text: modelData
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Theme.monoSmall
                color: Theme.text3
                height: Math.min(implicitHeight, 2 * 15)
                clip: true
            }
        }
    }
}
