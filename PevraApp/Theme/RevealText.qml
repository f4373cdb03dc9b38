import QtQuick
import Pevra.Theme

// An agent's reply while it streams in: each newly arrived line comes out from under a soft
// edge. The reply is rendered as markdown by Text until the chat's own renderer exists.
Item {
    id: root
    property string text
    property bool streaming: false
    property real revealed: 0
    property real contentHeight: 0
    property bool fog: false

    implicitWidth: body.implicitWidth
    implicitHeight: body.implicitHeight

    Text {
        id: body
        width: root.width
        text: root.text
        textFormat: Text.MarkdownText
        wrapMode: Text.Wrap
        color: Theme.text
        font.pixelSize: 13
        onImplicitHeightChanged: root.contentHeight = implicitHeight
    }
    RevealFog {
        objectName: "fog"
        visible: root.fog
        width: root.width
        height: root.height
        edge: root.revealed
    }
    Component.onCompleted: {
        contentHeight = body.implicitHeight
        revealed = streaming ? 0 : contentHeight + 22
        fog = streaming
        if (streaming) Qt.callLater(function() { root.revealed = root.contentHeight + 22 })
    }
    onContentHeightChanged: revealed = contentHeight + 22
    onStreamingChanged: {
        if (streaming) {
            fog = true
        } else {
            revealed = contentHeight + 22
            clearFog.restart()
        }
    }
    Timer {
        id: clearFog
        interval: 450
        onTriggered: if (!root.streaming) root.fog = false
    }
}
