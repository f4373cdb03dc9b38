import QtQuick
import Pevra.Theme

// A project as a small rounded square: its app's icon (from the "projecticon" image provider,
// already cropped and rounded), else a neutral tile with the app symbol; a faint inner outline.
Item {
    id: root
    property real size: 14
    property string source  // the provider's URL for the project, empty while it has no icon
    readonly property bool showsIcon: image.status === Image.Ready
    width: size
    height: size

    Rectangle {
        objectName: "tile"
        visible: !root.showsIcon
        anchors.fill: parent
        radius: root.size * 0.245
        color: Theme.raised
        Symbol {
            anchors.centerIn: parent
            name: "app"
            font.pointSize: root.size / 2 * 0.75
            font.weight: Font.Medium
            color: Theme.text3
        }
    }
    Image {
        id: image
        objectName: "icon"
        anchors.fill: parent
        source: root.source
        sourceSize: Qt.size(Math.ceil(root.size * Screen.devicePixelRatio), Math.ceil(root.size * Screen.devicePixelRatio))
        smooth: true
        cache: false
    }
    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        radius: root.size * 0.245
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.1)
    }
}
