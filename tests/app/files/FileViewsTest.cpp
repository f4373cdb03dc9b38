#include "AppTestKit.h"
#include "Attachments.h"
#include "FileBrowserVM.h"

#include <QQuickItem>
#include "FileViewerVM.h"
#include "FilesKit.h"

#include <QQmlProperty>

using namespace pevra;
using namespace pevra::filestest;

namespace {

QString qmlFile(const char* name) { return QString(PEVRA_SOURCE_DIR "/PevraApp/files/qml/") + name; }

}  // namespace

using FileViews = FilesFixture;

TEST_F(FileViews, TreeShowsOpenFoldersAndSearchShowsItsSelection) {
    make("App/ContentView.swift");
    make("App/Model.swift");
    make("README.md");
    FileTreeMemory::of(root, *defaults)->set(root + "/App", true);
    FileBrowserVM browser(root, *defaults);
    apptest::Scene scene(qmlFile("FileTreeView.qml"), QSize(280, 400), false,
                         {{"browser", QVariant::fromValue<QObject*>(&browser)}, {"title", "Todos"}, {"pinned", false}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    ASSERT_TRUE(settle([&] { return browser.indexCount() == 3 && browser.tree()->rows().size() == 4; }));
    scene.settle();
    EXPECT_EQ(scene.find("title")->property("text").toString(), "Files");  // unpinned: an empty band above
    auto* tree = scene.find("tree");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->property("count").toInt(), 4);  // App, its two files, README.md
    apptest::keep(scene.grab(), "files-tree");

    browser.setQuery("swift");
    browser.moveSelection(1);
    scene.settle();
    EXPECT_FALSE(tree->isVisible());
    auto* results = scene.find("results");
    EXPECT_TRUE(results->isVisible());
    EXPECT_EQ(results->property("count").toInt(), 2);
    EXPECT_FALSE(scene.find("noMatch")->isVisible());
    apptest::keep(scene.grab(), "files-search");

    browser.setQuery("   ");
    scene.settle();
    EXPECT_TRUE(scene.find("noMatch")->isVisible());
}

TEST_F(FileViews, ViewerShowsDirtyStateAndTheUnsavedBar) {
    const auto path = make("Notes.md", "# Title\n\nSome *text*.\n");
    FileViewerVM file(path, true);
    file.toast = [](Toast) {};
    file.load();
    ASSERT_TRUE(settle([&] { return file.loaded(); }));
    apptest::Scene scene(qmlFile("FileViewer.qml"), QSize(700, 420), false,
                         {{"file", QVariant::fromValue<QObject*>(&file)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    EXPECT_TRUE(scene.find("markdown")->isVisible());
    EXPECT_FALSE(scene.find("editor")->isVisible());
    EXPECT_FALSE(scene.find("dirtyDot")->isVisible());
    apptest::keep(scene.grab(), "files-viewer-markdown");

    file.setEditing(true);
    file.setText(file.text() + "More.\n");
    file.requestClose();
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
    QMetaObject::invokeMethod(edit, "insert", Q_ARG(int, 0), Q_ARG(QString, "Typed. "));
    scene.settle();
    EXPECT_TRUE(file.text().startsWith("Typed. # Title")) << file.text().toStdString();
    EXPECT_EQ(scene.find("editor")->property("language").toString(), "plain");
}

TEST_F(FileViews, ChipStripNumbersElementsAloneAndFadesWhenItOverflows) {
    AttachmentList list;
    list.add(make("Sources/ContentView.swift"));
    list.addElement("E1", "Button \u201cSave\u201d");
    list.add(make("Notes.md"));
    list.addElement("E2", "Text \u201cHello\u201d");
    apptest::Scene scene(qmlFile("AttachmentChips.qml"), QSize(300, 44), false,
                         {{"attachments", QVariant::fromValue<QObject*>(&list)}});
    ASSERT_TRUE(scene.ok()) << scene.error().toStdString();
    scene.settle();
    scene.grab();
    EXPECT_EQ(apptest::findItem(scene.find("chip3"), "badge")->property("text").toString(), "2");
    EXPECT_EQ(apptest::findItem(scene.find("chip1"), "badge")->property("text").toString(), "1");
    EXPECT_TRUE(scene.find("fade")->isVisible());
    apptest::keep(scene.grab(), "files-chips");
    list.remove(3);
    list.remove(2);
    list.remove(1);
    scene.settle();
    scene.grab();
    EXPECT_FALSE(scene.find("fade")->isVisible());
}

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
        EXPECT_DOUBLE_EQ(line->implicitWidth(), c.overflows ? 80.0 : natural);
    }
}

