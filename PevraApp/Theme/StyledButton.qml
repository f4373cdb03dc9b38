import QtQuick
import QtQuick.Templates as T
import Pevra.Theme

// The shared body of the kit's button styles: font, text colour, padding, an optional full
// width, a rounded background that changes while pressed, a border, a soft shadow, and the
// press feedback (96% while held, spring back on release).
T.AbstractButton {
    id: control

    // A kit symbol before the words (or alone, with no text).
    property string symbol
    property real fontSize: 13
    property int fontWeight: Font.Medium
    property color textColor: Theme.text
    property real padH: 14
    property real padV: 7
    property bool full: false
    property color restColor: "transparent"
    property color pressedColor: restColor
    property real radius: 8
    property color borderColor: "transparent"
    property color underlineColor: "transparent"
    property real shadowOpacity: 0
    property real shadowRadius: 0
    // True while the press scale is drawn; the scale itself is `scale`.
    readonly property bool held: pressed

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    leftPadding: padH
    rightPadding: padH
    topPadding: padV
    bottomPadding: padV
    // Sizes are pixels; fractional ones (12.5) go through points at 96 dpi.
    font.pointSize: fontSize * 0.75
    font.weight: fontWeight
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    width: full && parent ? parent.width : implicitWidth

    contentItem: Item {
        implicitWidth: glyph.visible ? glyph.implicitWidth + (words.text ? 6 + words.implicitWidth : 0) : words.implicitWidth
        implicitHeight: Math.max(glyph.visible ? glyph.implicitHeight : 0, words.implicitHeight)
        Symbol {
            id: glyph
            visible: control.symbol.length > 0
            name: control.symbol
            font.pixelSize: Math.round(control.fontSize)
            color: control.textColor
            x: words.text ? 0 : (parent.width - width) / 2
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: words
            x: glyph.visible && text ? glyph.width + 6 : 0
            width: parent.width - x
            height: parent.height
            text: control.text
            visible: text.length > 0
            font: control.font
            color: control.textColor
            horizontalAlignment: glyph.visible ? Text.AlignLeft : Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Rectangle {
                visible: control.underlineColor.a > 0
                width: parent.contentWidth
                height: 1
                anchors.horizontalCenter: parent.horizontalCenter
                y: parent.height / 2 + parent.contentHeight / 2 - 1
                color: control.underlineColor
            }
        }
    }

    background: Item {
        SoftShadow {
            anchors.fill: parent
            cornerRadius: control.radius
            blur: control.shadowRadius
            offsetY: 1
            strength: control.shadowOpacity
            visible: control.shadowOpacity > 0
        }
        Rectangle {
            objectName: "fill"
            anchors.fill: parent
            radius: control.radius
            color: control.pressed ? control.pressedColor : control.restColor
            border.width: control.borderColor.a > 0 ? 1 : 0
            border.color: control.borderColor
        }
    }

    property PressFeedback pressFeedback: PressFeedback { target: control; pressed: control.pressed }
}
