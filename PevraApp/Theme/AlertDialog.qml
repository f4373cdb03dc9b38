import QtQuick
import QtQuick.Controls
import Pevra.Theme

// A confirmation in the kit's colours: a popup takes the application's palette, not its
// window's, and the stock one drew white on the dark look. A destructive button names itself
// in `Theme.del` (palette.buttonText).
Dialog {
    palette.window: Theme.panel
    palette.base: Theme.panel
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.button: Theme.raised
    palette.buttonText: Theme.text
    palette.light: Theme.raised
    palette.midlight: Theme.raised
    palette.mid: Theme.line
    palette.dark: Theme.line
    palette.shadow: Theme.line
}
