// The status pieces hosted in the task card's slots, on a real task.
#include "AppTestKit.h"
#include "RecordingOpener.h"
#include "TaskScreenKit.h"

#include "taskscreen/TaskPaneVM.h"

#include <QQuickItem>
#include <QTest>

using namespace pevra;
using namespace pevra::screentest;

namespace {

// Both tests load this scene. TaskStatusSlots supplies the pieces and TaskView takes each one
// through a property of the same name, so the two sides must keep those names in step. The pane
// comes in from C++ as paneObject, and TaskView reads it off the root item.
const char* hostedQml = R"(
import QtQuick
import Pevra.TaskScreen
import "qrc:/pevra/taskstatus"
Item {
    property var paneObject
    TaskStatusSlots { id: slots }
    TaskView {
        anchors.fill: parent
        pane: parent.paneObject
        stepsView: slots.stepsView
        statusTray: slots.statusTray
        shippingActions: slots.shippingActions
        details: slots.details
        signInCard: slots.signInCard
        updateCard: slots.updateCard
    }
}
)";

}  // namespace

class HostedCard : public TaskScreen {};

TEST_F(HostedCard, StepsShowInTheConversation) {
    for (bool dark : {false, true}) {
        TaskVM& t = task(dark ? "Dark" : "Light");
        using K = ChatMessage::Kind;
        auto user = ChatMessage::make(K::user, "Make the title bigger");
        user.shown = user.text;
        auto read = ChatMessage::make(K::tool, "");
        read.toolName = "Read";
        read.toolInput = R"({"file_path":"/p/App/ContentView.swift"})";
        read.toolResult = "1 struct ContentView";
        // The copy keeps the read's toolInput, so both steps name ContentView.swift. It would keep
        // the read's id as well, hence the fresh one on the next line: two messages of one
        // conversation must not share an id.
        auto edit = read;
        edit.id = ChatMessage::newID();
        edit.toolName = "Edit";
        edit.toolResult = "The file has been updated.";
        auto wait = ChatMessage::make(K::tool, "");
        wait.toolName = "pevra_wait_for_reload";
        wait.toolInput = "{}";
        // The chip checked below comes from this reply: outcome hot with durationMs 180 reads "hot
        // · 180 ms".
        wait.toolResult = "{\n  \"durationMs\" : 180,\n  \"outcome\" : \"hot\"\n}";
        auto reply = ChatMessage::make(K::assistant, "Done: the title is bigger.");
        chat(t).conversation().setMessages({user, read, edit, wait, reply});
        defaults->set("showFiles", JSONValue(false));
        // Declared before the scene so that it is destroyed after it: the scene's items hold only
        // a raw pointer to the pane.
        TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
        apptest::Scene scene(hostedQml, {1000, 640}, dark, QVariantMap{{"paneObject", QVariant::fromValue<QObject*>(&pane)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle(50);
        auto* line = scene.find("stepsLine");
        ASSERT_TRUE(line);
        // The wait adds no words to this line; what it found shows in the chip instead.
        EXPECT_EQ(line->property("text").toString().toStdString(), "Read ContentView.swift, edited ContentView.swift");
        EXPECT_EQ(scene.find("stepsChip")->property("text").toString().toStdString(), "hot \u00B7 180 ms");
        // A click on the header opens the rows.
        const QRectF at = apptest::sceneRect(line);
        // A real mouse event at the line's centre, so the header has to be visible and reachable
        // there, not merely have a working handler.
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, at.center().toPoint());
        scene.settle(50);
        auto* rows = scene.find("stepsRows");
        ASSERT_TRUE(rows);
        EXPECT_TRUE(rows->isVisible());
        apptest::keep(scene.grab(), dark ? "hosted-card-dark" : "hosted-card-light");
    }
}

// The pull request's chip opens the request's page in the person's browser.
TEST_F(HostedCard, ThePullRequestChipOpensItsPage) {
    // The test keeps its own share of the opener to read what was opened after the click.
    auto opener = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(opener);
    auto r = tasktest::record("Fix login");
    r.worktree = h.project();
    r.branch = "fix-login";
    GitHub::PR pr;
    pr.number = 12;
    pr.url = "https://github.com/acme/app/pull/12";
    r.pr = pr;
    // The pull request is already in the record when the task is made, so the chip needs no push
    // first.
    TaskVM& t = store->append(r);
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    apptest::Scene scene(hostedQml, {1000, 640}, false, QVariantMap{{"paneObject", QVariant::fromValue<QObject*>(&pane)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(50);
    auto* chip = scene.find("prChip");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->property("pr").toMap()["url"].toString(), "https://github.com/acme/app/pull/12");
    // The row shows with changed files; the chip's click is what is asked here.
    QMetaObject::invokeMethod(chip, "clicked");
    scene.settle(20);
    // Stops here unless exactly one page was opened, since the next line indexes the list.
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0].toString().toStdString(), "https://github.com/acme/app/pull/12");
    UrlOpener::setCurrent(nullptr);
}
