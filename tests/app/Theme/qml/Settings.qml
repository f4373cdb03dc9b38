import QtQuick
import Pevra.Theme

Rectangle {
    color: Theme.panel
    width: 420
    height: 220
    SettingsCard {
        x: 20
        y: 20
        width: 380
        SettingsRow { objectName: "withIcon"; label: "Signing team"; detail: "Used for every device build"; icon: "gearshape"; divider: true
            QuietButton { text: "Change"; small: true } }
        SettingsRow { objectName: "plain"; label: "Draft pull requests"; divider: true }
        SettingsRow { objectName: "last"; label: "Branch pattern"; detail: "" }
    }
    FadeText { objectName: "fade"; x: 20; y: 180; width: 120; text: "A rather long task title that does not fit"; color: Theme.text; fade: 16 }
}
