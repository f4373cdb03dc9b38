import QtQuick
import Pevra.Theme

// The glass-like backdrop behind some controls. Without the system glass effect: an opaque
// Theme.panel surface with a hairline border inside its outline. Put it behind the content.
Rectangle {
    color: Theme.panel
    border.width: 1
    border.color: Theme.hairline
}
