import QtQuick
import Pevra.Theme

// A text of a markdown body: its inline HTML, selectable once the pointer comes over it, its
// links opened through the body.
SelectableText {
    property Item body: null
    property string html
    width: parent ? parent.width : 0
    font.pixelSize: 14
    color: Theme.text
    hover: body ? body.hover : null
    content: html.indexOf("<") < 0 && html.indexOf("&") < 0 ? html
           : "<span style=\"white-space:pre-wrap\">" + html + "</span>"
    onLinkActivated: (link) => { if (body) body.openLink(link) }
}
