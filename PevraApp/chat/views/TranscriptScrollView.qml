import QtQuick
import Pevra.Theme
import Pevra.Chat

// A conversation's scrolling list: keeps the newest message in sight until the person scrolls
// 100 px or more away, says when that changes (`away`), glides to the end when `jump` changes and
// pages up 420 px on an "up" request. The list is lazy: only the rows in sight are made, and a
// row that leaves the sight is kept for the next one to come in (a jump to the end makes no new
// rows); a delegate resets what it shows on `ListView.onReused`.
ListView {
    id: list
    property int jump: 0
    signal away(bool isAway)

    clip: true
    cacheBuffer: 600
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds

    readonly property ScrollFollower follower: ScrollFollower {
        jump: list.jump
        onAwayChanged: (isAway) => list.away(isAway)
        onGlide: list.glideToEnd()
    }

    function distanceFromBottom() { return (originY + contentHeight) - (contentY + height) }
    function endY() { return originY + follower.bottomTarget(contentHeight, height) }
    function stickToEnd() {
        if (!follower.needsMove(contentY, endY())) return
        follower.programmatic = true
        positionViewAtEnd()
        follower.programmatic = false
    }
    function glideToEnd() {
        glide.stop()
        glide.to = endY()
        glide.duration = Motion.reduceMotion || Motion.instant ? 0 : follower.glideSeconds * 1000
        glide.start()
    }
    /// A scroll request: "up" pages up; anything else is the owner's business.
    function scrollRequest(what) {
        if (what !== "up") return
        pageUp.stop()
        follower.pageUpStarted()
        pageUp.to = Math.max(originY, contentY - follower.pageStep)
        pageUp.start()
    }

    // A view with no height yet (laid out late, as after a relaunch) is away from nothing; one
    // that grows or whose content shrinks may bring the end back into sight.
    function remeasure() {
        if (follower.sticks()) Qt.callLater(stickToEnd)
        else if (height > 0) follower.remeasured(distanceFromBottom())
    }
    onContentHeightChanged: remeasure()
    onHeightChanged: remeasure()
    onMovementStarted: follower.liveScrollStarted()
    onMovementEnded: follower.liveScrollEnded(distanceFromBottom())
    onContentYChanged: if (height > 0) follower.scrolled(distanceFromBottom())
    Component.onCompleted: Qt.callLater(stickToEnd)

    NumberAnimation {
        id: glide
        target: list
        property: "contentY"
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.2, 0.9, 0.25, 1.0, 1, 1]
        onFinished: {
            list.follower.glideEnded()
            list.stickToEnd()
        }
    }
    NumberAnimation {
        id: pageUp
        target: list
        property: "contentY"
        duration: follower.pageSeconds * 1000
        onFinished: list.follower.pageUpEnded(list.distanceFromBottom())
    }
}
