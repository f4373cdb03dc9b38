/*
 * Runs a DiagnosticsController against a real CodeEditor scene, from typed keys to the painted
 * marks. A manual clock decides when a pull is due, and the wired pull function records the text
 * it was given and returns whatever the test last put in answer. The clock must be installed
 * before the scene is opened, and the scene must be destroyed before the clock is taken away.
 * Tests then read the controller's list or count pixels in a grabbed image.
 */
#include "AppTestKit.h"
#include "editor/CodeEditorController.h"
#include "editor/Colouring.h"
#include "editor/DiagnosticsController.h"

#include "support/Clock.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::editor;
using Server = SourceKitLSP::Diagnostic;

namespace {

// The raw pointers refer to objects of the current scene and are usable only between open() and
// the next scene.reset(). The lists pulled and answer belong to the fixture and outlive a scene.
class DiagnosticsFlow : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<apptest::Scene> scene;
    QQuickItem* edit = nullptr;
    CodeEditorController* editor = nullptr;
    DiagnosticsController* diag = nullptr;
    std::vector<std::string> pulled;
    std::vector<Server> answer;

    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override {
        // The scene goes first, while the manual clock is still current, so nothing in it runs on
        // a different clock during teardown.
        scene.reset();
        Clock::setCurrent(nullptr);
    }
    void open(const QString& text, int width = 600) {
        scene = std::make_unique<apptest::Scene>(
            "import QtQuick\nimport Pevra.Editor\nRectangle { color: \"white\"; CodeEditor { "
            "objectName: \"editor\"; anchors.fill: parent; assists: false; language: \"swift\"; path: \"/p/A.swift\" } }",
            QSize(width, 200));
        ASSERT_TRUE(scene->ok()) << scene->error().toStdString();
        auto* root = scene->find("editor");
        root->setProperty("text", text);
        edit = root->property("textEdit").value<QQuickItem*>();
        editor = root->property("controller").value<CodeEditorController*>();
        // The wiring replaces the server side: covers accepts any path, and installPush ignores
        // the callback, so diagnostics can arrive through pull alone.
        DiagnosticsController::Wiring w;
        w.covers = [](const std::string&) { return true; };
        // Reads answer at the moment of the call, so a test must set it before the clock reaches
        // the pull.
        w.pull = [this](const std::string&, const std::string& text) -> std::optional<std::vector<Server>> {
            pulled.push_back(text);
            return answer;
        };
        // Runs the work at once on the calling thread, so an answer is in place when wait()
        // returns and no test has to wait for a thread.
        w.background = [](std::function<void()> fn) { fn(); };
        w.installPush = [](DiagnosticsController::Pushed) {};
        diag = new DiagnosticsController(w, root);
        diag->attach(editor);
        scene->find("decorations")->setProperty("diagnostics", QVariant::fromValue<QObject*>(diag));
        edit->forceActiveFocus();
        // Equal ends make a bare caret after the last character, so type() appends and leaves
        // earlier ranges where they are.
        QMetaObject::invokeMethod(edit, "select", Q_ARG(int, int(text.size())), Q_ARG(int, int(text.size())));
        scene->settle();
    }
    void type(const char* s) {
        for (; *s; ++s) QTest::keyClick(&scene->view(), *s);
        scene->settle();
    }
    void wait(double seconds) {
        clock->advance(seconds);
        scene->settle();
    }
    // Pixels near a colour in a band of the window.
    int near(const QImage& image, const QRect& band, const QColor& colour, int tolerance = 40) {
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
        // <= in both loops: a 9 by 9 band checks 81 pixels.
        int n = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                if (apptest::colorDistance(image.pixelColor(x, y), colour) <= tolerance) ++n;
        return n;
    }
};

TEST_F(DiagnosticsFlow, PullsOncePerBurstAndDropsStaleAnswers) {
    answer = {{0, 8, 0, 9, 1, "cannot convert"}};
    open("let a = b\n");
    QSignalSpy changed(diag, &DiagnosticsController::diagnosticsChanged);
    wait(0.3);
    ASSERT_EQ(pulled.size(), 1u);
    ASSERT_EQ(diag->count(), 1);
    EXPECT_EQ(diag->diagnostics()[0].location, 8);

    type("xy");
    wait(0.3);
    EXPECT_EQ(pulled.size(), 1u);  // 0.4 s after the last key
    wait(0.1);
    EXPECT_EQ(pulled.size(), 2u);
    EXPECT_EQ(changed.count(), 1);  // the same list again is not reported
    wait(1);
    EXPECT_EQ(pulled.size(), 2u);  // never twice for one text

    // The range is half open, [8, 9): offset 8 lies inside it and 7 just before it.
    EXPECT_EQ(diag->messageAt(8), "cannot convert");
    EXPECT_EQ(diag->messageAt(7), "");

    // An edit moves the shown ranges until fresh ones arrive.
    QMetaObject::invokeMethod(edit, "select", Q_ARG(int, 0), Q_ARG(int, 0));
    answer = {};
    type("  ");
    // The two blanks go in at offset 0 and push the range from 8 to 10. type() does not advance
    // the clock, so no new pull has happened yet and this is still the old diagnostic.
    EXPECT_EQ(diag->diagnostics()[0].location, 10);
    wait(0.4);
    EXPECT_EQ(diag->count(), 0);  // an empty answer clears them
}

TEST_F(DiagnosticsFlow, OneDotAndPillPerLineAndNoPillWhenNarrow) {
    // Three diagnostics for one line, deliberately out of order. Sorted by position they are the
    // warning at 0, the error at 4 and the warning at 8, so the line is marked as a warning
    // although it also holds an error.
    answer = {{0, 4, 0, 5, 1, "first"}, {0, 8, 0, 9, 2, "second"}, {0, 0, 0, 3, 2, "third"}};
    for (int width : {600, 140}) {
        open("let a = b\nlet c = d\n", width);
        wait(0.3);
        ASSERT_EQ(diag->count(), 3);
        const QImage image = scene->grab();
        apptest::keep(image, QString("editor-diagnostics-%1").arg(width));
        const QColor error = markColour(MarkColour::error, false);
        const QColor warning = markColour(MarkColour::warning, false);
        // The rectangle of offset 0 gives the first line's centre and height; the band for the
        // second line's dot lies one line height lower.
        const QRectF line = [&] {
            QRectF r;
            QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, 0));
            return r;
        }();
        const int mid = int(line.center().y());
        // The dot of the line's first diagnostic: the warning at 0 sorts first.
        EXPECT_GT(near(image, QRect(12, mid - 4, 9, 9), warning), 20) << width;
        EXPECT_EQ(near(image, QRect(12, mid - 4, 9, 9), error, 20), 0) << width;
        // The second line has no mark.
        EXPECT_EQ(near(image, QRect(12, mid + int(line.height()) - 4, 9, 9), warning), 0) << width;
        // The pill, tinted, after the line's text.
        const QColor tint = apptest::composite(QColor(warning.red(), warning.green(), warning.blue(), 31), Qt::white);
        const int pill = near(image, QRect(150, mid - 8, 400, 16), tint, 6);
        if (width == 600) EXPECT_GT(pill, 200);
        else EXPECT_EQ(pill, 0);
        // Drops this width's window before the next open(), which sets edit, editor and diag anew.
        scene.reset();
    }
}

}  // namespace
