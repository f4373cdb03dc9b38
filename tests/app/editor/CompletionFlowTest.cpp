/*
 * Types real keys into a CodeEditor rendered offscreen and checks when its completion list opens,
 * what it holds and what accepting a row does to the text. The CompletionFlow tests switch off the
 * editor's own assists and attach a controller wired to a canned answer, with a manual clock
 * deciding when the wait before a question is over. The popup test instead uses the editor's own
 * controller and also checks the drawn pixels.
 */
#include "AppTestKit.h"
#include "editor/CodeEditorController.h"
#include "editor/CompletionController.h"

#include "support/Clock.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::editor;

namespace {

// Each test calls open once, then types, moves the clock and settles the scene. Answers must be
// set before the clock passes the wait, because fetch copies whatever the answer field holds at
// that moment.
class CompletionFlow : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<apptest::Scene> scene;
    QQuickItem* edit = nullptr;
    CodeEditorController* editor = nullptr;
    std::unique_ptr<CompletionController> completion;
    std::vector<std::string> asked;  // the texts the server was asked about
    std::vector<CompletionItem> answer;

    // Installed before open makes the editor and the controller, so both run on the manual clock
    // from the start.
    void SetUp() override { Clock::setCurrent(clock); }
    void TearDown() override {
        // The controller goes first because it is attached to an editor that the scene owns. The
        // clock is put back last, when nothing made by the test is left to use it.
        completion.reset();
        scene.reset();
        Clock::setCurrent(nullptr);
    }
    // The language also serves as the file's extension. The covered flag decides whether the
    // controller treats the file as one the server can answer for.
    void open(const QString& text, const QString& language, bool covered) {
        scene = std::make_unique<apptest::Scene>(
            "import QtQuick\nimport Pevra.Editor\nCodeEditor { width: 500; height: 300; assists: false; language: \"" +
                language + "\"; path: \"/p/A." + language + "\" }",
            QSize(500, 300));
        ASSERT_TRUE(scene->ok()) << scene->error().toStdString();
        scene->root()->setProperty("text", text);
        edit = scene->root()->property("textEdit").value<QQuickItem*>();
        editor = scene->root()->property("controller").value<CodeEditorController*>();
        CompletionController::Wiring w;
        w.covers = [covered](const std::string&) { return covered; };
        w.fetch = [this](const std::string&, const std::string& text, int64_t) {
            asked.push_back(text);
            return answer;
        };
        // Runs the work in place instead of on another thread, so the asked list needs no lock and
        // a fetch is over as soon as it is started.
        w.background = [](std::function<void()> fn) { fn(); };
        completion = std::make_unique<CompletionController>(w);
        completion->attach(editor);
        edit->forceActiveFocus();
        // An empty selection at the end of the text puts the caret there, so typed letters are
        // added after the last line break.
        QMetaObject::invokeMethod(edit, "select", Q_ARG(int, int(text.size())), Q_ARG(int, int(text.size())));
        scene->settle();
    }
    // The scene settles once, after the last key, so a check made after this call sees the state
    // for the whole string, not for each letter.
    void type(const char* s) {
        for (; *s; ++s) QTest::keyClick(&scene->view(), *s);
        scene->settle();
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& r : completion->model()->rows()) out.push_back(r.item.label);
        return out;
    }
    QString text() const { return edit->property("text").toString(); }
};

TEST_F(CompletionFlow, LocalWordsOpenAfterThreeLetters) {
    // The text ends in a line break, so the typed letters start a word of their own on an empty
    // line.
    open("value vacuum\n", "plain", false);
    type("va");
    EXPECT_FALSE(completion->isOpen());
    type("l");
    ASSERT_TRUE(completion->isOpen());
    ASSERT_FALSE(labels().empty());
    EXPECT_EQ(labels()[0], "value");
    // Each matched letter is wrapped in its own bold tag, even when the letters are adjacent.
    EXPECT_EQ(completion->model()->data(completion->model()->index(0), CompletionModel::LabelRole).toString(),
              "<b>v</b><b>a</b><b>l</b>ue");
    type(" ");
    EXPECT_FALSE(completion->isOpen());  // not a word character: closed
    // The file is not covered, so the words came from the text itself and the server was never
    // asked.
    EXPECT_TRUE(asked.empty());
}

TEST_F(CompletionFlow, ServerAnswersAfterTheQuietTimeAndStaleOnesAreDropped) {
    // The second item is a snippet: ${1:x} marks the first stop, with x as its default text.
    answer = {{"count", "count", "Int", 10, "count", false, false},
              {"compare", "compare(${1:x})", "", 2, "compare", true, false}};
    open("let c = 1\n", "swift", true);
    type("s.co");
    // The manual clock has not moved since the keys were typed, so the question is still waiting.
    EXPECT_TRUE(asked.empty());  // not before 0.04 s
    clock->advance(0.04);
    scene->settle();
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_TRUE(completion->isOpen());
    EXPECT_EQ(labels(), (std::vector<std::string>{"count", "compare"}));

    // A closed list makes the pending answer stale.
    type("m");
    completion->close();
    clock->advance(0.04);
    scene->settle();
    EXPECT_EQ(asked.size(), 1u);  // the request was cancelled with the list

    // Accepting a snippet selects its first stop.
    completion->request(true);
    clock->advance(0.04);
    scene->settle();
    ASSERT_TRUE(completion->isOpen());
    // The first row is selected when the list opens; one step down reaches the snippet.
    completion->model()->move(1);
    ASSERT_EQ(labels()[size_t(completion->model()->selected())], "compare");
    QTest::keyClick(&scene->view(), Qt::Key_Return);
    scene->settle();
    // The typed "com" is replaced, not added to: "s.com" becomes "s.compare(x)", with the stop's
    // marker gone and its default text selected.
    EXPECT_EQ(text(), "let c = 1\ns.compare(x)");
    EXPECT_EQ(edit->property("selectedText").toString(), "x");
    EXPECT_FALSE(completion->isOpen());
}

// Ctrl+S saves and closes the list; the server's answer to the last letters, still on its way,
// does not bring it back.
TEST_F(CompletionFlow, ASaveClosesTheListAndItsPendingAnswer) {
    answer = {{"count", "count", "Int", 10, "count", false, false}};
    open("let c = 1\n", "swift", true);
    int saves = 0;
    QObject::connect(editor, &CodeEditorController::saveRequested, [&] { ++saves; });
    type("s.co");
    clock->advance(0.04);
    scene->settle();
    ASSERT_TRUE(completion->isOpen());
    // The clock stands still after this key, so the question for "cou" has not reached fetch when
    // the save comes.
    type("u");  // a new question is under way
    QTest::keyClick(&scene->view(), Qt::Key_S, Qt::ControlModifier);
    scene->settle();
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(completion->isOpen());
    clock->advance(0.04);
    scene->settle();
    EXPECT_FALSE(completion->isOpen());
    // Still only the question for "s.co": closing the list dropped the waiting one, so its text
    // was never sent.
    EXPECT_EQ(asked.size(), 1u);
}

}  // namespace

namespace {

TEST(CompletionPopup, TheEditorsOwnListShowsUnderTheWord) {
    apptest::Scene scene("import QtQuick\nimport Pevra.Editor\nRectangle { color: \"white\"; CodeEditor { "
                         "objectName: \"editor\"; anchors.fill: parent; language: \"plain\"; text: \"value vacuum\\n\" } }",
                         QSize(600, 300));
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    auto* root = scene.find("editor");
    auto* edit = root->property("textEdit").value<QQuickItem*>();
    auto* comp = root->property("completion").value<CompletionController*>();
    edit->forceActiveFocus();
    // 13 is the length of "value vacuum" plus its line break, so the caret lands at the start of
    // the empty last line.
    QMetaObject::invokeMethod(edit, "select", Q_ARG(int, 13), Q_ARG(int, 13));
    for (char c : std::string("va")) QTest::keyClick(&scene.view(), c);
    // Two letters do not open the list by themselves, so it is asked for with Ctrl+Space.
    QTest::keyClick(&scene.view(), Qt::Key_Space, Qt::ControlModifier);
    scene.settle();
    ASSERT_TRUE(comp->isOpen());
    std::vector<std::string> labels;
    for (const auto& r : comp->model()->rows()) labels.push_back(r.item.label);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "vacuum"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "value"), labels.end());
    const QImage image = scene.grab();
    apptest::keep(image, "editor-completion");
    QRectF word;
    // Position 13 is where the typed word starts, so this rectangle gives the line's bottom edge.
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, word), Q_ARG(int, 13));
    // The list's fill just under the typed word's line, left of it by 36 (kept 8 inside).
    const QColor selectedRow(226, 226, 231);
    // Counts matching pixels along one horizontal line through the first row. Letters drawn on
    // that line do not match the fill, so the bound stays well below the row's full width.
    int selectedPixels = 0;
    for (int x = 0; x < image.width(); ++x)
        if (apptest::colorDistance(image.pixelColor(x, int(edit->mapToScene(word.bottomLeft()).y()) + 3 + 4 + 12), selectedRow) <= 3)
            ++selectedPixels;
    EXPECT_GT(selectedPixels, 300);  // the first row is selected, nearly 460 wide
    // A soft shadow just under the list, gone a little further down.
    auto* popup = root->findChild<QQuickItem*>("completionPopup");
    // Stops here if the popup is not found, since its geometry is read next.
    ASSERT_TRUE(popup);
    const QPointF under = popup->mapToScene(QPointF(popup->width() / 2, popup->height()));
    const QColor shade = image.pixelColor(int(under.x()), int(under.y()) + 3);
    EXPECT_LT(shade.lightness(), 250) << shade.name().toStdString();
    EXPECT_TRUE(apptest::pixelIs(image, int(under.x()), int(under.y()) + 40, Qt::white));
    // Moves from the first row to the second, which is why the accepted word is labels[1]; it
    // takes the place of the typed "va".
    QTest::keyClick(&scene.view(), Qt::Key_Down);
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    scene.settle();
    EXPECT_FALSE(comp->isOpen());
    EXPECT_EQ(edit->property("text").toString(), "value vacuum\n" + QString::fromStdString(labels[1]));
}

}  // namespace
