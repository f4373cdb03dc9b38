import QtQuick
import Pevra.Theme

// Draws the current toast of Toasts at the top centre of the window it covers: resting the
// pointer on the pill pauses its countdown, a click dismisses it and runs its action, an upward
// swipe (18 px, or a flick heading 60 px up) dismisses it. Each toast gets its own pill that
// enters from the top with a fade and leaves the same way. Clicks outside the pill pass through.
Item {
    id: host
    property real drag: 0
    property bool pressed: false
    property Item pill: null
    // How far below the host's top edge a pill rests.
    property real pillTop: 14
    readonly property var current: Toasts.current

    Behavior on drag {
        enabled: !host.pressed && !Motion.instant
        NumberAnimation { duration: Motion.quickDuration; easing: Motion.quickEasing }
    }

    // Whether a released drag dismisses: upward past 18 px, or heading past 60 px up.
    function swipeDismisses(translation, predicted) { return translation < -18 || predicted < -60 }

    function sync() {
        const t = Toasts.current
        const id = t ? t.id : ""
        if (pill && pill.toastId === id) {
            pill.toast = t
            return
        }
        if (pill) pill.leave()
        pill = t ? pillComponent.createObject(host, { toast: t }) : null
    }
    onCurrentChanged: sync()
    Component.onCompleted: sync()

    Component {
        id: pillComponent
        ToastPill {
            id: p
            objectName: "toastPill"
            readonly property string toastId: toast.id || ""
            property bool leaving: false
            property real lastDrag: 0
            // A pill that lands under a pointer at rest leaves it be until the pointer moves: the
            // person was working there, not reaching for the toast, and a toast held still there
            // would hold every later one back. The pointer's place then, while it has not moved;
            // null once it has, or when the pointer came onto the pill after it landed.
            property var restingPointer: undefined
            readonly property double madeAt: Date.now()
            x: Math.round((host.width - width) / 2)
            y: host.pillTop + (!leaving && host.drag < 0 ? host.drag : 0)
            pressed: host.pressed && !leaving
            opacity: 0
            transform: Translate { id: slide; y: -p.height - host.pillTop }

            function leave() {
                // The pointer cannot leave a pill that goes away under it: unpause here.
                const wasHovered = hover.reading
                leaving = true
                if (wasHovered) Toasts.paused = false
                if (Motion.instant) { visible = false; destroy(); return }
                leaveAnimation.start()
            }

            Component.onCompleted: {
                if (Motion.instant) { opacity = 1; slide.y = 0 } else enterAnimation.start()
            }
            ParallelAnimation {
                id: enterAnimation
                NumberAnimation { target: p; property: "opacity"; to: 1; duration: Motion.quickDuration; easing: Motion.quickEasing }
                NumberAnimation { target: slide; property: "y"; to: 0; duration: Motion.quickDuration; easing: Motion.quickEasing }
            }
            SequentialAnimation {
                id: leaveAnimation
                ParallelAnimation {
                    NumberAnimation { target: p; property: "opacity"; to: 0; duration: Motion.quickDuration; easing: Motion.quickEasing }
                    NumberAnimation { target: slide; property: "y"; to: -p.height - host.pillTop; duration: Motion.quickDuration; easing: Motion.quickEasing }
                }
                ScriptAction { script: p.destroy() }
            }

            HoverHandler {
                id: hover
                enabled: !p.leaving
                readonly property bool reading: hovered && p.restingPointer === null
                onHoveredChanged: {
                    // Hover under a still pointer comes with the pill's first frames.
                    if (hovered && p.restingPointer === undefined)
                        p.restingPointer = Date.now() - p.madeAt < 250 ? point.scenePosition : null
                }
                onPointChanged: {
                    const rest = p.restingPointer
                    if (rest && (point.scenePosition.x !== rest.x || point.scenePosition.y !== rest.y))
                        p.restingPointer = null
                }
                onReadingChanged: if (!p.leaving) Toasts.paused = reading
            }
            DragHandler {
                target: null
                xAxis.enabled: false
                dragThreshold: 2
                enabled: !p.leaving
                onTranslationChanged: if (active) { p.lastDrag = translation.y; host.drag = translation.y; host.pressed = true }
                onActiveChanged: {
                    if (active) return
                    host.pressed = false
                    const predicted = p.lastDrag + centroid.velocity.y * 0.25
                    if (host.swipeDismisses(p.lastDrag, predicted)) Toasts.dismiss()
                    host.drag = 0
                }
            }
            TapHandler {
                enabled: !p.leaving
                onTapped: Toasts.activate()
            }
        }
    }
}
