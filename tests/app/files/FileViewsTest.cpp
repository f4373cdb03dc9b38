/*
 * Shows the QML of the file tree, the file viewer and the attachment chips in a test window, and
 * checks what a person sees there and what their input does. A test typically makes files under
 * the fixture's root, hands a view model to the scene as a QML property, then finds items by
 * object name and reads their properties or sends them mouse and key events. Reading and indexing
 * finish after the calls that start them, so a settle on a condition comes before checks on their
 * results. A scene settle then lets the QML catch up with the view model.
 */
#include "AppTestKit.h"
#include "files/Attachments.h"
#include "files/FileBrowserVM.h"

#include <QQuickItem>
#include "files/FileViewerVM.h"
#include "FilesKit.h"
#include "files/ReadOnlyLines.h"
#include "RecordingOpener.h"
#include "Theme/PlatformText.h"
#include "Theme/Theme.h"
#include "TestKit.h"

#include <QFileInfo>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace pevra;
using namespace pevra::filestest;

namespace {

// Builds the path from the source folder, so the scenes load the QML files as they stand in the
// source tree.
QString qmlFile(const char* name) { return QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/files/qml/") + name; }

}  // namespace

using FileViews = FilesFixture;

// Covers the three states of the browser's view: the tree, a search with hits, and a search
// without any. The same browser and scene go through all of them, so each switch happens in a live
// view.
TEST_F(FileViews, TreeShowsOpenFoldersAndSearchShowsItsSelection) {
    make("App/ContentView.swift");
    make("App/Model.swift");
    make("README.md");
    // Has to come before the browser is made, which then starts with App open. With App closed the
    // tree would have two rows, App and README.md, instead of four.
    FileTreeMemory::of(root, *defaults)->set(root + "/App", true);
    FileBrowserVM browser(root, *defaults);
    apptest::Scene scene(qmlFile("FileTreeView.qml"), QSize(280, 400), false,
                         {{"browser", QVariant::fromValue<QObject*>(&browser)}, {"title", "Todos"}, {"pinned", false}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // The index and the tree are filled separately, so both are waited for. The index counts files
    // alone (3), while the rows count the open folder as well (4).
    ASSERT_TRUE(settle([&] { return browser.indexCount() == 3 && browser.tree()->rows().size() == 4; }));
    scene.settle();
    EXPECT_EQ(scene.find("title")->property("text").toString(), "Files");  // unpinned: an empty band above
    auto* tree = scene.find("tree");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->property("count").toInt(), 4);  // App, its two files, README.md
    apptest::keep(scene.grab(), "files-tree");

    // Two of the three names contain "swift", so README.md drops out and the results below count
    // 2. Moving the selection gives the kept picture a selected row.
    browser.setQuery("swift");
    browser.moveSelection(1);
    scene.settle();
    EXPECT_FALSE(tree->isVisible());
    auto* results = scene.find("results");
    EXPECT_TRUE(results->isVisible());
    EXPECT_EQ(results->property("count").toInt(), 2);
    EXPECT_FALSE(scene.find("noMatch")->isVisible());
    apptest::keep(scene.grab(), "files-search");

    // Blanks alone find nothing, and the view says so with its no-match note.
    browser.setQuery("   ");
    scene.settle();
    EXPECT_TRUE(scene.find("noMatch")->isVisible());
}

// Follows one Markdown file from its rendered view through editing to an attempt to close it
// unsaved, then checks that input in the editor reaches the view model.
TEST_F(FileViews, ViewerShowsDirtyStateAndTheUnsavedBar) {
    const auto path = make("Notes.md", "# Title\n\nSome *text*.\n");
    FileViewerVM file(path, true);
    // Takes the place of the handler for messages, so that any the viewer raises go nowhere.
    file.toast = [](Toast) {};
    file.load();
    // The load call returns before the text is there. Without this wait the scene could be checked
    // while the file is still being read.
    ASSERT_TRUE(settle([&] { return file.loaded(); }));
    apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(700, 420), false,
                         {{"file", QVariant::fromValue<QObject*>(&file)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    EXPECT_TRUE(scene.find("markdown")->isVisible());
    EXPECT_FALSE(scene.find("editor")->isVisible());
    EXPECT_FALSE(scene.find("dirtyDot")->isVisible());
    apptest::keep(scene.grab(), "files-viewer-markdown");

    // Switches from the rendered Markdown to the editor. The added line then makes the text differ
    // from the saved one, and that is why the close request brings up the unsaved bar.
    file.setEditing(true);
    file.setText(file.text() + "More.\n");
    file.closing()->requestClose();
    scene.settle();
    EXPECT_TRUE(scene.find("editor")->isVisible());
    EXPECT_TRUE(scene.find("dirtyDot")->isVisible());
    EXPECT_TRUE(scene.find("saveButton")->isVisible());
    EXPECT_EQ(scene.find("saveButton")->property("text").toString(), "Save  Ctrl+S");
    EXPECT_TRUE(scene.find("unsavedBar")->isVisible());
    apptest::keep(scene.grab(), "files-viewer-unsaved");

    // Typing goes through the code editor back into the file's text.
    auto* edit = scene.find("editor")->property("textEdit").value<QQuickItem*>();
    ASSERT_TRUE(edit);
    // Inserts at position 0 through the text item itself, as typing would, and not through the
    // view model. The file's text can therefore start with "Typed. " only if the editor passes its
    // changes back.
    QMetaObject::invokeMethod(edit, "insert", Q_ARG(int, 0), Q_ARG(QString, "Typed. "));
    scene.settle();
    EXPECT_TRUE(file.text().startsWith("Typed. # Title")) << file.text().toStdString();
    // The editor has no colouring of its own for Markdown and treats it as plain text.
    EXPECT_EQ(scene.find("editor")->property("language").toString(), "plain");
}

// Docked beside the phone the viewer is narrow: the unsaved bar's message gives way to its
// buttons instead of running under them, light and dark.
TEST_F(FileViews, TheUnsavedBarsMessageStaysClearOfItsButtonsWhenNarrow) {
    const auto path = make("ContentView.swift", "import SwiftUI\n");
    // Each appearance gets its own view model. The edit in the first round is never saved, so the
    // second round reads the same text from disk again.
    for (bool dark : {false, true}) {
        FileViewerVM file(path, true);
        file.toast = [](Toast) {};
        file.load();
        ASSERT_TRUE(settle([&] { return file.loaded(); }));
        apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(360, 300), dark,
                             {{"file", QVariant::fromValue<QObject*>(&file)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        // A Swift file needs no switch to editing first: changed text alone is enough for the
        // close request to be held back by the bar.
        file.setText("import SwiftUI // edited\n");
        file.closing()->requestClose();
        scene.settle();
        auto* message = scene.find("unsavedMessage");
        auto* buttons = scene.find("unsavedButtons");
        ASSERT_TRUE(message && buttons);
        // Both rectangles are mapped to scene coordinates, because positions relative to different
        // parents could not be compared.
        const QRectF m = message->mapRectToScene(QRectF(0, 0, message->width(), message->height()));
        const QRectF b = buttons->mapRectToScene(QRectF(0, 0, buttons->width(), buttons->height()));
        EXPECT_FALSE(m.intersects(b)) << "the message runs under the buttons";
        // Guards the check above: a message squeezed to no width would also stay clear of the
        // buttons.
        EXPECT_GT(m.width(), 100) << "no room left for the message";
        for (const char* name : {"keepEditing", "discardChanges", "saveAndClose"}) {
            auto* button = scene.find(name);
            ASSERT_TRUE(button) << name;
            const QRectF r = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            // The rectangle is the scene's own size, so a button pushed partly over an edge fails
            // even if it overlaps nothing.
            EXPECT_TRUE(QRectF(0, 0, 360, 300).contains(r)) << name << " lies outside the viewer";
            EXPECT_FALSE(r.intersects(m)) << name;
        }
        apptest::keep(scene.grab(), QString("files-viewer-unsaved-narrow-") + (dark ? "dark" : "light"));
    }
}

namespace {

// The editor's scroll position shows the start of `line` (1-based), and that line is selected.
void expectRevealed(QQuickItem* editor, int line, const QString& lineText) {
    auto* edit = editor->property("textEdit").value<QQuickItem*>();
    // A failed ASSERT leaves only this helper; the test that called it goes on with its next line.
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->property("selectedText").toString(), lineText) << "line " << line;
    QRectF rect;
    // Asks the text item where the selection starts. The answer is in the text's own coordinates,
    // the same ones contentY scrolls through, so it can be compared with the visible range from
    // contentY to contentY plus the height.
    QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, rect),
                              Q_ARG(int, edit->property("selectionStart").toInt()));
    const double top = editor->property("contentY").toDouble();
    const double height = editor->height();
    EXPECT_GT(top, 0) << "line " << line;
    EXPECT_GE(rect.top(), top) << "line " << line;
    EXPECT_LE(rect.bottom(), top + height) << "line " << line;
}

}  // namespace

// Covers the three ways a line request can arrive: before the text is read, again for the line
// already asked for, and for a line past the end of the file.
TEST_F(FileViews, AFileOpenedAtALineShowsThatLineSelectedAndAskingAgainRevealsItAgain) {
    QByteArray body;
    for (int i = 1; i <= 400; ++i) body += "let value" + QByteArray::number(i) + " = " + QByteArray::number(i) + "\n";
    const auto path = make("Long.swift", body);
    FileViewerVM file(path, true);
    file.toast = [](Toast) {};
    file.revealLine(250);  // as the hosts do, before the text is read
    apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(700, 420), false,
                         {{"file", QVariant::fromValue<QObject*>(&file)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // Loading starts with the viewer already on screen, so the line asked for earlier has to be
    // kept until the text arrives and then be shown.
    file.load();
    ASSERT_TRUE(settle([&] { return file.loaded(); }));
    scene.settle();
    auto* editor = scene.find("editor");
    expectRevealed(editor, 250, "let value250 = 250");
    apptest::keep(scene.grab(), "files-viewer-line");

    // Scrolled away, then the same file opened at a line again: back there.
    editor->setProperty("contentY", 0);
    // The number is the same as the last time. A viewer that reacted only to a changed line number
    // would stay at the top here.
    file.revealLine(250);
    scene.settle();
    expectRevealed(editor, 250, "let value250 = 250");
    // Past the end: the last line, here the empty one after the final newline.
    file.revealLine(9000);
    scene.settle();
    expectRevealed(editor, 401, "");
    // An empty selection fits many places, so its position is checked too: the very end of the
    // text. The byte count of the body can serve as a character position because the text is plain
    // ASCII.
    EXPECT_EQ(editor->property("textEdit").value<QQuickItem*>()->property("selectionStart").toInt(), body.size());
}

// Walks the header through its states on one open file: no diagnostics, errors with warnings, a
// single warning, and the preview button with its two conditions. Opening the file in another
// program comes last.
TEST_F(FileViews, HeaderCountsDiagnosticsAndOffersPreviewAndOpenInXcode) {
    const auto path = make("A.swift", "struct A {}\n");
    FileViewerVM file(path, true);
    file.toast = [](Toast) {};
    bool ready = false;
    QString previewed;
    // Captures the flag by reference, so that the test can change the answer later without
    // replacing the function.
    file.preview()->ready = [&] { return ready; };
    file.preview()->show = [&](const QString& p) { previewed = p; };
    file.load();
    ASSERT_TRUE(settle([&] { return file.loaded(); }));
    apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(760, 300), false,
                         {{"file", QVariant::fromValue<QObject*>(&file)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    EXPECT_FALSE(scene.find("counts")->isVisible());
    EXPECT_EQ(scene.root()->property("icon").toString(), "swift");

    // Seven diagnostics: two errors, five warnings; the tooltip lists the first six.
    QVariantList list;
    // Severity 1 is counted as an error and 2 as a warning: i = 1 and 2 give severity 1, and i = 3
    // to 7 give severity 2.
    for (int i = 1; i <= 7; ++i)
        list << QVariantMap{{"line", i}, {"severity", i <= 2 ? 1 : 2}, {"message", QString("problem %1").arg(i)}};
    file.problems()->setDiagnostics(list);
    file.setText(file.text() + "let b = 1\n");
    scene.settle();
    EXPECT_TRUE(scene.find("counts")->isVisible());
    EXPECT_EQ(scene.find("errorCount")->property("text").toString(), "2");
    EXPECT_EQ(scene.find("warningCount")->property("text").toString(), "5");
    // Six parts after splitting means the seventh diagnostic is left out and no further line or
    // final newline follows the sixth.
    EXPECT_EQ(file.problems()->diagnosticsTip().split('\n').size(), 6);
    EXPECT_TRUE(file.problems()->diagnosticsTip().startsWith("Line 1: problem 1\nLine 2: problem 2"));
    EXPECT_TRUE(scene.find("dirtyDot")->isVisible());
    apptest::keep(scene.grab(), "files-viewer-counts");
    // A new list replaces the old one and is not added to it. With no errors left, the error count
    // disappears and does not show a zero.
    file.problems()->setDiagnostics({QVariantMap{{"line", 3}, {"severity", 2}, {"message", "unused"}}});
    scene.settle();
    EXPECT_FALSE(scene.find("errorCount")->isVisible());
    EXPECT_TRUE(scene.find("warningCount")->isVisible());

    // The preview button: "#Preview" in the text and the task's app ready.
    EXPECT_FALSE(scene.find("previewButton")->isVisible());
    ready = true;
    // Changing the flag tells nobody, since ready is a plain function. The signal is what makes
    // the header ask it again.
    emit file.preview()->changed();
    scene.settle();
    EXPECT_FALSE(scene.find("previewButton")->isVisible());  // no "#Preview" yet
    // The condition looks at the text as it stands in the viewer, so the button appears without a
    // save.
    file.setText(file.text() + "#Preview { A() }\n");
    scene.settle();
    EXPECT_TRUE(scene.find("previewButton")->isVisible());
    file.preview()->showPreview();
    EXPECT_EQ(previewed, path);

    // The recorder stands in for the current opener during the call, so the URL is noted and can
    // be compared with the file's own.
    auto opener = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(opener);
    file.openExternally();
    UrlOpener::setCurrent(nullptr);
    EXPECT_EQ(opener->opened, std::vector<QUrl>{QUrl::fromLocalFile(path)});
}

// Presses Ctrl+S with the focus first in the editor and then on the viewer around it, and counts
// the writes. A key press handled in both places would show up as two.
TEST_F(FileViews, CtrlSSavesOnceWhereverTheFocusIsInTheViewer) {
    const auto path = make("A.swift", "let a = 1\n");
    FileViewerVM file(path, true);
    file.toast = [](Toast) {};
    int writes = 0;
    // Copies the original function before it is replaced. The wrapper calls this copy, so the file
    // is still written; calling file.write from inside the wrapper would make it call itself
    // without end.
    const auto write = file.write;
    file.write = [&writes, write](const QString& p, const QByteArray& b) {
        ++writes;
        return write(p, b);
    };
    file.load();
    ASSERT_TRUE(settle([&] { return file.loaded(); }));
    apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(700, 420), false,
                         {{"file", QVariant::fromValue<QObject*>(&file)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    auto* edit = scene.find("editor")->property("textEdit").value<QQuickItem*>();
    ASSERT_TRUE(edit);
    struct Case {
        const char* where;
        bool inEditor;
    };
    for (const auto& c : {Case{"the editor", true}, Case{"the viewer", false}}) {
        // The added line makes the file differ from its saved text, so there is something to save
        // in each round.
        file.setText(file.text() + "// more\n");
        if (c.inEditor) edit->forceActiveFocus();
        else scene.root()->forceActiveFocus();
        scene.settle();
        const int before = writes;
        // Made before the key press so that the signal cannot be missed, and made anew in each
        // round so that its count starts at zero.
        QSignalSpy done(&file, &FileViewerVM::saveFinished);
        QTest::keyClick(&scene.view(), Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(settle([&] { return done.size() == 1; })) << c.where;
        // Gives a second write, if there were one, time to happen before the count is compared.
        scene.settle();
        EXPECT_EQ(writes, before + 1) << c.where;
        EXPECT_FALSE(file.dirty()) << c.where;
        // Ctrl+Shift+S is no save.
        file.setText(file.text() + " ");
        // The space just added has made the file dirty again, so a save set off by mistake would
        // have something to write and would raise the count.
        QTest::keyClick(&scene.view(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        scene.settle();
        EXPECT_EQ(writes, before + 1) << c.where;
        // Going back to the saved text clears the unsaved state without writing, so the next round
        // starts from a clean file.
        file.setText(file.saved());
    }
}

// The six attachments become chip0 to chip5 in the order added. Badges count the elements alone:
// chip1 and chip3 are the first and second element and show 1 and 2, whatever files stand between
// them.
TEST_F(FileViews, ChipStripNumbersElementsAloneAndFadesWhenItOverflows) {
    AttachmentList list;
    list.add(make("Sources/ContentView.swift"));
    // The last argument is the element's place and becomes the chip's second line. The other
    // element is added without one, so its chip has none.
    list.addElement("E1", "Button \u201cSave\u201d", "ContentView.swift:18");
    list.add(make("Notes.md"));
    list.addElement("E2", "Text \u201cHello\u201d");
    list.add(folder("Assets"));
    list.add(root + "/gone.png");  // a picture deleted after it was attached
    for (bool dark : {false, true}) {
        apptest::Scene scene(qmlFile("AttachmentChips.qml"), QSize(300, 44), dark,
                             {{"attachments", QVariant::fromValue<QObject*>(&list)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        scene.grab();
        EXPECT_EQ(apptest::findItem(scene.find("chip3"), "badge")->property("text").toString(), "2");
        EXPECT_EQ(apptest::findItem(scene.find("chip1"), "badge")->property("text").toString(), "1");
        // The element's second line; none for an element without a place.
        EXPECT_TRUE(apptest::findItem(scene.find("chip1"), "chipSubtitle")->isVisible());
        EXPECT_EQ(apptest::findItem(scene.find("chip1"), "chipSubtitle")->property("text").toString(), "ContentView.swift:18");
        EXPECT_FALSE(apptest::findItem(scene.find("chip3"), "chipSubtitle")->isVisible());
        // A folder and a missing picture show a file's symbol.
        EXPECT_EQ(apptest::findItem(scene.find("chip4"), "fileSymbol")->property("name").toString(), "doc.fill");
        EXPECT_TRUE(apptest::findItem(scene.find("chip5"), "fileSymbol")->isVisible());
        // The picture's path leads to no file, so there is nothing to draw a thumbnail from and
        // the symbol stands in its place.
        EXPECT_FALSE(apptest::findItem(scene.find("chip5"), "thumb")->isVisible());
        auto* chip = scene.find("chip0");
        EXPECT_EQ(chip->height(), 38);
        EXPECT_EQ(chip->property("radius").toDouble(), 10);
        EXPECT_EQ(chip->property("color").value<QColor>(), Theme::resolved("bg", dark));
        // Six chips do not fit in a strip 300 wide, and the fade marks that more follow.
        EXPECT_TRUE(scene.find("fade")->isVisible());
        apptest::keep(scene.grab(), dark ? "files-chips-dark" : "files-chips");
    }
    // The scene is built while the list is still full and the attachments are removed afterwards,
    // so the fade has to go away in a strip already on screen.
    apptest::Scene scene(qmlFile("AttachmentChips.qml"), QSize(300, 44), false,
                         {{"attachments", QVariant::fromValue<QObject*>(&list)}});
    list.remove(6);
    list.remove(5);
    list.remove(4);
    list.remove(3);
    list.remove(2);
    list.remove(1);
    scene.settle();
    scene.grab();
    EXPECT_FALSE(scene.find("fade")->isVisible());
}

// Tries one name that fits in 80 and one that does not. The fade has to follow the overflow flag
// in both cases.
TEST_F(FileViews, FadingTextCutsALongLineAtItsWidthWithAFadeInsteadOfAnEllipsis) {
    struct Case {
        QString text;
        bool overflows;
    };
    for (const auto& c : {Case{"Short.swift", false}, Case{"AVeryLongFileNameThatNeverFitsInAChip.swift", true}}) {
        apptest::Scene scene(qmlFile("FadingText.qml"), QSize(300, 40), false, {{"text", c.text}, {"maxWidth", 80}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        auto* line = scene.root();
        EXPECT_EQ(line->property("overflows").toBool(), c.overflows) << c.text.toStdString();
        EXPECT_EQ(scene.find("textFade")->isVisible(), c.overflows);
        const double natural = line->property("natural").toDouble();
        // A short line takes just its natural width, so what holds it can be narrower than the
        // maximum; a long one is held to exactly 80.
        EXPECT_DOUBLE_EQ(line->implicitWidth(), c.overflows ? 80.0 : natural);
    }
}


// The window's panel fades in over the home; once the fade ends its body is the panel's own
// colour, with nothing of what lies behind showing through, in both appearances.
TEST_F(FileViews, ThePanelsBodyHidesWhatIsBehindItOnceItHasFadedIn) {
    QByteArray body;
    for (int i = 1; i <= 60; ++i) body += "let value" + QByteArray::number(i) + " = " + QByteArray::number(i) + "\n";
    const auto path = make("Long.swift", body);
    for (const bool dark : {false, true}) {
        // Adds the appearance to any failure message, since both rounds run through the same
        // lines.
        SCOPED_TRACE(dark ? "dark" : "light");
        FileViewerVM file(path, true);
        file.toast = [](Toast) {};
        file.load();
        ASSERT_TRUE(settle([&] { return file.loaded(); }));
        // Bright stripes stand in for the home, so any see-through shows in the samples.
        const QString qml = QString(R"(
import QtQuick
import Pevra.Theme
import "file:%1"
Rectangle {
    id: root
    color: Theme.bg
    property var file
    Repeater {
        model: 30
        Rectangle { y: index * 40; width: parent.width; height: 20; color: "#ff00ff" }
    }
    ModalPanel {
        objectName: "modal"
        panel: Component { FileViewer { file: root.file; docked: false } }
    }
})").arg(QString::fromStdString(pevra::testkit::sourceDir() + "/PevraApp/files/qml"));
        // This scene gets QML text in place of a file, with the source folder filled in for the
        // import. The instant option is turned off because the fade itself has to run before the
        // panel's settled look can be judged.
        apptest::Scene scene(qml, QSize(1100, 800), dark,
                             {{"file", QVariant::fromValue<QObject*>(&file)}}, /*instant=*/false);
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        // The panel is presented only once the scene stands, so that it fades in over stripes that
        // are already there.
        scene.find("modal")->setProperty("isPresented", true);
        QQuickItem* card = scene.find("panel");
        ASSERT_TRUE(card);
        // Waits for full opacity and for the editor to exist. Until the fade ends the stripes show
        // through the panel as they should, so an earlier picture would fail the samples below.
        ASSERT_TRUE(settle([&] { return card->opacity() == 1.0 && scene.find("editor"); }, testkit::waitSeconds(10)))
            << "the panel never finished fading in: " << card->opacity();
        scene.settle(50);
        const QImage image = scene.grab();
        apptest::keep(image, dark ? "files-panel-settled-dark" : "files-panel-settled");
        // Mapped to the scene because the positions are used as pixel positions in the picture of
        // the whole scene.
        const QRectF editor = scene.find("editor")->mapRectToScene(QRectF(QPointF(), scene.find("editor")->size()));
        // The samples down the editor are 7 apart, while the stripes and the gaps between them are
        // each 20 high. Each stripe or gap that lies fully within the sampled range is therefore
        // hit at least twice.
        const QColor panel = Theme::resolved("panel", dark);
        // Right of the short lines, down the editor (across stripes and the gaps between them),
        // and in the header's empty middle.
        for (int y = int(editor.top()) + 5; y < int(editor.bottom()) - 5; y += 7)
            EXPECT_TRUE(apptest::pixelIs(image, int(editor.right()) - 120, y, panel, 3)) << "y " << y;
        // Thirty above the editor's top edge lies the header, which belongs to the same body and
        // has to hide the stripes as well.
        EXPECT_TRUE(apptest::pixelIs(image, int(editor.center().x()), int(editor.top()) - 30, panel, 3));
    }
}

// Selected text in the viewer takes the theme's selection tint under the theme's ink, in both
// appearances (the platform's highlight is a saturated blue under white ink).
TEST_F(FileViews, SelectedTextUsesTheThemesSelectionColours) {
    // The blanks after "let a = 1" matter: selected, they give a stretch of tint without any
    // glyphs on it. They reach past position 25, which is used below as the right end.
    const auto path = make("A.swift", "let a = 1                    \nlet b = 2\n");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        FileViewerVM file(path, true);
        file.toast = [](Toast) {};
        // Asking for a line also selects it, so this is what makes the selection that the test
        // looks at.
        file.revealLine(1);
        file.load();
        ASSERT_TRUE(settle([&] { return file.loaded(); }));
        apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(600, 240), dark,
                             {{"file", QVariant::fromValue<QObject*>(&file)}});
        ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
        scene.settle();
        auto* edit = scene.find("editor")->property("textEdit").value<QQuickItem*>();
        ASSERT_TRUE(edit);
        ASSERT_EQ(edit->property("selectionStart").toInt(), 0);
        // Makes sure the selection reaches well into the blanks; the code before them takes only 9
        // characters. Otherwise the tint would be looked for where nothing is selected.
        ASSERT_GT(edit->property("selectionEnd").toInt(), 20);
        const QImage image = scene.grab();
        apptest::keep(image, dark ? "files-viewer-selection-dark" : "files-viewer-selection");
        QRectF first, last;
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0));
        QMetaObject::invokeMethod(edit, "positionToRectangle", Q_RETURN_ARG(QRectF, last), Q_ARG(int, 25));
        // Spans the first 25 characters of the line, from the top left of position 0 to the bottom
        // left of position 25. Ten pixels in from its right edge is still among the blanks.
        const QRectF line = edit->mapRectToScene(QRectF(first.topLeft(), last.bottomLeft()));
        const QColor tint = Theme::resolved("textSelection", dark);
        // Over the trailing spaces: the tint alone.
        EXPECT_TRUE(apptest::pixelIs(image, int(line.right()) - 10, int(line.center().y()), tint, 3));
        // Over "let": the glyphs' cores are the theme's ink.
        const QRectF word = edit->mapRectToScene(QRectF(first.topLeft(), QSizeF(first.height() * 1.5, first.height())));
        // Holds the distance of the closest pixel found so far. Glyph edges are blended with the
        // tint behind them, so most pixels miss the ink's colour, and one close match within the
        // box is enough.
        int bestDistance = 1000;
        for (int y = int(word.top()); y < int(word.bottom()); ++y)
            for (int x = int(word.left()); x < int(word.right()); ++x)
                bestDistance = std::min(bestDistance, apptest::colorDistance(image.pixelColor(x, y),
                                                                            Theme::resolved("text", dark)));
        EXPECT_LE(bestDistance, 40) << "no selected glyph in the theme's ink";
    }
}

// A file that replaces another in the same viewer shows its own name and text, even after the
// person typed in the first (which once kept the first file's text under the second's name, so
// that typing went into the wrong file); a slow first file that finishes reading later changes
// nothing.
TEST_F(FileViews, AFileThatReplacesAnotherShowsItsOwnNameAndText) {
    const auto a = make("A.swift", "let a = 1\n");
    const auto b = make("B.swift", "let b = 2\n");
    // Lines of 13 bytes are added until 300 * 1024 = 307200 bytes are reached, which takes 23631
    // lines or 307203 bytes. Reading that much leaves time for the next file to take over.
    QByteArray slow;
    while (slow.size() < 300 * 1024) slow += "let slow = 3\n";
    const auto c = make("Slow.swift", slow);
    // Starts the reading but does not wait for it, so the caller decides whether a file is shown
    // before or after it has loaded.
    auto open = [](const QString& path) {
        auto vm = std::make_unique<FileViewerVM>(path, true);
        vm->toast = [](Toast) {};
        vm->load();
        return vm;
    };
    auto first = open(a);
    ASSERT_TRUE(settle([&] { return first->loaded(); }));
    apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(700, 420), false,
                         {{"file", QVariant::fromValue<QObject*>(first.get())}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    auto* edit = scene.find("editor")->property("textEdit").value<QQuickItem*>();
    edit->forceActiveFocus();
    QTest::keyClick(&scene.view(), Qt::Key_X);
    scene.settle();
    // The key went in at position 0, in front of the text. This also proves that the first file
    // had taken real typing before it is replaced.
    ASSERT_EQ(first->text(), "xlet a = 1\n");
    first->setText(first->saved());  // as after a save: nothing holds the viewer

    auto third = open(c);  // still reading when the next file replaces it
    scene.root()->setProperty("file", QVariant::fromValue<QObject*>(third.get()));
    auto second = open(b);
    ASSERT_TRUE(settle([&] { return second->loaded(); }));
    scene.root()->setProperty("file", QVariant::fromValue<QObject*>(second.get()));
    // Waited for after the third file has already left the viewer, so that whatever its late
    // finish might disturb has happened before the checks.
    ASSERT_TRUE(settle([&] { return third->loaded(); }));
    scene.settle();
    EXPECT_EQ(scene.find("fileName")->property("text").toString(), "B.swift");
    // Looked up again and not taken from the earlier pointer, which came from the editor while it
    // showed the first file.
    auto* shown = scene.find("editor")->property("textEdit").value<QQuickItem*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->property("text").toString(), "let b = 2\n");
    // The notice may never have been made, so the pointer is tested before its visibility.
    EXPECT_FALSE(scene.find("largeNotice") && scene.find("largeNotice")->isVisible());
    shown->forceActiveFocus();
    QTest::keyClick(&scene.view(), Qt::Key_Y);
    scene.settle();
    // Both files are checked: the key has to arrive in the second, and the first must keep its
    // text even though it was typed in before.
    EXPECT_EQ(second->text(), "ylet b = 2\n");
    EXPECT_EQ(first->text(), "let a = 1\n");
}

// Past the editor's limits the viewer says so and offers the file read-only (the editor never
// takes it); read-only, only the lines near the view are made, and a line asked for is shown.
TEST_F(FileViews, ALargeFileIsOfferedReadOnlyAndOnlyTheLinesInViewAreMade) {
    QByteArray body;
    // Angle brackets would read as a tag if a line went unescaped into the marked-up text that the
    // read-only rows show.
    for (int i = 1; i <= 20000; ++i) body += "let value" + QByteArray::number(i) + " = \"<" + QByteArray::number(i) + ">\"\n";
    const auto path = make("Big.swift", body);
    FileViewerVM file(path, true);
    file.toast = [](Toast) {};
    file.load();
    ASSERT_TRUE(settle([&] { return file.loaded(); }));
    apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(700, 420), false,
                         {{"file", QVariant::fromValue<QObject*>(&file)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    // The editor is not merely hidden for such a file: it does not exist, so the large text never
    // reaches it.
    EXPECT_FALSE(scene.find("editor"));
    ASSERT_TRUE(scene.find("largeNotice") && scene.find("largeNotice")->isVisible());
    EXPECT_EQ(scene.find("largeTitle")->property("text").toString(), "Too large to edit here");
    EXPECT_TRUE(scene.find("largeNote")->property("text").toString().startsWith("Big.swift is "));
    EXPECT_EQ(scene.find("savedMark")->property("text").toString(), "Read-only");
    EXPECT_FALSE(scene.find("saveButton")->isVisible());
    apptest::keep(scene.grab(), "files-viewer-large");

    auto* button = scene.find("openReadOnly");
    ASSERT_TRUE(button && button->isVisible());
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, apptest::sceneRect(button).center().toPoint());
    ASSERT_TRUE(settle([&] { return file.largeFile()->readOnly(); }));
    auto* lines = qobject_cast<ReadOnlyLines*>(file.largeFile()->lines());
    // Colouring goes on after the file has become read-only, so the rows' text is looked at only
    // once it is done.
    ASSERT_TRUE(settle([&] { return lines->coloured(); }));
    scene.settle();
    auto* list = scene.find("readOnlyLines");
    ASSERT_TRUE(list && list->isVisible());
    EXPECT_FALSE(scene.find("largeNotice")->isVisible());
    // 20000 lines with a newline after each, plus the empty one after the last newline.
    EXPECT_EQ(list->property("count").toInt(), 20001);
    // Collects the text of the rows that exist at the moment of the call. A list view keeps its
    // rows as children of its content item; children without a line in them and hidden rows are
    // skipped.
    const auto made = [&] {
        QStringList texts;
        const auto* content = list->property("contentItem").value<QQuickItem*>();
        for (auto* row : content->childItems())
            if (auto* line = apptest::findItem(row, "readOnlyLine"); line && row->isVisible()) texts << line->property("text").toString();
        return texts;
    };
    // Counts rows made, not lines in the file: a view 420 high needs only a few dozen of the
    // 20001.
    EXPECT_LT(made().size(), 100);
    // The spaces of a line appear as "&nbsp;" in the row's text. Including one in the search keeps
    // "value1" from also matching "value10" or "value15000".
    EXPECT_TRUE(made().join('\n').contains("value1&nbsp;")) << made().join('\n').toStdString();
    apptest::keep(scene.grab(), "files-viewer-read-only");

    file.revealLine(15000);
    scene.settle();
    EXPECT_TRUE(made().join('\n').contains("value15000&nbsp;")) << made().join('\n').toStdString();
    // Jumping far down must not leave all the lines passed on the way behind as rows.
    EXPECT_LT(made().size(), 100);
}

// A click on a search result opens it, as Return does; the row menu's alerts are the browser's.
TEST_F(FileViews, AClickOnASearchResultOpensItAndTheNamingAlertRenames) {
    make("App/ContentView.swift");
    make("App/Model.swift");
    FileBrowserVM browser(root, *defaults);
    QSignalSpy opened(&browser, &FileBrowserVM::viewFile);
    apptest::Scene scene(qmlFile("FileTreeView.qml"), QSize(280, 400), false,
                         {{"browser", QVariant::fromValue<QObject*>(&browser)}, {"title", "Todos"}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // Two files are indexed, but the tree has a single row, since App is closed and its files are
    // not listed.
    ASSERT_TRUE(settle([&] { return browser.indexCount() == 2 && browser.tree()->rows().size() == 1; }));
    scene.settle();
    auto* search = scene.find("search");
    // The click gives the search field the keyboard; the key events that follow go to whatever has
    // the focus in the window.
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, apptest::sceneRect(search).center().toPoint());
    for (char c : std::string("model")) QTest::keyClick(&scene.view(), c);
    scene.settle();
    ASSERT_EQ(browser.query(), "model");
    auto* hit = scene.find("resultName");
    ASSERT_TRUE(hit && hit->isVisible());
    // The query was typed in lower case, so the match does not depend on case.
    EXPECT_EQ(hit->property("text").toString(), "Model.swift");
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, apptest::sceneRect(hit).center().toPoint());
    ASSERT_TRUE(settle([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0][0].toString(), root + "/App/Model.swift");

    browser.setQuery("");
    browser.prompts()->startRename(root + "/App");
    scene.settle(300);
    // The search starts at the window's content item, so the field is found wherever in the window
    // the alert is placed.
    auto* field = apptest::findItem(scene.view().contentItem(), "newName");
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_EQ(field->property("text").toString(), "App");
    // Selects the old name so that typing replaces it; otherwise the letters would be added to
    // "App".
    QTest::keyClick(&scene.view(), Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("Sources")) QTest::keyClick(&scene.view(), c);
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    // Looks for a file inside the renamed folder, which shows that the folder was moved with its
    // contents and not just made under the new name.
    ASSERT_TRUE(settle([&] { return QFileInfo::exists(root + "/Sources/Model.swift"); }));
    EXPECT_FALSE(browser.prompts()->naming());
    scene.settle(300);
    EXPECT_FALSE(field->isVisible());
}

namespace {

using apptest::shownText;

// Right-clicks `at`, then clicks the menu entry `entry`; false when the menu does not offer it.
bool chooseFromMenu(apptest::Scene& scene, QPoint at, const QString& entry) {
    QTest::mouseClick(&scene.view(), Qt::RightButton, {}, at);
    scene.settle(100);
    // Qt Quick places a menu in the window's overlay and not below the item that opened it, so the
    // search covers the whole window. The class name limits it to menu entries, as the same words
    // may stand elsewhere.
    auto* item = shownText(scene.view().contentItem(), entry, "QQuickMenuItem");
    if (!item) return false;
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, apptest::sceneRect(item).center().toPoint());
    scene.settle(100);
    return true;
}

}  // namespace

// The header's glyph buttons and a file row's attach button name what they do, on hover and to
// assistive tools, and a click does it.
TEST_F(FileViews, TheBrowsersGlyphButtonsSayWhatTheyDoAndDoIt) {
    const auto readme = make("README.md");
    make("App/Model.swift");
    FileBrowserVM browser(root, *defaults);
    apptest::Scene scene(qmlFile("FileTreeView.qml"), QSize(280, 400), false,
                         {{"browser", QVariant::fromValue<QObject*>(&browser)}, {"title", "Todos"}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // App stays closed, so the rows are App and README.md, while the index counts the file inside
    // App too.
    ASSERT_TRUE(settle([&] { return browser.indexCount() == 2 && browser.tree()->rows().size() == 2; }));
    scene.settle();
    // These signals are declared in QML and have no C++ member to point to, so the spies take them
    // by their signature.
    QSignalSpy closed(scene.root(), SIGNAL(closeRequested()));
    QSignalSpy attached(scene.root(), SIGNAL(attachRequested(QString)));
    // Made after the first indexing has been waited for, so that a later count comes from the
    // click on the refresh button.
    QSignalSpy indexed(&browser, &FileBrowserVM::indexed);
    // The README row's line; rows are made anew whenever the tree changes (as on Refresh).
    const auto readmeName = [&] { return shownText(scene.find("tree"), "README.md"); };
    struct Case {
        const char* button;
        QString words;
        std::function<QQuickItem*()> within;  // brings the button on screen, gives what holds it
        std::function<bool()> done;
    };
    // The order of the last two matters. The search case enters a query and its click clears it
    // again, which brings back the tree that the attach case needs to find the README row.
    const Case cases[] = {
        {"refreshButton", "Refresh", [&] { return scene.root(); }, [&] { return indexed.size() >= 1; }},
        {"hideButton", "Hide files", [&] { return scene.root(); }, [&] { return closed.size() == 1; }},
        {"clearSearch", "Clear search", [&] { browser.setQuery("model"); return scene.root(); },
         [&] { return browser.query().isEmpty(); }},
        {"attachButton", "Attach to the message",
         [&]() -> QQuickItem* {
             QQuickItem* name = readmeName();
             if (!name) return nullptr;
             // The attach button belongs to hovering: the pointer has to be over the row before
             // the button is looked for.
             QTest::mouseMove(&scene.view(), apptest::sceneRect(name).center().toPoint());
             // Two levels up from the name is the row that also holds the button, so the button
             // found is README's and not another row's.
             return name->parentItem()->parentItem();
         },
         [&] { return attached.size() == 1 && attached[0][0].toString() == readme; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        scene.settle(50);
        QQuickItem* within = c.within();
        ASSERT_TRUE(within);
        // Lets the new query or the hover take effect, since the button may become visible only
        // through it.
        scene.settle(50);
        auto* button = apptest::findItem(within, c.button);
        ASSERT_TRUE(button && button->isVisible());
        // Accessible is an attached property, which a plain property lookup does not reach.
        // Reading it by name needs the item's QML context.
        EXPECT_EQ(QQmlProperty(button, "Accessible.name", qmlContext(button)).read().toString(), c.words);
        // Hovering comes before the click, because the click may clear or hide what the tooltip
        // belongs to.
        QTest::mouseMove(&scene.view(), apptest::sceneRect(button).center().toPoint());
        EXPECT_TRUE(settle([&] { return shownText(scene.view().contentItem(), c.words) != nullptr; })) << "no tooltip";
        QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, apptest::sceneRect(button).center().toPoint());
        EXPECT_TRUE(settle(c.done));
    }
}

// Below the tree's rows a right click offers "New File" and "New Folder" in the browsed folder,
// so an empty folder can be started; the new entry is made on disk and named at once.
TEST_F(FileViews, TheAreaBelowTheTreeMakesNewEntriesInTheRoot) {
    FileBrowserVM browser(root, *defaults);
    browser.report = [](Toast) {};
    apptest::Scene scene(qmlFile("FileTreeView.qml"), QSize(280, 400), false,
                         {{"browser", QVariant::fromValue<QObject*>(&browser)}, {"title", "Todos"}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // An empty folder never gives rows to wait for, so the wait is on the root's children having
    // been read.
    ASSERT_TRUE(settle([&] { return browser.rootNode() && browser.rootNode()->children(); }));
    scene.settle();
    struct Case {
        QString entry;
        QString made;
        bool folder;
    };
    // The second round runs with the file from the first already listed, so the area has to remain
    // usable below a row as well.
    for (const auto& c : {Case{"New File", "Untitled.swift", false}, Case{"New Folder", "New Folder", true}}) {
        SCOPED_TRACE(c.entry.toStdString());
        auto* area = scene.find("treeFooter");
        ASSERT_TRUE(area && area->isVisible());
        EXPECT_GE(area->height(), 120);
        ASSERT_TRUE(chooseFromMenu(scene, apptest::sceneRect(area).center().toPoint(), c.entry));
        // The entry is already on disk when its naming starts; the checks that follow find it
        // under its default name.
        ASSERT_TRUE(settle([&] { return browser.prompts()->naming(); }));
        const QFileInfo made(root + '/' + c.made);
        EXPECT_TRUE(made.exists());
        EXPECT_EQ(made.isDir(), c.folder);
        // Cancelling gives up only the new name. The entry stays, and that is why two rows are
        // left at the end.
        browser.prompts()->cancelRename();
        scene.settle(300);
    }
    EXPECT_EQ(browser.tree()->rows().size(), 2u);
}

// A search result's menu attaches the file to the message or shows it in the file manager.
TEST_F(FileViews, ASearchResultsMenuAttachesOrRevealsTheFile) {
    const auto model = make("App/Model.swift");
    testkit::ScopedEnv noBus;
    // The address names a socket that is not there, so no file manager can be reached over the bus
    // and the request ends up at the recorder below.
    noBus.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus"));  // the file manager's folder opened instead
    auto opener = std::make_shared<apptest::RecordingOpener>();
    UrlOpener::setCurrent(opener);
    FileBrowserVM browser(root, *defaults);
    apptest::Scene scene(qmlFile("FileTreeView.qml"), QSize(280, 400), false,
                         {{"browser", QVariant::fromValue<QObject*>(&browser)}, {"title", "Todos"}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(settle([&] { return browser.indexCount() == 1; }));
    QSignalSpy attached(scene.root(), SIGNAL(attachRequested(QString)));
    browser.setQuery("model");
    scene.settle();
    auto* hit = scene.find("resultName");
    ASSERT_TRUE(hit && hit->isVisible());
    // One point serves for both menus, since the query and so the results stay the same between
    // them.
    const QPoint at = apptest::sceneRect(hit).center().toPoint();
    ASSERT_TRUE(chooseFromMenu(scene, at, "Attach to message"));
    ASSERT_TRUE(settle([&] { return attached.size() == 1; }));
    EXPECT_EQ(attached[0][0].toString(), model);
    ASSERT_TRUE(chooseFromMenu(scene, at, PlatformText::revealInFileManager()));
    EXPECT_TRUE(settle([&] { return !opener->opened.empty(); }));
    UrlOpener::setCurrent(nullptr);
    ASSERT_EQ(opener->opened.size(), 1u);
    // The recorded URL is the folder that holds the file, not the file itself.
    EXPECT_EQ(opener->opened[0], QUrl::fromLocalFile(root + "/App"));
    EXPECT_EQ(browser.query(), "model");  // the menu leaves the search as it was
}

// A row takes the keyboard on a click, and Return or Space then do what a click does: a folder
// opens and closes (its row keeps the keyboard while the tree is made anew), a file opens.
TEST_F(FileViews, AFocusedRowActsOnReturnAndSpaceAsOnAClick) {
    make("App/ContentView.swift");
    const auto readme = make("README.md");
    FileBrowserVM browser(root, *defaults);
    QSignalSpy opened(&browser, &FileBrowserVM::viewFile);
    apptest::Scene scene(qmlFile("FileTreeView.qml"), QSize(280, 400), false,
                         {{"browser", QVariant::fromValue<QObject*>(&browser)}, {"title", "Todos"}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    // App starts closed, so the tree has two rows; opening it adds its one file and makes three.
    ASSERT_TRUE(settle([&] { return browser.tree()->rows().size() == 2; }));
    scene.settle();
    const auto rows = [&] { return browser.tree()->rows().size(); };
    auto* app = shownText(scene.find("tree"), "App");
    ASSERT_TRUE(app);
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, apptest::sceneRect(app).center().toPoint());
    ASSERT_TRUE(settle([&] { return rows() == 3; }));
    apptest::keep(scene.grab(), "files-tree-row-focus");
    // Space closes App (3 rows to 2), Return opens it (2 to 3) and Space closes it again (3 to 2).
    // No click comes in between, so each key works only if the row still has the keyboard after
    // the tree was made anew.
    for (const auto key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Space}) {
        const size_t before = rows();
        QTest::keyClick(&scene.view(), key);
        // Waits for a change in either direction; the final count of 2 then confirms that the
        // three keys took turns closing and opening.
        EXPECT_TRUE(settle([&] { return rows() != before; })) << "key " << key;
        scene.settle(50);
    }
    EXPECT_EQ(rows(), 2u);
    auto* name = shownText(scene.find("tree"), "README.md");
    ASSERT_TRUE(name);
    // The click does two things: it opens the file, which gives the first signal, and it moves the
    // keyboard from App's row to this one, so that Return gives the second.
    QTest::mouseClick(&scene.view(), Qt::LeftButton, {}, apptest::sceneRect(name).center().toPoint());
    ASSERT_TRUE(settle([&] { return opened.size() == 1; }));
    QTest::keyClick(&scene.view(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1][0].toString(), readme);
}
