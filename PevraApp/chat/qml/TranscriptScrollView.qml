import QtQuick
import Pevra.Theme
import Pevra.Chat

// A conversation's scrolling list: keeps the newest message in sight until the person scrolls
// 100 px or more away, says when that changes (`away`), glides to the end when `jump` changes and
// pages up 420 px on an "up" request. The list is lazy: only the rows in sight are made, and a
// row that leaves the sight is kept for the next one to come in (a jump to the end makes no new
// rows); a delegate resets what it shows on `ListView.onReused`. It opens at the end without
// making its top rows first.
ListView {
    id: list
    property int jump: 0
    signal away(bool isAway)

    clip: true
    cacheBuffer: 600
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds

    // Left alone, the list fills from its top as it completes, or as rows come into it while
    // empty, and makes its first row the current one (kept for good): a long conversation would
    // make, and then drop, a screenful of its oldest rows before it moves to the end. So no row is
    // current, and until the move to the end the list fills nothing (its end margin reaches far
    // above its top); that move then fills from the last row up. It is laid out at once, so the
    // first frame already shows the end: left to the next polish, the window drew its rows at the
    // top's estimate and then again at the end.
    currentIndex: -1
    // What is put off to the end of the event loop's turn (Qt.callLater) can run after the list
    // went: a screen taken away leaves its list to be deleted later, its own functions gone at once.
    property bool gone: false
    Component.onDestruction: gone = true
    property bool opened: false
    displayMarginEnd: opened ? 0 : -1000000000
    function openAtEnd() {
        if (gone) return
        follower.programmatic = true
        positionViewAtEnd()
        opened = true
        forceLayout()
        follower.programmatic = false
        Qt.callLater(stickToEnd)
    }
    Connections {
        target: typeof list.model === "object" ? list.model : null
        ignoreUnknownSignals: true
        // The first rows of a conversation loaded after the list was made.
        function onRowsInserted(parent, first, last) {
            if (first !== 0 || last + 1 !== list.model.rowCount() || !list.follower.sticks()) return
            list.opened = false
            Qt.callLater(list.openAtEnd)
        }
    }

    readonly property ScrollFollower follower: ScrollFollower {
        jump: list.jump
        onAwayChanged: (isAway) => list.away(isAway)
        onGlide: list.glideToEnd()
    }

    function distanceFromBottom() { return (originY + contentHeight) - (contentY + height) }
    function endY() { return originY + follower.bottomTarget(contentHeight, height) }
    function stickToEnd() {
        if (gone || !follower.needsMove(contentY, endY())) return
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
    // that grows or whose content shrinks may bring the end back into sight. The list may place
    // new rows by moving its origin rather than its height.
    function remeasure() {
        if (follower.sticks()) Qt.callLater(stickToEnd)
        else if (height > 0) follower.remeasured(distanceFromBottom())
    }
    onContentHeightChanged: remeasure()
    onOriginYChanged: remeasure()
    onHeightChanged: remeasure()
    onMovementStarted: follower.liveScrollStarted()
    onMovementEnded: follower.liveScrollEnded(distanceFromBottom())
    onContentYChanged: if (height > 0) follower.scrolled(distanceFromBottom())
    Component.onCompleted: openAtEnd()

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
