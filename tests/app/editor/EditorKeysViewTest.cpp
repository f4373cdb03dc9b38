/*
 * Sends real key presses and clicks to a CodeEditor in a window and checks what its controller
 * makes of them. Keys either edit the text or turn into signals such as saveRequested and
 * completionMove, depending on whether the completion list is open and snippet stops are set. Text
 * is set on the root item, as a host would do it, and read back from the inner text item.
 * Recolouring runs on a manual clock, so a test has to advance it before it can see new colours.
 */
#include "AppTestKit.h"
#include "editor/CodeEditorController.h"
#include "editor/CodeHighlighter.h"
#include "Theme/Modal.h"

#include "support/Clock.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::editor;

namespace {

// Both raw pointers are taken from the scene's root item, so they are valid only after open() and
// as long as that scene lives.
class EditorKeys : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<apptest::Scene> scene;
    QQuickItem* edit = nullptr;
    CodeEditorController* ctl = nullptr;

    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override {
        scene.reset();
        Clock::setCurrent(nullptr);
    }

    void open(const QString& text, int caret, const QString& path = "/p/A.swift") {
        scene = std::make_unique<apptest::Scene>(
            "import QtQuick\nimport Pevra.Editor\nCodeEditor { width: 500; height: 300; assists: false; "
            "language: \"swift\"; path: \"" + path + "\" }",
            QSize(500, 300));
        ASSERT_TRUE(scene->ok()) << scene->error().toStdString();
        scene->root()->setProperty("text", text);
        edit = scene->root()->property("textEdit").value<QQuickItem*>();
        ctl = scene->root()->property("controller").value<CodeEditorController*>();
        ASSERT_TRUE(edit && ctl);
        edit->forceActiveFocus();
        // The caret is placed after the text is set, since the offset has to exist in the text;
        // focus comes first so that key presses reach the editor.
        QMetaObject::invokeMethod(edit, "select", Q_ARG(int, caret), Q_ARG(int, caret));
        scene->settle();
    }
    QString text() const { return edit->property("text").toString(); }
    int caret() const { return edit->property("cursorPosition").toInt(); }
    void type(const char* s) {
        for (; *s; ++s) QTest::keyClick(&scene->view(), *s);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&scene->view(), k, m); }
};

TEST_F(EditorKeys, ReturnAndTabEditAsOneUndoableStep) {
    open("func f() {}", 10);
    key(Qt::Key_Return);
    EXPECT_EQ(text(), "func f() {\n    \n}");
    // From 10, the line break and four blanks bring the caret to 15; the second break and the
    // closing brace stay behind it.
    EXPECT_EQ(caret(), 15);
    key(Qt::Key_Tab);
    EXPECT_EQ(text(), "func f() {\n        \n}");
    EXPECT_EQ(scene->root()->property("text").toString(), text());  // written back to the host
    // One undo takes back the four blanks of Tab; the next takes back everything Return inserted,
    // both line breaks and the indent, in one go.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), "func f() {\n    \n}");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), "func f() {}");  // colouring left nothing of its own in the undo history
}

TEST_F(EditorKeys, SaveCompletionAndEscape) {
    open("let a = b", 9);
    QSignalSpy saves(ctl, &CodeEditorController::saveRequested);
    QSignalSpy asks(ctl, &CodeEditorController::completionRequested);
    QSignalSpy dismiss(&ModalGuard::shared(), &ModalGuard::dismissRequested);
    // Shift makes this a different shortcut, so nothing is saved, while Alt held along with Ctrl,
    // as below, does not prevent a save.
    key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(saves.count(), 0);
    key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(text(), "let a = b");
    key(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_EQ(asks.count(), 1);
    // The first argument is true for a request made with Ctrl+Space.
    EXPECT_TRUE(asks[0][0].toBool());

    // Escape: first the snippet stops go, then the panel is asked to close.
    ctl->setSnippetStops({QVariantList{0, 3}, QVariantList{4, 1}});
    // A stop is a pair of start and length, so Tab goes to {0, 3} and selects "let".
    key(Qt::Key_Tab);
    EXPECT_EQ(edit->property("selectedText").toString(), "let");
    key(Qt::Key_Escape);
    EXPECT_EQ(dismiss.count(), 0);
    EXPECT_EQ(ctl->snippetStopCount(), 0);
    // With no stops left, Escape is passed on through ModalGuard, which asks the surrounding panel
    // to close.
    key(Qt::Key_Escape);
    EXPECT_EQ(dismiss.count(), 1);
}

TEST_F(EditorKeys, OpenCompletionListTakesItsKeys) {
    open("let a = b", 9);
    // The controller only reports what was pressed; it does not close the list itself. That is why
    // Tab and Escape still act on the list after Return has already been reported as an accept.
    ctl->setCompletionOpen(true);
    QSignalSpy moves(ctl, &CodeEditorController::completionMove);
    QSignalSpy accepts(ctl, &CodeEditorController::completionAccept);
    QSignalSpy closes(ctl, &CodeEditorController::completionClose);
    for (auto k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_PageUp}) key(k);
    key(Qt::Key_Return);
    key(Qt::Key_Tab);
    key(Qt::Key_Escape);
    ASSERT_EQ(moves.count(), 4);
    // The arrows move by one row and the page keys by 8, the same number of rows that the popup
    // shows at most.
    EXPECT_EQ((QList<int>{moves[0][0].toInt(), moves[1][0].toInt(), moves[2][0].toInt(), moves[3][0].toInt()}),
              (QList<int>{1, -1, 8, -8}));
    EXPECT_EQ(accepts.count(), 2);
    EXPECT_EQ(closes.count(), 1);
    EXPECT_EQ(text(), "let a = b");  // no line break, no spaces
}

TEST_F(EditorKeys, DotAfterAWordAsksForMembers) {
    open("a ", 1);
    QSignalSpy asks(ctl, &CodeEditorController::completionRequested);
    type(".");
    scene->settle();
    EXPECT_EQ(asks.count(), 1);
    // The text is now "a. ", so offset 3 is its end, behind the blank.
    QMetaObject::invokeMethod(edit, "select", Q_ARG(int, 3), Q_ARG(int, 3));
    type(".");
    scene->settle();
    EXPECT_EQ(asks.count(), 1);  // after a blank
}

TEST_F(EditorKeys, TypingRecoloursTheWindowAfterTheQuietTime) {
    open("x\nlet", 1);
    QSignalSpy recoloured(ctl, &CodeEditorController::recoloured);
    auto* doc = ctl->document()->textDocument();
    // Block 1 is the second line, "let", because blocks count from 0. It is coloured as soon as
    // the scene is open, without any advance of the clock. The colours sit in the block's layout
    // and not in the document's own formats, which keeps them out of the undo history.
    EXPECT_FALSE(doc->findBlockByNumber(1).layout()->formats().isEmpty());
    type(" //");
    clock->advance(0.05);
    scene->settle();
    EXPECT_EQ(recoloured.count(), 0);
    // The second 0.05 s completes a quiet time of 0.1 s; the three keys together cause one
    // recolouring.
    clock->advance(0.05);
    scene->settle();
    ASSERT_EQ(recoloured.count(), 1);
    EXPECT_EQ(recoloured[0][0].toInt(), 1);  // only the edited line changed colours
    const auto f = doc->findBlockByNumber(0).layout()->formats();
    // In "x //" only the comment carries a format, starting at offset 2; the x and the blank have
    // none.
    ASSERT_EQ(f.size(), 1);
    EXPECT_EQ(f[0].start, 2);
    EXPECT_EQ(f[0].format.foreground().color(), syntaxColour(SyntaxRole::comment, false));
    EXPECT_EQ(ctl->revision(), 3);
}

}  // namespace

namespace {

TEST_F(EditorKeys, RevealWaitsForTextThenSelectsTheLineOnce) {
    open("", 0);
    scene->root()->setProperty("revealLine", 40);
    scene->settle();
    EXPECT_FALSE(scene->root()->property("revealed").toBool());  // empty: still pending
    QString text;
    for (int i = 1; i <= 60; ++i) text += QString("line %1\n").arg(i);
    scene->root()->setProperty("text", text);
    scene->settle();
    EXPECT_EQ(edit->property("selectedText").toString(), "line 40");
    EXPECT_GT(scene->root()->property("contentY").toDouble(), 0);
    // Clears the selection so that a second reveal would show up as a new one.
    QMetaObject::invokeMethod(edit, "select", Q_ARG(int, 0), Q_ARG(int, 0));
    scene->root()->setProperty("text", text + "more\n");
    scene->settle();
    EXPECT_EQ(edit->property("selectedText").toString(), "");  // only once
}

}  // namespace

namespace {

TEST_F(EditorKeys, AClickMovesTheCaretAndForgetsSnippetStops) {
    open("let a = b\nlet c = d\n", 0);
    ctl->setSnippetStops({QVariantList{4, 1}});
    QRectF r;
    // The first line takes 10 units with its break, so offset 14 is the c in the second line. The
    // caret starts at 0, so it can get to 14 only through the click.
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, 14));
    const QPointF at = edit->mapToScene(r.center());
    QTest::mouseClick(&scene->view(), Qt::LeftButton, {}, at.toPoint());
    scene->settle();
    EXPECT_EQ(ctl->snippetStopCount(), 0);
    EXPECT_EQ(caret(), 14);  // the text still takes the click
}

}  // namespace
