import QtQuick
import Pevra.Theme

// Press feedback for any item: `target` is drawn at 96% about its centre while `pressed`.
// Going down eases out in 0.1 s, coming back springs (0.15 s ease-outs both ways under Reduce
// Motion); with the kit's instant switch the scale changes at once.
QtObject {
    id: root
    property Item target
    property bool pressed: false
    readonly property real wanted: pressed ? 0.96 : 1

    property NumberAnimation animation: NumberAnimation {
        target: root.target
        property: "scale"
    }
    function apply() {
        if (!target) return
        animation.stop()
        if (Motion.instant) {
            target.scale = wanted
            return
        }
        animation.to = wanted
        animation.duration = Motion.pressDuration(pressed)
        animation.easing = Motion.pressEasing(pressed)
        animation.start()
    }
    onWantedChanged: apply()
    onTargetChanged: if (target) target.scale = wanted
}
