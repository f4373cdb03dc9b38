import QtQuick
import Pevra.Chat

// An agent's reply while it streams in: each newly arrived line comes out from under a soft
// edge. The reply is drawn by the chat's markdown renderer, which takes a finished reply from its
// cache and shows the agent's text escaped (nothing in it is fetched).
Item {
    id: root
    property string text
    property bool streaming: false
    property real revealed: 0
    property real contentHeight: 0
    property bool fog: false
    /// The owner's hover handler over the text: its texts become selectable under the pointer.
    property alias hover: body.hover

    implicitWidth: body.implicitWidth
    implicitHeight: body.implicitHeight

    MarkdownBody {
        id: body
        width: root.width
        text: root.text
        style: "reply"
        cached: !root.streaming
        onImplicitHeightChanged: root.contentHeight = implicitHeight
    }
    // Made only while it shows: of a long conversation's many replies, one streams at most.
    Loader {
        active: root.fog
        width: root.width
        height: root.height
        source: "RevealFog.qml"
        onLoaded: {
            item.objectName = "fog"
            item.edge = Qt.binding(() => root.revealed)
            item.streaming = Qt.binding(() => root.streaming)
            item.settled.connect(() => root.fog = false)
        }
    }
    /// Starts over for another reply (a list row made again for another message).
    function reset() {
        contentHeight = body.implicitHeight
        revealed = streaming ? 0 : contentHeight + 22
        fog = streaming
        if (streaming) Qt.callLater(function() { root.revealed = root.contentHeight + 22 })
    }
    Component.onCompleted: reset()
    onContentHeightChanged: revealed = contentHeight + 22
    // A stop is the cover's to time: it lifts itself once streaming has stopped for a while.
    onStreamingChanged: {
        if (streaming) fog = true
        else revealed = contentHeight + 22
    }
}
