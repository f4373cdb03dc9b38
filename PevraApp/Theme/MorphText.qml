import QtQuick
import Pevra.Theme

// A text that cross-fades to its new content whenever it changes.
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
        previous.text = shownText
        shownText = text
        fade.restart()
    }
    ParallelAnimation {
        id: fade
        NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: Motion.quickDuration; easing: Motion.quickEasing }
        NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: Motion.quickDuration; easing: Motion.quickEasing }
    }
}
