// The task screen's view models on a real task: the store and the task's view model, the chat
// view model over a fake agent, and a run whose state the test sets. Every wait is bounded.
#include "TaskScreenKit.h"

#include "ComposerVM.h"
#include "ConversationModel.h"
#include "Draft.h"
#include "PevraCommand.h"
#include "TaskChat.h"
#include "TaskDeckModel.h"
#include "TaskPaneVM.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

using namespace pevra;
using namespace pevra::screentest;


TEST_F(TaskScreen, ReturnSendsToTheRunningTaskAndUpBringsItBack) {
    TaskVM& t = task("Title");
    runner(t).startable = false;  // the app already runs
    runner(t).setState(Session::State::ready);
    ComposerVM c(t);
    Draft& d = c.draft();
    EXPECT_EQ(c.face(), "idle");

    // Return in an empty box shakes it; whitespace stays.
    d.setText("  \n");
    EXPECT_TRUE(c.returnKey(0));
    EXPECT_EQ(d.shake(), 1);
    EXPECT_EQ(d.text(), "  \n");
    EXPECT_FALSE(c.returnKey(Qt::ShiftModifier));  // the editor makes a new line

    d.setText("Make the title bigger");
    EXPECT_EQ(c.face(), "send");
    QSignalSpy sent(&c, &ComposerVM::sent);
    EXPECT_TRUE(c.returnKey(Qt::ControlModifier));  // any other modifier sends too
    drain();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(d.text(), "");
    ASSERT_FALSE(chat(t).messages().empty());
    EXPECT_EQ(chat(t).messages().front().kind, ChatMessage::Kind::user);
    EXPECT_EQ(chat(t).messages().front().shown.value_or(""), "Make the title bigger");
    EXPECT_EQ(t.record().status, TaskRecord::Status::working);
    EXPECT_TRUE(runner(t).calls.empty());  // nothing started

    // A reply runs: the empty box's button stops it, Escape too; Return only shakes.
    ASSERT_TRUE(c.busy());
    EXPECT_EQ(c.face(), "stop");
    auto agent = engine->last();
    ASSERT_TRUE(agent);
    EXPECT_TRUE(c.returnKey(0));
    EXPECT_EQ(d.shake(), 2);
    EXPECT_EQ(agent->interrupts, 0);
    EXPECT_TRUE(c.escapeKey());
    EXPECT_EQ(agent->interrupts, 1);

    // Up: only in an exactly empty box.
    d.setText(" ");
    EXPECT_FALSE(c.upKey());
    d.setText("");
    EXPECT_TRUE(c.upKey());
    EXPECT_EQ(d.text(), "Make the title bigger");
}

TEST_F(TaskScreen, EscapeIsNotTakenWhileNoReplyRuns) {
    TaskVM& t = task("Idle");
    ComposerVM c(t);
    EXPECT_FALSE(c.busy());
    EXPECT_FALSE(c.escapeKey());
    EXPECT_FALSE(c.upKey());  // no message from the person yet
}

TEST_F(TaskScreen, AFailedStartPutsTheMessageBack) {
    TaskVM& t = task("Start me");
    ComposerVM c(t);
    Draft& d = c.draft();
    d.setText("Add a button");
    d.add("/tmp/spec.pdf");
    QSignalSpy restored(&c, &ComposerVM::restored);
    c.send();
    EXPECT_EQ(runner(t).calls, std::vector<std::string>{"start"});
    EXPECT_EQ(d.text(), "");
    EXPECT_EQ(d.attachments().count(), 0);
    EXPECT_TRUE(c.holding());
    runner(t).setState(Session::State::building);
    advance(1.1);
    EXPECT_TRUE(c.holding());
    runner(t).setState(Session::State::failed);
    advance(1.1);
    EXPECT_EQ(restored.count(), 1);
    EXPECT_FALSE(c.holding());
    EXPECT_EQ(d.text(), "Add a button");
    ASSERT_EQ(d.attachments().count(), 1);
    EXPECT_EQ(d.attachments().items()[0].path, "/tmp/spec.pdf");
    EXPECT_EQ(d.shake(), 1);
}

TEST_F(TaskScreen, AStartThatReachesTheConversationKeepsNothingBack) {
    TaskVM& t = task("Start me");
    ComposerVM c(t);
    c.draft().setText("Add a button");
    c.send();
    ASSERT_TRUE(c.holding());
    runner(t).setState(Session::State::ready);
    advance(1.1);
    ASSERT_FALSE(chat(t).messages().empty());
    EXPECT_FALSE(c.holding());
    runner(t).setState(Session::State::stopped);  // later stops do not bring it back
    advance(1.1);
    EXPECT_EQ(c.draft().text(), "");
}

TEST_F(TaskScreen, ConversationFoldsAndUpdatesRowsInPlace) {
    TaskVM& t = task("Long");
    ConversationModel m(&t);
    std::vector<ChatMessage> messages;
    for (int i = 0; i < 50; ++i) messages.push_back(ChatMessage::make(i % 2 ? ChatMessage::Kind::assistant : ChatMessage::Kind::user, "m"));
    chat(t).setMessages(messages);
    EXPECT_EQ(m.rowCount(), 50);
    EXPECT_EQ(m.hidden(), 0);
    messages.push_back(ChatMessage::make(ChatMessage::Kind::tool, "Edit"));
    chat(t).setMessages(messages);
    EXPECT_EQ(m.rowCount(), 40);
    EXPECT_EQ(m.hidden(), 11);
    EXPECT_EQ(m.earlierText(), "Show 11 earlier messages");

    // A tool call joining the last tool group changes that row only.
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted), changed(&m, &QAbstractItemModel::dataChanged);
    messages.push_back(ChatMessage::make(ChatMessage::Kind::tool, "Read"));
    chat(t).setMessages(messages);
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 39);
    EXPECT_EQ(m.data(m.index(39), ConversationModel::CountRole).toInt(), 2);

    m.showEarlier();
    EXPECT_EQ(m.rowCount(), 51);
    EXPECT_EQ(m.hidden(), 0);
    messages.push_back(ChatMessage::make(ChatMessage::Kind::info, "note"));
    chat(t).setMessages(messages);
    EXPECT_EQ(m.rowCount(), 52);  // unfolded stays unfolded
}

TEST_F(TaskScreen, EmptyStateExamplesWorkingWordsAndCopy) {
    TaskVM& t = task("Fresh");
    ConversationModel m(&t);
    EXPECT_TRUE(m.emptyState());
    EXPECT_EQ(m.examplesQ().size(), 3);
    Draft& d = Draft::of(t);
    d.setText("old");
    m.pickExample(m.examplesQ()[0]);
    EXPECT_EQ(d.text(), "Make the title bigger and bolder");
    EXPECT_EQ(d.focusRequests(), 1);
    EXPECT_EQ(m.workingText(), "Thinking…");

    auto reply = ChatMessage::make(ChatMessage::Kind::assistant, "Done. **Bold** <b>");
    chat(t).setMessages({ChatMessage::make(ChatMessage::Kind::user, "hi"), reply});
    EXPECT_FALSE(m.emptyState());
    m.copyReply(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Done. **Bold** <b>");
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml());

    TaskRecord r = t.record();
    r.status = TaskRecord::Status::done;
    t.setRecord(r);
    chat(t).setMessages({});
    EXPECT_FALSE(m.emptyState());  // a finished task shows no examples
}

TEST_F(TaskScreen, DeckKeepsRowsAndCountsReturns) {
    std::vector<TaskVM*> tasks;
    for (int i = 0; i < 6; ++i) tasks.push_back(&task("T" + std::to_string(i)));
    TaskDeckModel deck;
    deck.show(tasks[0], store.get());
    deck.show(tasks[1], store.get());
    deck.show(tasks[0], store.get());
    EXPECT_EQ(deck.count(), 2);
    EXPECT_EQ(deck.rowOf(tasks[0]), 0);  // rows do not move
    DeckCard* a = deck.cardAt(0);
    DeckCard* b = deck.cardAt(1);
    EXPECT_EQ(a->shown(), 0);  // the hop has not happened yet
    drain();
    EXPECT_TRUE(a->front());
    EXPECT_FALSE(b->front());
    EXPECT_EQ(a->shown(), 1);   // came back once
    EXPECT_EQ(b->shown(), 0);   // a new card starts at the front
    deck.show(tasks[0], store.get());
    drain();
    EXPECT_EQ(a->shown(), 1);   // already at the front: nothing

    // A fifth distinct task drops the least recently shown (T1).
    for (int i : {2, 3, 4}) deck.show(tasks[i], store.get());
    drain();
    EXPECT_EQ(deck.count(), 4);
    EXPECT_EQ(deck.rowOf(tasks[1]), -1);
    EXPECT_GE(deck.rowOf(tasks[0]), 0);

    // Removing a task drops its card even while another is shown.
    store->remove(*tasks[2]);
    drain();
    EXPECT_EQ(deck.rowOf(tasks[2]), -1);
    EXPECT_EQ(deck.count(), 3);

    // No task: every card hidden, none dropped.
    deck.show(nullptr, store.get());
    drain();
    EXPECT_EQ(deck.count(), 3);
    for (int row = 0; row < deck.count(); ++row) EXPECT_FALSE(deck.cardAt(row)->front());
    deck.clear();
    EXPECT_EQ(deck.count(), 0);
}

TEST_F(TaskScreen, PaneCommandsActOnlyAtTheFront) {
    TaskVM& one = task("One");
    TaskVM& two = task("Two");
    TaskDeckModel deck;
    deck.show(&one, store.get());
    deck.show(&two, store.get());
    drain();
    TaskPaneVM* front = deck.paneAt(deck.rowOf(&two));
    TaskPaneVM* hidden = deck.paneAt(deck.rowOf(&one));
    ASSERT_TRUE(front && hidden);
    const bool files = front->showFiles();
    CommandBus::shared().post(PevraCommand::files);
    EXPECT_EQ(front->showFiles(), !files);  // once: the hidden card ignored it
    CommandBus::shared().post(PevraCommand::files);
    EXPECT_EQ(front->showFiles(), files);
    const int before = Draft::of(one).focusRequests();
    CommandBus::shared().post(PevraCommand::composer);
    EXPECT_EQ(Draft::of(two).focusRequests(), 1);
    EXPECT_EQ(Draft::of(one).focusRequests(), before);
    EXPECT_FALSE(CommandBus::shared().post(QString("bogus")));

    front->transcriptScroll("latest");
    hidden->transcriptScroll("latest");
    front->transcriptScroll("up");
    EXPECT_EQ(front->jumpToLatest(), 1);
    EXPECT_EQ(hidden->jumpToLatest(), 0);

    // A send while scrolled away jumps to the end.
    front->setAwayFromLatest(true);
    runner(two).startable = false;
    runner(two).setState(Session::State::ready);
    Draft::of(two).setText("hello");
    front->composer().send();
    drain();
    EXPECT_EQ(front->jumpToLatest(), 2);
    EXPECT_EQ(front->title(), "Two");
    EXPECT_EQ(front->statusLine(), "Working");
    EXPECT_FALSE(front->created().isEmpty());
}
