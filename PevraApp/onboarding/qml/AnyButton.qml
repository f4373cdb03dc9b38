import QtQuick
import Pevra.Theme

// A kit button whose style is chosen at run time: "ink" (InkButton) or "quiet" (QuietButton).
Loader {
    id: any
    property string style: "ink"
    property string text
    property bool small: false
    signal clicked()
    sourceComponent: style === "quiet" ? quiet : ink
    Component {
        id: ink
        InkButton { text: any.text; enabled: any.enabled; fontSize: any.small ? 12 : 13; padV: any.small ? 5 : 7; onClicked: any.clicked() }
    }
    Component {
        id: quiet
        QuietButton { text: any.text; enabled: any.enabled; small: any.small; onClicked: any.clicked() }
    }
}
