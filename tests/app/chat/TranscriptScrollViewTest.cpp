// The transcript's scrolling list, rendered offscreen: it opens at the end, keeps following while
// the person is near it, lets go at 100 px, and glides back when asked.
#include "AppTestKit.h"
#include "TestKit.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QStringListModel>

#include <gtest/gtest.h>

using namespace pevra::apptest;

namespace {

const char* scene = R"(
import QtQuick
import Pevra.Chat
Item {
    width: 400; height: 300
    property alias list: list
    property var aways: []
    ListModel { id: rows }
    function grow(n) { for (var i = 0; i < n; ++i) rows.append({ h: 40 + (rows.count % 3) * 10 }) }
    TranscriptScrollView {
        id: list
        objectName: "list"
        anchors.fill: parent
        model: rows
        delegate: Rectangle { width: ListView.view.width; height: h; color: index % 2 ? "#ddd" : "#bbb" }
        onAway: (isAway) => { var a = parent.aways.slice(); a.push(isAway); parent.aways = a }
    }
    Component.onCompleted: grow(200)
}
)";

double distanceFromBottom(QQuickItem* list) {
    QVariant d;
    EXPECT_TRUE(QMetaObject::invokeMethod(list, "distanceFromBottom", Q_RETURN_ARG(QVariant, d)));
    return d.toDouble();
}

}  // namespace

TEST(TranscriptScrollView, FollowsTheEndUntilThePersonScrollsAway) {
    Scene s(scene, {400, 300});
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    auto* list = s.find("list");
    ASSERT_TRUE(list);
    s.settle(50);
    EXPECT_LT(std::abs(distanceFromBottom(list)), 1.0);  // a long conversation opens at its end
    auto* content = list->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    EXPECT_LT(content->childItems().size(), 60);  // lazy: only the rows near the view are made

    // New rows while following: the view stays at the end.
    QMetaObject::invokeMethod(s.root(), "grow", Q_ARG(QVariant, 5));
    s.settle(50);
    EXPECT_LT(std::abs(distanceFromBottom(list)), 1.0);

    // 99 px up keeps following; 150 px up lets go and says so once, later.
    list->setProperty("contentY", list->property("contentY").toDouble() - 99);
    s.settle(20);
    QMetaObject::invokeMethod(s.root(), "grow", Q_ARG(QVariant, 2));
    s.settle(50);
    EXPECT_LT(std::abs(distanceFromBottom(list)), 1.0);
    list->setProperty("contentY", list->property("contentY").toDouble() - 150);
    s.settle(20);
    EXPECT_EQ(s.root()->property("aways").toList(), QVariantList{true});
    const double held = list->property("contentY").toDouble();
    QMetaObject::invokeMethod(s.root(), "grow", Q_ARG(QVariant, 3));
    s.settle(50);
    EXPECT_EQ(list->property("contentY").toDouble(), held);  // new text no longer moves the view

    // The owner raises `jump`: back to the end (instantly: motion is instant in tests).
    list->setProperty("jump", 1);
    s.settle(100);
    EXPECT_LT(std::abs(distanceFromBottom(list)), 1.0);
    EXPECT_EQ(s.root()->property("aways").toList(), (QVariantList{true, false}));

    // "up" pages 420 px up (never past the top) and lets go; other requests do nothing.
    QMetaObject::invokeMethod(list, "scrollRequest", Q_ARG(QVariant, "latest"));
    s.settle(20);
    EXPECT_LT(std::abs(distanceFromBottom(list)), 1.0);
    QMetaObject::invokeMethod(list, "scrollRequest", Q_ARG(QVariant, "up"));
    ASSERT_TRUE(pevra::testkit::eventually([&] {
        s.settle(20);
        return s.root()->property("aways").toList().size() == 3;
    }, pevra::testkit::waitSeconds(10)));
    s.settle(700);  // the page-up animation ends
    EXPECT_NEAR(distanceFromBottom(list), 420, 2);
}

TEST(TranscriptScrollView, AShortConversationLaidOutLateIsNotAwayFromItsEnd) {
    // As after a relaunch: the list is made before its column has a height, with only a header
    // (the task's title) and no messages. Once it has room, everything is in sight.
    Scene s(R"(
import QtQuick
import Pevra.Chat
Item {
    width: 400; height: 300
    property bool laidOut: false
    property var aways: []
    TranscriptScrollView {
        id: list
        objectName: "list"
        width: parent.width
        height: parent.laidOut ? parent.height : 0
        model: 0
        header: Rectangle { width: list.width; height: 220; color: "#ddd" }
        delegate: Item {}
        onAway: (isAway) => { var a = parent.aways.slice(); a.push(isAway); parent.aways = a }
    }
}
)",
            {400, 300});
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    auto* list = s.find("list");
    s.settle(50);
    s.root()->setProperty("laidOut", true);
    s.settle(50);
    EXPECT_LT(distanceFromBottom(list), 1.0);
    EXPECT_EQ(s.root()->property("aways").toList(), QVariantList{});  // never away, not even for a moment
}

TEST(TranscriptScrollView, ALongConversationOpensAtItsEndWithoutMakingItsTopRows) {
    // 500 rows under a header: in sight at once, laid out late (as after a relaunch), or loaded
    // into the list after it was made. Every row the list makes or reuses notes its index.
    enum Case { sized, late, loaded };
    for (const Case c : {sized, late, loaded}) {
        SCOPED_TRACE(c == sized ? "sized at once" : c == late ? "laid out late" : "loaded late");
        QStringListModel rows(QStringList(c == loaded ? 0 : 500, "row"));
        Scene s(R"(
import QtQuick
import Pevra.Chat
Item {
    width: 400; height: 300
    property var rows
    property bool late: false
    property bool laidOut: !late
    property var made: []
    function note(i) { var m = made.slice(); m.push(i); made = m }
    TranscriptScrollView {
        id: list
        objectName: "list"
        width: parent.width
        height: parent.laidOut ? parent.height : 0
        model: rows
        header: Rectangle { width: list.width; height: 80; color: "#eee" }
        delegate: Rectangle {
            width: ListView.view.width; height: 40 + (index % 3) * 10; color: index % 2 ? "#ddd" : "#bbb"
            Component.onCompleted: note(index)
            ListView.onReused: note(index)
        }
    }
}
)",
                {400, 300}, false, {{"rows", QVariant::fromValue<QObject*>(&rows)}, {"late", c == late}});
        ASSERT_TRUE(s.ok()) << s.error().toStdString();
        auto* list = s.find("list");
        ASSERT_TRUE(list);
        s.settle(50);
        s.root()->setProperty("laidOut", true);
        if (c == loaded) rows.insertRows(0, 500);
        s.settle(100);
        EXPECT_LT(std::abs(distanceFromBottom(list)), 1.0);
        const auto made = s.root()->property("made").toList();
        ASSERT_FALSE(made.isEmpty());
        int lowest = 500;
        for (const auto& i : made) lowest = std::min(lowest, i.toInt());
        // The first screen holds rows 0 to 4; the end and the buffer above it, about 20 rows.
        EXPECT_GT(lowest, 450) << made.size() << " rows made";

        // A new message is followed; scrolled to the top, the list makes the top rows.
        rows.insertRows(rows.rowCount(), 1);
        s.settle(50);
        EXPECT_LT(std::abs(distanceFromBottom(list)), 1.0);
        for (int i = 0; i < 20 && list->property("contentY").toDouble() > list->property("originY").toDouble(); ++i) {
            list->setProperty("contentY", list->property("originY"));
            s.settle(20);
        }
        EXPECT_NEAR(list->property("contentY").toDouble(), list->property("originY").toDouble(), 1.0);
        EXPECT_TRUE(s.root()->property("made").toList().contains(0));
    }
}

TEST(TranscriptScrollView, AListThatGoesRightAfterAChangeLeavesNoLateCallBehind) {
    // A task's screen can go (a project made, another task opened) in the same turn of the event
    // loop as its list was resized or given its rows: what the list put off to the end of that turn
    // must not run in the list that went. Here the list is a repeated row's, as a screen in a stack
    // or a deck is: its row taken away, it goes later, but its context goes at once.
    Scene s(R"(
import QtQuick
import Pevra.Chat
Item {
    width: 400; height: 300
    property int tall: 300
    ListModel { id: rows }
    ListModel { id: screens; ListElement { name: "task" } }
    function grow(n) { for (var i = 0; i < n; ++i) rows.append({ h: 40 }) }
    function leave() { screens.clear() }
    Repeater {
        model: screens
        delegate: TranscriptScrollView {
            width: 400
            height: tall
            model: rows
            delegate: Rectangle { width: ListView.view.width; height: h }
        }
    }
}
)",
            {400, 300});
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    s.settle(50);
    static QStringList warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg) warnings << text;
    });
    // Rows into the empty list (it opens at the end later), and a new height (it sticks to the end
    // later); then, before the loop turns, the list goes.
    QMetaObject::invokeMethod(s.root(), "grow", Q_ARG(QVariant, 30));
    s.root()->setProperty("tall", 200);
    QMetaObject::invokeMethod(s.root(), "leave");
    s.settle(50);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}
