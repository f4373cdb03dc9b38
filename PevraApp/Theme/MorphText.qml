import QtQuick
import Pevra.Theme

// A text that fades to its new content whenever it changes: the old words fade out, then the new
// ones in, so the two are never drawn over each other.
Item {
    id: root
    property string text
    property font font
    property color color: Theme.text
    implicitWidth: Math.max(current.implicitWidth, previous.opacity > 0 ? previous.implicitWidth : 0)
    implicitHeight: current.implicitHeight

    // Given less than its natural width, the text is cut at its tail rather than drawn past it.
    Text { id: previous; objectName: "morphPrevious"; width: root.width; elide: Text.ElideRight; font: root.font; color: root.color; opacity: 0 }
    Text { id: current; objectName: "morphCurrent"; width: root.width; elide: Text.ElideRight; font: root.font; color: root.color; text: root.text }

    property string shownText: text
    onTextChanged: {
        // Mid-change, what shows now is what fades out.
        previous.text = current.opacity >= previous.opacity ? shownText : previous.text
        previous.opacity = Math.max(previous.opacity, current.opacity)
        current.opacity = 0
        shownText = text
        fade.restart()
    }
    SequentialAnimation {
        id: fade
        NumberAnimation { target: previous; property: "opacity"; to: 0; duration: Motion.quickDuration / 2; easing.type: Easing.OutQuad }
        NumberAnimation { target: current; property: "opacity"; to: 1; duration: Motion.quickDuration / 2; easing.type: Easing.OutQuad }
    }
}
