import QtQuick
import QtQuick.Controls
import Pevra.Theme
import Pevra.Onboarding

// The setup step's Xcode part: the picker (or the missing-Xcode warning), Rescan, and the checks.
Column {
    id: section
    objectName: "xcodeSection"
    property XcodeSetupVM vm
    spacing: 18

    Text { text: "Which Xcode?"; font.pixelSize: 25; font.weight: Font.DemiBold; color: Theme.text }
    Text {
        width: Math.min(520, section.width)
        text: "Pevra builds with the one you pick here and draws the simulator straight from it. No extra permissions, nothing to type into Terminal."
        wrapMode: Text.WordWrap
        font.pixelSize: 14
        color: Theme.text2
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
    }
    Row {
        spacing: 10
        MenuPicker {
            id: picker
            objectName: "xcodePicker"
            visible: section.vm.xcodes.length > 0
            model: section.vm.xcodes
            textRole: "title"
            valueRole: "path"
            currentIndex: section.vm.selectedXcodeIndex
            implicitContentWidthPolicy: ComboBox.WidestText
            onActivated: section.vm.selectedXcode = currentValue
        }
        Row {
            objectName: "noXcode"
            visible: section.vm.xcodes.length === 0
            spacing: 6
            anchors.verticalCenter: parent.verticalCenter
            Symbol { name: "exclamationmark.triangle"; font.pixelSize: 13; color: Theme.review }
            Text { text: "No Xcode.app in /Applications"; font.pixelSize: 13; color: Theme.review }
        }
        ChipButton {
            objectName: "rescan"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "arrow.clockwise"
            text: "Rescan"
            ToolTip.visible: hovered
            ToolTip.text: "Look for Xcode again"
            onClicked: section.vm.loadXcodes()
        }
        Spinner {
            objectName: "checkingSpinner"
            visible: section.vm.checking
            running: visible
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Column {
        objectName: "checks"
        width: section.width
        Repeater {
            model: section.vm.checks
            delegate: Column {
                required property var modelData
                objectName: "check:" + modelData.id
                width: section.width
                Row {
                    topPadding: 10
                    bottomPadding: 10
                    spacing: 12
                    width: parent.width
                    Symbol {
                        objectName: "mark"
                        y: 11
                        name: modelData.ok ? "checkmark.circle.fill" : "circle"
                        font.pixelSize: 14
                        color: modelData.ok ? Theme.working : Theme.text3
                    }
                    Column {
                        spacing: 3
                        width: parent.width - 26
                        Text { text: modelData.title; font.pointSize: 13.5 * 0.75; font.weight: Font.Medium; color: Theme.text }
                        TextEdit {
                            width: parent.width
                            text: modelData.detail
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font.pointSize: 12.5 * 0.75
                            color: Theme.text2
                        }
                        Text {
                            objectName: "fix"
                            visible: !modelData.ok && modelData.fix !== undefined && modelData.fix !== null
                            width: parent.width
                            text: visible ? modelData.fix : ""
                            wrapMode: Text.WordWrap
                            font.pointSize: 12.5 * 0.75
                            color: Theme.review
                            lineHeightMode: Text.FixedHeight
                            lineHeight: 17
                        }
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Theme.lineSoft }
            }
        }
    }
}
