// The task card drawn offscreen on a real task: the pane's columns, each kind of group, the
// send button's faces, the keys of the message box, the jump button and the model menu, in light
// and dark. Pictures go to build/test-screens/.
#include "AppTestKit.h"
#include "TaskScreenKit.h"
#include "RecordingOpener.h"

#include "model/AppModel.h"
#include "files/Attachments.h"

#include "taskscreen/ComposerVM.h"
#include "taskscreen/ConversationModel.h"
#include "taskscreen/Draft.h"
#include "taskscreen/qml/ProbeDir.h"
#include "files/FileBrowserVM.h"
#include "files/FileViewerVM.h"
#include "taskscreen/TaskPaneVM.h"
#include "Theme/Symbols.h"
#include "Theme/Theme.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <QSignalSpy>
#include <QTest>

using namespace pevra;
using namespace pevra::screentest;

namespace {

// The scene sets paneObject from its property map, and the view's pane is bound to it, so one
// string serves every pane.
const char* cardQml = R"(
import QtQuick
import Pevra.TaskScreen
TaskView { property var paneObject; pane: paneObject }
)";

/// The visible texts of the items named `name`, in the visual tree (popups included).
QStringList texts(QQuickItem* item, const QString& name) {
    QStringList out;
    // A hidden item ends the walk for its whole subtree, so texts inside something closed are left
    // out. The same line lets a null root give an empty list.
    if (!item || !item->isVisible()) return out;
    if (item->objectName() == name) out << item->property("text").toString();
    for (auto* child : item->childItems()) out += texts(child, name);
    return out;
}

// Sends one key click for each byte, so the text has to be plain ASCII: a character of several
// bytes would arrive as several wrong keys.
void type(QWindow* window, const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
}

// Gives one conversation with every kind of message the transcript groups. The order matters to
// callers: one of them edits the first message as the user's, and the two tool messages stand side
// by side so that they can join in one group.
std::vector<ChatMessage> sampleConversation() {
    using K = ChatMessage::Kind;
    auto user = ChatMessage::make(K::user, "Make the title bigger, like https://example.com/design");
    user.shown = user.text;
    user.attachments = {{"element", "Text \"To-dos\"", "ContentView.swift", 1, ""}};
    auto reply = ChatMessage::make(K::assistant, "I made the **title** bigger.");
    auto edit = ChatMessage::make(K::tool, "");
    edit.toolName = "Edit";
    // Not parseable as JSON, so the tool group has to be drawn without reading any field from the
    // input.
    edit.toolInput = "{not json";
    auto wait = ChatMessage::make(K::tool, "");
    wait.toolName = "pevra_wait_for_reload";
    auto info = ChatMessage::make(K::info, "Switched to Opus 5.5");
    auto error = ChatMessage::make(K::error, "The agent stopped: network is down.");
    // This is the prompt the error card's retry button sends again; the test of the groups'
    // actions looks for it in what the agent receives.
    error.retry = "Make the title bigger";
    return {user, reply, edit, wait, info, error};
}

}  // namespace

class TaskCard : public TaskScreen {
protected:
    // Builds the view over the pane and lets it settle before handing it out. The scene holds only
    // a raw pointer to the pane, so the pane must live longer; the tests here declare it first,
    // which destroys it last.
    std::unique_ptr<apptest::Scene> show(TaskPaneVM& pane, bool dark, QSize size = {1000, 720}) {
        auto scene = std::make_unique<apptest::Scene>(cardQml, size, dark,
                                                      QVariantMap{{"paneObject", QVariant::fromValue<QObject*>(&pane)}});
        EXPECT_TRUE(scene->ok()) << scene->error().toStdString();
        scene->settle(50);
        return scene;
    }
};

TEST_F(TaskCard, PaneAtAThousandShowsEveryGroupKind) {
    for (bool dark : {false, true}) {
        TaskVM& t = task(dark ? "Dark title" : "Light title");
        // Set straight on the conversation, with no turn of the agent, so the groups are there
        // while no reply runs.
        chat(t).conversation().setMessages(sampleConversation());
        // Set before the pane is made over these defaults. With the files shown, the tree would
        // take 260 of the width, and the column sizes below would not hold.
        defaults->set("showFiles", JSONValue(false));
        TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
        auto scene = show(pane, dark);
        auto* column = scene->find("conversationColumn");
        auto* phone = scene->find("phoneSlot");
        ASSERT_TRUE(column && phone);
        // The card's 1000 are used up as 511 for the conversation, a gap of 9 and 480 for the
        // phone, which therefore starts at 520.
        EXPECT_EQ(column->width(), 511);
        EXPECT_EQ(phone->width(), 480);
        EXPECT_EQ(apptest::sceneRect(phone).left(), 520);
        // The phone slot hands its column whether the card is in front (no card: in front).
        EXPECT_TRUE(phone->property("front").toBool());
        for (const char* name : {"userBubble", "replyText", "toolGroup", "infoNote", "errorCard", "retryButton"})
            EXPECT_TRUE(scene->find(name)) << name;
        // The bubble sits at the column's trailing edge, inside its 36 px margin.
        const QRectF bubble = apptest::sceneRect(scene->find("userBubble"));
        EXPECT_NEAR(bubble.right(), 511 - 36, 1);
        EXPECT_EQ(scene->find("taskTitle")->property("text").toString(), QString::fromStdString(t.record().title));
        EXPECT_FALSE(scene->find("jumpButton")->isVisible());
        const QImage shown = scene->grab();
        apptest::keep(shown, dark ? "taskscreen-pane-dark" : "taskscreen-pane-light");
        // The pointer over the bubble makes its text selectable: the bubble keeps its size and
        // looks the same.
        auto* bubbleText = scene->find("bubbleText");
        const QPoint over = apptest::sceneRect(bubbleText).center().toPoint();
        // Two moves a little apart, so the item sees a pointer that travels onto it.
        QTest::mouseMove(&scene->view(), over - QPoint(2, 0));
        QTest::mouseMove(&scene->view(), over);
        scene->settle();
        EXPECT_TRUE(bubbleText->property("editor").value<QQuickItem*>());
        EXPECT_EQ(apptest::sceneRect(scene->find("userBubble")), bubble);
        // Only the bubble is compared: the header's relative time may tick over meanwhile.
        EXPECT_EQ(scene->grab().copy(bubble.toRect()), shown.copy(bubble.toRect()));
        // The error's text too: drawn as a Text until the pointer comes, then as the TextEdit it
        // always was, the same size and the same pixels.
        const QRectF card = apptest::sceneRect(scene->find("errorCard"));
        auto* errorText = scene->find("errorText");
        ASSERT_TRUE(errorText);
        EXPECT_FALSE(errorText->property("editor").value<QQuickItem*>());
        // Grabbed afresh, because the pointer has moved since the first picture was taken and the
        // comparison should differ only by the hover over the error.
        const QImage before = scene->grab();
        QTest::mouseMove(&scene->view(), apptest::sceneRect(errorText).center().toPoint());
        scene->settle();
        EXPECT_TRUE(errorText->property("editor").value<QQuickItem*>());
        EXPECT_EQ(apptest::sceneRect(scene->find("errorCard")), card);
        EXPECT_EQ(scene->grab().copy(card.toRect()), before.copy(card.toRect()));

        // The flag is set on the view model and nothing is scrolled: the jump button follows the
        // flag, not the list's position.
        pane.setAwayFromLatest(true);
        scene->settle();
        EXPECT_TRUE(scene->find("jumpButton")->isVisible());
        apptest::keep(scene->grab(), dark ? "taskscreen-away-dark" : "taskscreen-away-light");
    }
}

// Each kind of group acts on its own conversation: a bubble's link opens through the app's
// opener, "Try again" sends the failed turn's prompt again.
TEST_F(TaskCard, EachGroupsActionsReachItsConversation) {
    // The current opener is shared by the whole process. With the recorder in its place, the click
    // on the link is noted down and starts no browser.
    auto recorder = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(recorder);
    TaskVM& t = task("Actions");
    auto messages = sampleConversation();
    messages.front().text = "See https://example.com/a please";
    messages.front().shown = messages.front().text;
    // Without the element chip the bubble holds only the sentence with the link.
    messages.front().attachments.clear();
    chat(t).conversation().setMessages(messages);
    defaults->set("showFiles", JSONValue(false));
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto scene = show(pane, false);

    // The pointer over the bubble makes its text a TextEdit, whose link a click opens.
    auto* bubbleText = scene->find("bubbleText");
    ASSERT_TRUE(bubbleText);
    const QPoint over = apptest::sceneRect(bubbleText).center().toPoint();
    QTest::mouseMove(&scene->view(), over - QPoint(2, 0));
    QTest::mouseMove(&scene->view(), over);
    scene->settle();
    auto* editor = bubbleText->property("editor").value<QQuickItem*>();
    ASSERT_TRUE(editor);
    // Gives a point on the link in scene coordinates, or nothing when the text has no link, hence
    // the assert before it is used. Asking the laid-out text keeps the click right when the font
    // or the wrapping changes.
    const auto onLink = apptest::firstLinkIn(editor);
    ASSERT_TRUE(onLink);
    QTest::mouseClick(&scene->view(), Qt::LeftButton, {}, onLink->toPoint());
    scene->settle();
    EXPECT_EQ(recorder->texts(), (std::vector<QString>{"https://example.com/a"}));
    UrlOpener::setCurrent(nullptr);

    auto* retry = scene->find("retryButton");
    ASSERT_TRUE(retry);
    QTest::mouseClick(&scene->view(), Qt::LeftButton, {}, apptest::sceneRect(retry).center().toPoint());
    drain();
    scene->settle();
    auto agent = engine->last();
    ASSERT_TRUE(agent);
    // Exactly one prompt must have reached the agent. Only its start is compared, so anything
    // added after the person's words does not matter.
    ASSERT_EQ(agent->sent.size(), 1u);
    EXPECT_TRUE(agent->sent[0].starts_with("Make the title bigger")) << agent->sent[0];
    EXPECT_FALSE(scene->find("retryButton"));  // the turn is on its way again
}

// A bubble whose links, escapes and spaces styled text draws as rich text does is laid out as
// styled text: it looks the same as its rich form, size included; a line break keeps it rich.
TEST_F(TaskCard, ABubbleDrawnAsStyledTextLooksAsItsRichForm) {
    using K = ChatMessage::Kind;
    // The cases are a link after plain words, links at both ends of a wrapped text with a mail
    // address between them, characters that need escaping, and a line break. The first three are
    // expected as styled text, the last as rich text.
    const char* said[] = {
        "Change number 7, see https://example.com/7",
        "https://example.com/start opens a sentence long enough to wrap onto a second line of the bubble "
        "at this width, with mail to a@b.co and https://example.com/end",
        "Quotes \"a\" & <b>tags</b> stay text",
        "two\nlines",
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        TaskVM& t = task(dark ? "Dark bubbles" : "Light bubbles");
        std::vector<ChatMessage> messages;
        for (const char* text : said) {
            auto user = ChatMessage::make(K::user, text);
            user.shown = user.text;
            messages.push_back(user);
        }
        chat(t).conversation().setMessages(messages);
        defaults->set("showFiles", JSONValue(false));
        TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
        auto scene = show(pane, dark);
        // These vectors hide the helper function texts() inside the loop. All the bubbles are
        // collected by a walk of their own, since find() gives a single item for a name.
        std::vector<QQuickItem*> texts, bubbles;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == "bubbleText") texts.push_back(item);
            if (item->objectName() == "userBubble") bubbles.push_back(item);
            for (auto* child : item->childItems()) walk(child);
        };
        walk(scene->root());
        // Both counts must match the messages before anything is indexed: the checks below use the
        // same i for the text, its bubble and its expected form.
        ASSERT_EQ(texts.size(), std::size(said));
        ASSERT_EQ(bubbles.size(), std::size(said));
        // The list keeps its rows in no order: top to bottom, as said.
        auto byTop = [](QQuickItem* a, QQuickItem* b) { return apptest::sceneRect(a).top() < apptest::sceneRect(b).top(); };
        // Sorting both lists by their top edge pairs them, so texts[i] lies in bubbles[i] and
        // shows said[i].
        std::sort(texts.begin(), texts.end(), byTop);
        std::sort(bubbles.begin(), bubbles.end(), byTop);
        std::vector<bool> styled;
        for (auto* text : texts) styled.push_back(text->property("styled").toBool());
        EXPECT_EQ(styled, (std::vector<bool>{true, true, true, false}));
        std::vector<QRectF> before;
        for (auto* b : bubbles) before.push_back(apptest::sceneRect(b));
        const QImage asStyled = scene->grab();
        // Forces the rich form onto the same items, so both pictures come from one scene with the
        // same rows, width and theme.
        for (auto* text : texts) text->setProperty("styled", false);
        scene->settle(20);
        for (size_t i = 0; i < bubbles.size(); ++i) {
            // Proves that the switch took effect; otherwise the styled picture would be compared
            // with itself. The fourth bubble was rich from the start and only has to stay as it
            // was.
            EXPECT_EQ(texts[i]->property("textFormat").toInt(), int(Qt::RichText));
            EXPECT_EQ(apptest::sceneRect(bubbles[i]), before[i]) << i;
            // Only the bubbles are compared: the header's relative time may tick over meanwhile.
            EXPECT_EQ(scene->grab().copy(before[i].toRect()), asStyled.copy(before[i].toRect())) << i;
        }
    }
}

// The copy button comes with the pointer over a reply; a click copies the reply and turns the
// button into a check, which stays a moment after the pointer has left, then goes with it.
TEST_F(TaskCard, ReplyCopyButtonKeepsItsCheckForAMoment) {
    TaskVM& t = task("Copy");
    chat(t).conversation().setMessages(sampleConversation());
    defaults->set("showFiles", JSONValue(false));
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto scene = show(pane, false);
    // The button does not exist at all before the pointer comes. find() also returns hidden items,
    // as other tests here use it, so a null means more than not visible.
    EXPECT_FALSE(scene->find("copyReply"));
    const QPoint over = apptest::sceneRect(scene->find("replyText")).center().toPoint();
    QTest::mouseMove(&scene->view(), over - QPoint(2, 0));
    QTest::mouseMove(&scene->view(), over);
    scene->settle();
    auto* button = scene->find("copyReply");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->property("copied").toBool());
    QTest::mouseClick(&scene->view(), Qt::LeftButton, {}, apptest::sceneRect(button).center().toPoint());
    scene->settle();
    // The clipboard gets the reply's Markdown source, asterisks included, and not the text as
    // drawn.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "I made the **title** bigger.");
    EXPECT_TRUE(button->property("copied").toBool());
    QTest::mouseMove(&scene->view(), {5, 5});
    scene->settle();
    // The same pointer as before, so the button has stayed alive with its check and was not made
    // anew.
    ASSERT_EQ(scene->find("copyReply"), button);
    // The moment passes in real time, not on the manual clock, so the test polls up to a bound
    // instead of calling advance().
    QTRY_VERIFY_WITH_TIMEOUT(!scene->find("copyReply"), int(testkit::waitSeconds(5) * 1000));
}

// The title's "Double-click to rename" tip shows over the title, goes with the double click and
// stays away over the new name until the pointer has left the title and come back.
TEST_F(TaskCard, TheRenameTipGoesWithTheRenameUntilThePointerComesBack) {
    TaskVM& t = task("Rename me");
    defaults->set("showFiles", JSONValue(false));
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto scene = show(pane, false);
    // Searches the whole window by the tip's words, from the content item down, because a popup is
    // not a child of the title. Only visible items count, so a tip that exists but is put away
    // reads as not shown.
    auto tipShown = [&] {
        std::function<bool(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->isVisible() && item->property("text").toString() == "Double-click to rename" && !item->inherits("QQuickToolTipAttached"))
                return true;
            for (auto* c : item->childItems())
                if (walk(c)) return true;
            return false;
        };
        return walk(scene->view().contentItem());
    };
    // Waits in real time, since the tip's delay is not driven by the manual clock. The 1100 ms
    // used below outlast that delay; the 50 ms only let the scene catch up.
    auto rests = [&](int ms) {
        QTest::qWait(ms);
        scene->settle();
    };
    // A point near the title's left end, so it stays over the words whether the name is long or
    // short. It is worked out once and used again after the rename, when the text is different.
    const QPoint over = apptest::sceneRect(scene->find("taskTitle")).topLeft().toPoint() + QPoint(30, 12);
    QTest::mouseMove(&scene->view(), over - QPoint(2, 0));
    QTest::mouseMove(&scene->view(), over);
    rests(1100);
    ASSERT_TRUE(tipShown()) << "the tip shows over the title";

    QTest::mouseDClick(&scene->view(), Qt::LeftButton, {}, over);
    rests(50);
    ASSERT_TRUE(scene->find("titleField")->isVisible());
    EXPECT_FALSE(tipShown()) << "the double click puts the tip away";
    // Selects the old name, so the typed one replaces it and is not added to it.
    QTest::keyClick(&scene->view(), Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("Renamed")) QTest::keyClick(&scene->view(), c);
    QTest::keyClick(&scene->view(), Qt::Key_Return);
    rests(1100);
    // The record is read and not the field: Return has to have written the new name to the task.
    ASSERT_EQ(t.record().title, "Renamed");
    // The pointer has not moved since the double click, so after this wait the tip would have come
    // back by itself if nothing held it off.
    EXPECT_FALSE(tipShown()) << "the tip stays away over the new name";

    QTest::mouseMove(&scene->view(), {5, 400});
    rests(50);
    QTest::mouseMove(&scene->view(), over);
    rests(1100);
    EXPECT_TRUE(tipShown()) << "the pointer back over the title shows the tip again";
}

TEST_F(TaskCard, SendButtonFacesAndKeys) {
    TaskVM& t = task("Keys");
    // With the run ready and nothing to start, a sent message goes straight to the conversation
    // and is not held back for a start.
    runner(t).startable = false;
    runner(t).setState(Session::State::ready);
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto scene = show(pane, false);
    auto* box = scene->find("messageBox");
    auto* symbol = scene->find("sendSymbol");
    ASSERT_TRUE(box && symbol);
    // Key clicks are sent to the window, which passes them to the focused item, so the box needs
    // the focus before any typing.
    box->forceActiveFocus();
    scene->settle();
    EXPECT_EQ(pane.composer().face(), "idle");
    // The button's picture is a glyph drawn as text, so its face can be checked by comparing
    // strings: the arrow before sending, the stop sign once a reply runs.
    EXPECT_EQ(symbol->property("text").toString(), Symbols::glyph("arrow.up"));
    apptest::keep(scene->grab(), "taskscreen-send-idle");

    type(&scene->view(), "Make it");
    QTest::keyClick(&scene->view(), Qt::Key_Return, Qt::ShiftModifier);
    type(&scene->view(), "bigger");
    scene->settle();
    EXPECT_EQ(pane.draft().text(), "Make it\nbigger");
    EXPECT_EQ(pane.composer().face(), "send");
    apptest::keep(scene->grab(), "taskscreen-send-ready");

    // Alt is not Shift, so this Return sends, where the one with Shift above made a new line.
    QTest::keyClick(&scene->view(), Qt::Key_Return, Qt::AltModifier);
    drain();
    scene->settle();
    EXPECT_EQ(pane.draft().text(), "");
    // One message only: the fake agent has not answered, which is why the chat is still busy and
    // the button shows stop.
    ASSERT_EQ(chat(t).conversation().messages().size(), 1u);
    EXPECT_EQ(chat(t).conversation().messages()[0].text, "Make it\nbigger");
    ASSERT_TRUE(chat(t).busy());
    EXPECT_EQ(symbol->property("text").toString(), Symbols::glyph("stop.fill"));
    apptest::keep(scene->grab(), "taskscreen-send-stop");

    // Return in the empty box while busy shakes and leaves the reply; Escape stops it.
    auto agent = engine->last();
    ASSERT_TRUE(agent);
    QTest::keyClick(&scene->view(), Qt::Key_Return);
    EXPECT_EQ(pane.draft().shake(), 1);
    EXPECT_EQ(agent->interrupts, 0);
    QTest::keyClick(&scene->view(), Qt::Key_Escape);
    EXPECT_EQ(agent->interrupts, 1);

    // Up in the empty box brings the message back.
    QTest::keyClick(&scene->view(), Qt::Key_Up);
    scene->settle();
    EXPECT_EQ(box->property("text").toString(), "Make it\nbigger");
}

TEST_F(TaskCard, ModelMenuForClaudeAndCodex) {
    for (const char* backend : {"Claude Code", "Codex"}) {
        TaskVM& t = task(backend);
        TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
        chat(t).settings().setBackendQ(backend);
        // The second backend is drawn dark, so the two rounds cover both themes. The height of 900
        // leaves the menu room to open in full.
        auto scene = show(pane, std::string(backend) == "Codex", {1000, 900});
        // Called without a name, findChild gives the first object it finds under the composer, so
        // this counts on the menu being that one. Another child placed before it would make the
        // check of the open property fail.
        auto* menu = pane.composer().findChild<QObject*>();
        ASSERT_TRUE(menu);
        auto* button = scene->find("composerMenuButton");
        ASSERT_TRUE(button);
        const QPointF centre = apptest::sceneRect(button).center();
        QTest::mouseClick(&scene->view(), Qt::LeftButton, {}, centre.toPoint());
        scene->settle(50);
        EXPECT_TRUE(menu->property("open").toBool());
        // Read from the window's content item, because the open menu is a popup and lies outside
        // the scene's root.
        const QStringList sections = texts(scene->view().contentItem(), "menuSection");
        // The two backends share Model and Permissions, while Speed and Effort are there for
        // Claude Code only. Comparing whole lists also fixes the order and rules out an extra
        // section.
        if (std::string(backend) == "Codex")
            EXPECT_EQ(sections, (QStringList{"Model", "Permissions"}));
        else
            EXPECT_EQ(sections, (QStringList{"Model", "Speed", "Effort", "Permissions"}));
        apptest::keep(scene->grab(), std::string(backend) == "Codex" ? "taskscreen-menu-codex" : "taskscreen-menu-claude");
    }
}

// A window too short for the whole model menu: the menu keeps above its button inside the window
// and its rows scroll, a wheel notch a few lines at once.
TEST_F(TaskCard, ModelMenuFitsAShortWindowAndItsRowsScroll) {
    TaskVM& t = task("Claude Code");
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    chat(t).settings().setBackendQ("Claude Code");
    auto scene = show(pane, false, {1000, 420});
    auto* button = scene->find("composerMenuButton");
    ASSERT_TRUE(button);
    QTest::mouseClick(&scene->view(), Qt::LeftButton, {}, apptest::sceneRect(button).center().toPoint());
    scene->settle(50);
    // Looked up from the window's content item, so that the popup's rows are found.
    QQuickItem* rows = apptest::findItem(scene->view().contentItem(), "composerMenuRows");
    ASSERT_TRUE(rows && rows->isVisible());
    const QRectF menu = apptest::sceneRect(rows);
    EXPECT_GE(menu.top(), 0);
    EXPECT_LE(menu.bottom(), apptest::sceneRect(button).top()) << "over the button it opened from";
    const double content = rows->property("contentHeight").toDouble();
    // The wheel check needs this: if every row fitted, a notch would have nothing to move.
    ASSERT_GT(content, rows->height()) << "the window is short for every row";
    // A notch scrolls 20 px for each line of the system setting, so a setting of 3 lines gives 60
    // px.
    const double step = 20 * QGuiApplication::styleHints()->wheelScrollLines();
    // Qt counts wheel angles in eighths of a degree, so -120 is 15 degrees, one notch down on an
    // ordinary mouse. The pixel delta is empty and there is no scroll phase, which keeps this
    // apart from a trackpad's gesture.
    QWheelEvent down(menu.center(), scene->view().mapToGlobal(menu.center()), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&scene->view(), &down);
    scene->settle();
    // The rows stop at their end. With a step of 60 px and only 40 px out of sight, contentY is
    // 40.
    EXPECT_EQ(rows->property("contentY").toDouble(), std::min(step, content - rows->height()));
    apptest::keep(scene->grab(), "taskscreen-menu-short-window");

    // Where the window holds it all, nothing scrolls.
    QTest::keyClick(&scene->view(), Qt::Key_Escape);
    scene->settle(50);
    // A second scene over the same pane shares its composer, and with it the menu's open state, so
    // the menu was closed in the first scene before this one is shown.
    auto tall = show(pane, false, {1000, 900});
    QTest::mouseClick(&tall->view(), Qt::LeftButton, {}, apptest::sceneRect(tall->find("composerMenuButton")).center().toPoint());
    tall->settle(50);
    QQuickItem* all = apptest::findItem(tall->view().contentItem(), "composerMenuRows");
    ASSERT_TRUE(all && all->isVisible());
    EXPECT_EQ(all->property("contentHeight").toDouble(), all->height());
    // With nothing to scroll, the rows also must not take drags.
    EXPECT_FALSE(all->property("interactive").toBool());
}

TEST_F(TaskCard, ProbeWritesThePictureAndTheTexts) {
    TaskVM& t = task("Probe me");
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto scene = show(pane, false);
    // The result is compared as raw bytes, so the first check depends on the writer's layout, down
    // to the space after the colon.
    const QByteArray json = ProbeDir::texts(scene->view());
    EXPECT_TRUE(json.contains("\"objectName\": \"taskTitle\""));
    EXPECT_TRUE(json.contains("Probe me"));
    EXPECT_TRUE(json.contains("Make the title bigger and bolder"));  // the empty state's examples
}

TEST_F(TaskCard, WorkingRowAndTheDoneLine) {
    TaskVM& t = task("Working");
    runner(t).startable = false;
    runner(t).setState(Session::State::ready);
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto scene = show(pane, false);
    // Sent through the pane's own draft and composer, the way the box does it, so that the row
    // appears for a real turn.
    pane.draft().setText("Go");
    pane.composer().send();
    drain();
    scene->settle(50);
    ASSERT_TRUE(chat(t).busy());
    auto* working = scene->find("workingText");
    ASSERT_TRUE(working);
    EXPECT_TRUE(working->isVisible());
    EXPECT_EQ(working->property("text").toString(), "Thinking…");
    apptest::keep(scene->grab(), "taskscreen-working");

    // Both outcomes are set one after the other on the same task and scene, so the second round
    // also shows that the line changes in place.
    for (const char* outcome : {"merged", "pr closed"}) {
        // The record is copied, changed and put back whole, which keeps its other fields as they
        // were.
        TaskRecord r = t.record();
        r.status = TaskRecord::Status::done;
        r.outcome = outcome;
        t.setRecord(r);
        scene->settle(50);
        const bool merged = std::string(outcome) == "merged";
        // A merge has a sentence item of its own; the other outcome uses the general one, so the
        // name to look for depends on the round.
        auto* sentence = scene->find(merged ? "mergedSentence" : "doneSentence");
        ASSERT_TRUE(sentence) << outcome;
        EXPECT_TRUE(sentence->isVisible()) << outcome;
        // The branch is asked of the store and not written out, because it depends on the
        // repository the harness works in.
        EXPECT_EQ(sentence->property("text").toString(),
                  QString::fromStdString(merged ? "Merged into " + store->repository().branch() + "."
                                                : "Its pull request was closed without merging."));
        EXPECT_EQ(scene->find("placeholder")->property("text").toString(), "This task is merged. Start a new one.");
        apptest::keep(scene->grab(), merged ? "taskscreen-merged" : "taskscreen-pr-closed");
    }
}

TEST_F(TaskCard, FileTreeAndDockedViewer) {
    AppModel::Options o;
    o.defaults = defaults.get();
    // Turns off the control server and the environment lookup, and gives empty functions for
    // raising the window and for the five housekeeping jobs, so making the model sets none of
    // these going.
    o.controlServer = false;
    o.lookUpEnvironment = false;
    o.bringToFront = [] {};
    auto nothing = [] {};
    o.housekeeping = {nothing, nothing, nothing, nothing, nothing};
    // Declared before the pane, which is given its address, so it is destroyed after the pane.
    AppModel app(std::move(o));
    TaskVM& t = task("Files");
    Files::createDirectories(t.folder());
    Files::writeAtomically(t.folder() + "/Notes.md", "# Notes\n\nSome text.\n");
    defaults->set("showFiles", JSONValue(true));
    TaskPaneVM pane(t, store.get(), nullptr, &app, nullptr, defaults.get());
    for (bool dark : {false, true}) {
        auto scene = show(pane, dark);
        scene->settle(100);
        auto* tree = scene->find("fileTreeSlot");
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->width(), 260);
        // That is 360: the tree's 260, the phone's 362 and two gaps of 9 are taken from 1000. The
        // phone is narrower here than the 480 it has when the files are hidden.
        EXPECT_EQ(scene->find("conversationColumn")->width(), 1000 - 260 - 18 - 362);
        // Opened from the tree: the app shows it.
        auto* files = qobject_cast<FileBrowserVM*>(pane.property("files").value<QObject*>());
        // The pane hands out its files and its viewer as plain QObjects. The cast gives null for a
        // wrong type, so the assert covers a missing browser and a mistaken one.
        ASSERT_TRUE(files);
        files->openFile(QString::fromStdString(t.folder() + "/Notes.md"));
        drain();
        // The file opened in the pane's browser has to arrive at the app's viewer, and the pane
        // then docks that viewer over the conversation.
        EXPECT_EQ(app.viewer().file(), std::optional<std::string>(t.folder() + "/Notes.md"));
        scene->settle(100);
        ASSERT_TRUE(pane.property("viewer").value<QObject*>());
        auto* viewer = scene->find("viewerSlot");
        ASSERT_TRUE(viewer);
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_FALSE(scene->find("composerBox")->isVisible());  // the viewer covers the conversation
        apptest::keep(scene->grab(), dark ? "taskscreen-viewer-dark" : "taskscreen-viewer-light");
        // "Focus Message" closes the file and brings the composer back.
        pane.command("composer");
        drain();
        scene->settle(50);
        // A null viewer is how the pane says that no file is open, which uncovers the composer
        // again.
        EXPECT_FALSE(pane.property("viewer").value<QObject*>());
        EXPECT_TRUE(scene->find("composerBox")->isVisible());

        // Opened at a far line (a build issue, an agent's link): the docked editor shows it selected.
        std::string text;
        for (int i = 1; i <= 300; ++i) text += "let n" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        Files::writeAtomically(t.folder() + "/Long.swift", text);
        app.viewer().open(t.folder() + "/Long.swift", 200);
        auto* docked = qobject_cast<FileViewerVM*>(pane.property("viewer").value<QObject*>());
        ASSERT_TRUE(docked);
        EXPECT_EQ(docked->line(), 200);
        // The viewer has its file and line at once but the text comes later, so a selection can be
        // checked only after loading.
        ASSERT_TRUE(tasktest::pump([&] { return docked->loaded(); }));
        scene->settle(100);
        auto* editor = scene->find("editor");
        ASSERT_TRUE(editor);
        auto* edit = editor->property("textEdit").value<QQuickItem*>();
        EXPECT_EQ(edit->property("selectedText").toString(), "let n200 = 200");
        QRectF at;
        // Gives the rectangle of the selection's first character inside the text. It is in sight
        // when it lies between contentY and contentY plus the editor's height: scrolled to 3000
        // with a height of 600, that is 3000 to 3600.
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, at),
                                  Q_ARG(int, edit->property("selectionStart").toInt()));
        const double top = editor->property("contentY").toDouble();
        // An editor still at the top would not have scrolled to the line at all.
        EXPECT_GT(top, 0);
        EXPECT_TRUE(at.top() >= top && at.bottom() <= top + editor->height()) << at.top() << " " << top;
        apptest::keep(scene->grab(), dark ? "taskscreen-viewer-line-dark" : "taskscreen-viewer-line-light");
        // Closes the file, so the dark round begins with no viewer docked, as the light one did.
        pane.command("composer");
        drain();
    }
}

TEST_F(TaskCard, DeckKeepsFocusOutOfHiddenCardsAndTypingAfterAPastedMegabyteStaysQuick) {
    TaskVM& a = task("A");
    TaskVM& b = task("B");
    apptest::Scene scene(R"(
import QtQuick
import Pevra.TaskScreen
TaskDeck { property var storeObject; property var shownTask; project: storeObject; selected: shownTask }
)", {1000, 720}, false, {{"storeObject", QVariant::fromValue<QObject*>(store.get())},
                          {"shownTask", QVariant::fromValue<QObject*>(&a)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle(50);
    // Only A has been shown so far, so this is the box of A's card. The pointer is kept to
    // recognise the card when A comes back.
    auto* boxA = scene.find("messageBox");
    ASSERT_TRUE(boxA);
    boxA->forceActiveFocus();
    scene.settle();
    ASSERT_TRUE(boxA->hasActiveFocus());
    scene.root()->setProperty("shownTask", QVariant::fromValue<QObject*>(&b));
    // The deck changes its front card in a later event, so the focus is read only after the queue
    // has run.
    drain();
    scene.settle(50);
    EXPECT_FALSE(boxA->hasActiveFocus());
    auto* focus = scene.view().activeFocusItem();
    // Climbs from the focused item to the root and must not meet card0, the card in the first row,
    // which is A's. With no focused item the loop does not run, and that is accepted too.
    for (auto* p = focus; p; p = p->parentItem()) EXPECT_NE(p->objectName(), "card0");

    // Back to A: the same card (rows never move), and its box takes the focus on its return.
    scene.root()->setProperty("shownTask", QVariant::fromValue<QObject*>(&a));
    drain();
    scene.settle(50);
    EXPECT_EQ(scene.find("messageBox"), boxA);
    EXPECT_TRUE(boxA->hasActiveFocus());

    QString pasted;
    while (pasted.size() < (1 << 20)) pasted += "A line of pasted text with some words in it, seventy-odd chars.\n";
    // Set through the draft and not by a paste, and broken into short lines. The paste test below
    // covers a megabyte without any line break, which does not stay in the box.
    Draft::of(a).setText(pasted);
    scene.settle();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 20; ++i) QTest::keyClick(&scene.view(), 'y');
    scene.settle();
    // The keys have to land at the end, so the caret must stand after the text that was set from
    // outside.
    EXPECT_TRUE(Draft::of(a).text().endsWith("yyyyy"));
    // The time is printed and not checked, so a slow machine does not fail the test.
    std::printf("20 keys after a pasted megabyte: %lld ms\n", static_cast<long long>(timer.elapsed()));
}

TEST(SentChips, WrapOntoLinesAndShowTheElementsPlaceOnlyWhenThereIsOne) {
    // The two elements differ in having a place as subtitle or none. The image points to a path
    // that does not exist, which the last check in the loop relies on.
    const QVariantList items = {
        QVariantMap{{"kind", "element"}, {"title", "Button \u201cSave\u201d"}, {"subtitle", "ContentView.swift:18"}, {"number", 1}, {"path", ""}},
        QVariantMap{{"kind", "file"}, {"title", "Notes.md"}, {"subtitle", ""}, {"number", 0}, {"path", "/p/Notes.md"}},
        QVariantMap{{"kind", "element"}, {"title", "Text \u201cHello\u201d"}, {"subtitle", ""}, {"number", 2}, {"path", ""}},
        QVariantMap{{"kind", "image"}, {"title", "gone.png"}, {"subtitle", ""}, {"number", 0}, {"path", "/nowhere/gone.png"}}};
    for (bool dark : {false, true}) {
        apptest::Scene scene(R"(
import QtQuick
import Pevra.Theme
import Pevra.TaskScreen
Rectangle {
    property var chipItems
    color: Theme.raised
    SentChips { objectName: "chips"; x: 10; y: 10; width: 300; items: chipItems }
}
)", {320, 160}, dark, {{"chipItems", items}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        std::vector<QQuickItem*> chips;
        for (auto* c : scene.find("chips")->childItems())
            if (c->objectName() == "sentChip") chips.push_back(c);
        // The count comes first, because the checks below index up to the fourth chip.
        ASSERT_EQ(chips.size(), 4u);
        // Four chips do not fit 300 points: later ones go to a second line, 6 points down.
        EXPECT_EQ(chips[0]->y(), 0);
        EXPECT_GT(chips[3]->y(), 0);
        // A chip's height of 38 and the gap of 6 put the second line at 44. The last chip being
        // exactly there also rules out a third line, which would start at 88.
        EXPECT_EQ(chips[3]->y(), 38 + 6);
        for (auto* c : chips) EXPECT_EQ(c->height(), 38);
        // A missing picture is drawn as a file.
        EXPECT_FALSE(apptest::findItem(chips[3], "thumb")->isVisible());
        apptest::keep(scene.grab(), dark ? "taskscreen-sent-chips-dark" : "taskscreen-sent-chips");
    }
}

TEST_F(TaskCard, PastedPicturesAndAMegabyteWithoutLineBreaksBecomeAttachmentsAndTypingStaysQuick) {
    TaskVM& t = task("Paste");
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    // Takes the picture and the text that the pastes save, and removes them with itself when the
    // test ends.
    QTemporaryDir saved;
    pane.composer().setAttachmentFolder(saved.path());
    auto scene = show(pane, false);
    auto* box = scene->find("messageBox");
    ASSERT_TRUE(box);
    box->forceActiveFocus();
    scene->settle();
    ASSERT_TRUE(box->hasActiveFocus());
    auto& drops = pane.composer().drops();
    // Pastes with the keyboard, so the box's own handling has to choose between text, picture and
    // file. Qt takes ControlModifier as the Command key on macOS.
    auto paste = [&] { QTest::keyClick(&scene->view(), Qt::Key_V, Qt::ControlModifier); };

    // An ordinary text goes into the box.
    QGuiApplication::clipboard()->setText("Make it blue");
    paste();
    scene->settle();
    EXPECT_EQ(pane.draft().text(), "Make it blue");

    // A picture becomes a PNG of its own beside the text.
    QSignalSpy picture(&drops, &AttachmentDropHandler::pictureDone);
    QImage shot(40, 30, QImage::Format_RGB32);
    shot.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(shot);
    paste();
    // The picture is saved in the background, so its signal is waited for. The spy was made before
    // the paste and cannot miss it.
    ASSERT_TRUE(tasktest::pump([&] { return picture.size() == 1; }));
    ASSERT_EQ(pane.draft().attachments().count(), 1);
    EXPECT_TRUE(pane.draft().attachments().items()[0].isImage());
    // Reading the file back shows that it was complete when the signal came, with the 40 by 30
    // pixels of the original.
    EXPECT_EQ(QImage(pane.draft().attachments().items()[0].path).size(), shot.size());

    // A megabyte with no line break would stall every keystroke's layout: it is attached whole.
    QSignalSpy text(&drops, &AttachmentDropHandler::textDone);
    const QString huge(1 << 20, 'x');
    QGuiApplication::clipboard()->setText(huge);
    QElapsedTimer timer;
    timer.start();
    paste();
    ASSERT_TRUE(tasktest::pump([&] { return text.size() == 1; }));
    scene->settle();
    // The box still holds only the first paste; none of the megabyte may have gone into it.
    EXPECT_EQ(pane.draft().text(), "Make it blue");
    ASSERT_EQ(pane.draft().attachments().count(), 2);
    QFile file(pane.draft().attachments().items()[1].path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Every x is one byte in UTF-8, so the file's size in bytes can be compared with the string's
    // length in characters: 1,048,576 for both.
    EXPECT_EQ(file.readAll().size(), huge.size());
    for (int i = 0; i < 20; ++i) QTest::keyClick(&scene->view(), 'y');
    scene->settle();
    EXPECT_TRUE(pane.draft().text().endsWith("yyyyy"));
    std::printf("a pasted megabyte and 20 keys: %lld ms\n", static_cast<long long>(timer.elapsed()));

    // The message carries the saved text as a file to read.
    const auto out = ComposerVM::buildMessage(pane.draft());
    EXPECT_NE(out.message.find("Attached files (read them first):\n"), std::string::npos);
    // Each file stands on a line of its own after a dash; the line break in the search string
    // rules out a match in the middle of a line.
    EXPECT_NE(out.message.find("\n- " + file.fileName().toStdString()), std::string::npos);
}

TEST_F(TaskCard, RowsKeptForReuseShowTheirNewMessagesAfterAJumpAcrossTheConversation) {
    TaskVM& t = task("Long");
    using K = ChatMessage::Kind;
    std::vector<ChatMessage> messages;
    // Sixty pairs give 120 messages, with the person's at even places and the replies at odd ones.
    // Every second reply has a list in it, so the rows differ in height, and a row used again has
    // to change its size along with its text.
    for (int i = 0; i < 60; ++i) {
        auto ask = ChatMessage::make(K::user, "Ask " + std::to_string(i));
        ask.shown = ask.text;
        messages.push_back(ask);
        messages.push_back(ChatMessage::make(K::assistant, "Reply " + std::to_string(i) + (i % 2 ? "\n\n- a\n- b" : "")));
    }
    chat(t).conversation().setMessages(messages);
    TaskPaneVM pane(t, store.get(), nullptr, nullptr, nullptr, defaults.get());
    auto scene = show(pane, false);
    // A conversation this long starts folded, with its earlier messages left out. Unfolded, row i
    // is message i, and the index check below depends on that.
    static_cast<ConversationModel*>(pane.property("conversation").value<QObject*>())->showEarlier();
    scene->settle(50);
    auto* list = scene->find("transcript");
    ASSERT_TRUE(list);
    auto* follower = list->property("follower").value<QObject*>();
    ASSERT_TRUE(follower);
    // The second visit to the beginning comes after rows have been shown at the end, so texts left
    // over from there would be seen now.
    for (const char* where : {"positionViewAtBeginning", "positionViewAtEnd", "positionViewAtBeginning"}) {
        // Moved as the person would: the list stops following its end while at the top.
        QMetaObject::invokeMethod(follower, "liveScrollStarted");
        QMetaObject::invokeMethod(list, where);
        scene->settle(50);
        // Measured after the jump and handed to the follower, which learns from it whether the
        // person stopped at the end or away from it.
        double distance = 0;
        QMetaObject::invokeMethod(list, "distanceFromBottom", Q_RETURN_ARG(double, distance));
        QMetaObject::invokeMethod(follower, "liveScrollEnded", Q_ARG(double, distance));
        scene->settle(50);
        const bool end = std::string(where) == "positionViewAtEnd";
        // Each reply and bubble in sight shows the text of its own row.
        const QRectF sight = apptest::sceneRect(list);
        int seen = 0;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible()) return;
            const auto name = item->objectName();
            // The list can keep rows just outside its edges, so only items that overlap its
            // rectangle are compared.
            if ((name == "replyText" || name == "bubbleText") && sight.intersects(apptest::sceneRect(item))) {
                // Climbs to the row the text belongs to, taken as the nearest ancestor with a kind
                // property. Its index and text are what the drawn item is held against.
                QQuickItem* row = item;
                while (row && !row->property("kind").isValid()) row = row->parentItem();
                // Inside the lambda a failed ASSERT leaves only this call of walk, and the test
                // itself goes on.
                ASSERT_TRUE(row);
                const int index = row->property("index").toInt();
                const QString want = row->property("text").toString();
                // A reply's text is compared whole. A bubble's text carries markup around the
                // words, so it only has to contain them; shown is then the wanted text itself, or
                // empty when it is missing.
                const QString shown = name == "replyText" ? item->property("text").toString()
                                                          : item->property("text").toString().contains(want) ? want : "";
                EXPECT_EQ(shown, want) << where << " row " << index;
                EXPECT_EQ(want.startsWith("Reply"), name == "replyText") << where;
                // Half of 120 is 60: at the end every row in sight comes from the second half, at
                // the beginning from the first. This proves that the jump happened.
                EXPECT_EQ(index >= 60, end) << where << " row " << index;
                ++seen;
            }
            for (auto* child : item->childItems()) walk(child);
        };
        walk(list);
        // Without this the checks above could pass by never running; more than three texts must
        // have been in sight.
        EXPECT_GT(seen, 3) << where;
    }
}

// In the narrowest column (the window at its minimum with the phone beside it) the header's
// status row still shows the date: a long branch name is cut in the middle instead.
TEST(TaskHeaderRow, ALongBranchGivesWaySoTheDateStaysInTheColumn) {
    for (bool dark : {false, true}) {
        // The header needs no real task: a plain object with the properties it reads is enough,
        // and it lets the branch name and the date be chosen long.
        apptest::Scene scene(R"(
import QtQuick
import Pevra.TaskScreen
Item {
    TaskHeader {
        objectName: "header"; x: 20; y: 10; width: 290
        pane: QtObject {
            property QtObject header: QtObject {
                property string title: "Make the title bigger"
                property string status: "needsReview"
                property bool live: false
                property string stateChip: ""
                property string progress: ""
                property string statusLine: "Needs your review"
                property string branch: "pevra/make-the-title-bigger-and-bolder"
                property string created: "45 seconds ago"
                property bool canRename: true
            }
        }
    }
})",
                             QSize(330, 90), dark);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        const QRectF header = apptest::sceneRect(scene.find("header"));
        const QRectF date = apptest::sceneRect(scene.find("createdDate"));
        auto* branch = scene.find("branch");
        // Half a pixel is allowed because text widths are fractional.
        EXPECT_LE(date.right(), header.right() + 0.5) << "the date runs past the column";
        // At 290 the branch may give up its place entirely, so its position is checked only when
        // it shows.
        if (branch->isVisible()) {
            EXPECT_LE(apptest::sceneRect(branch).right(), date.left());
        }
        apptest::keep(scene.grab(), QString("task-header-narrow-") + (dark ? "dark" : "light"));
        // A little wider: the branch shows, cut in the middle, and still leaves the date its room.
        scene.find("header")->setWidth(380);
        // At x = 20 and 380 wide, the header now runs past the 330 of the window, which does no
        // harm: only its layout is checked from here on and no picture is taken.
        scene.settle();
        ASSERT_TRUE(branch->isVisible());
        // The implicit width is that of the full name, so a smaller width means the name is cut.
        EXPECT_LT(branch->width(), branch->implicitWidth());
        EXPECT_LE(apptest::sceneRect(scene.find("createdDate")).right(), apptest::sceneRect(scene.find("header")).right() + 0.5);
    }
}
