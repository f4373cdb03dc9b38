/*
 * Checks creating, renaming and trashing entries on disk, first through the static actions and
 * then through the browser that queues them. The static calls finish before they return: they
 * change the disk, list the parent node afresh and hand any message to the report callback. The
 * browser's versions answer later by signal, so those tests wait for created, renamed or trashed
 * before looking at rows or files. The last test puts the naming and trash prompts in front, where
 * nothing is renamed or trashed until the prompt is confirmed.
 */
#include "files/FileActions.h"
#include "files/FileBrowserVM.h"
#include "FilesKit.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>

using namespace pevra;
using namespace pevra::filestest;

// The report callback stores each toast in the fixture, so a test can check what the user would be
// told and also that nothing was said.
struct FileActionsTest : FilesFixture {
    std::vector<Toast> toasts;
    FileActions::Report report = [this](Toast t) { toasts.push_back(t); };
    // The node knows only what was on disk when load ran, so files have to be made before this is
    // called.
    FileNode::Ptr rootNode() {
        auto node = std::make_shared<FileNode>(root, true);
        node->load();
        return node;
    }
};

TEST_F(FileActionsTest, CreatesUnderAFreeNameAndFlagsTheNewEntryForNaming) {
    // Both names are taken from the start, so each creation must step aside. The number goes
    // before the suffix: Untitled 2.swift.
    make("Untitled.swift", "mine");
    folder("New Folder");
    auto node = rootNode();
    const auto file = FileActions::createFile("Untitled.swift", node, report);
    ASSERT_EQ(file, root + "/Untitled 2.swift");
    QFile created(*file);
    created.open(QIODevice::ReadOnly);
    EXPECT_EQ(created.readAll(), "import SwiftUI\n");
    // The node was loaded before the file existed. Finding it here shows that the action listed
    // the parent again.
    EXPECT_TRUE(node->loadedNode(*file)->wantsRename);

    const auto notes = FileActions::createFile("notes.txt", node, report);
    ASSERT_TRUE(notes);
    // Only the Swift file above starts with an import line; a text file starts empty.
    EXPECT_EQ(QFileInfo(*notes).size(), 0);

    const auto dir = FileActions::createFolder("New Folder", node, report);
    ASSERT_EQ(dir, root + "/New Folder 2");
    EXPECT_TRUE(QFileInfo(*dir).isDir());
    EXPECT_TRUE(node->loadedNode(*dir)->wantsRename);
    EXPECT_TRUE(toasts.empty());

    // The node is built by hand for a path that does not exist, so creating inside it has to fail.
    // Failure gives an empty result and one toast.
    auto gone = std::make_shared<FileNode>(root + "/missing", true);  // its folder vanished
    EXPECT_FALSE(FileActions::createFolder("New Folder", gone, report));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Couldn't create the folder");
}

TEST_F(FileActionsTest, RenameMovesOnlyToAFreeNameAndOpensAFreshFile) {
    struct Case {
        QString input;
        bool fresh;
        bool moved;
        QString after;   // the entry's name on disk afterwards
        QString opened;  // empty: nothing opened
        bool toast;
    };
    // Input is trimmed first. Blank names, names with a slash and the unchanged name are dropped
    // without a word, while a taken name, a single dot and two dots produce a toast. A fresh file
    // opens even when its name stays the same, since closing the prompt ends its naming.
    const std::vector<Case> cases = {
        {"  Foo.swift\t", false, true, "Foo.swift", "", false},
        {"", true, false, "View.swift", "View.swift", false},
        {"   ", false, false, "View.swift", "", false},
        {"a/b", false, false, "View.swift", "", false},
        {"View.swift", true, false, "View.swift", "View.swift", false},
        {"Taken.swift", false, false, "View.swift", "", true},  // never replaces a sibling
        {".", false, false, "View.swift", "", true},
        {"..", false, false, "View.swift", "", true},
        {"View.txt", true, true, "View.txt", "View.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        // Every case starts from the same two files, because an earlier case may have moved
        // View.swift. The node is built after them so that its listing matches.
        QDir(root).removeRecursively();
        make("View.swift", "view");
        make("Taken.swift", "taken");
        toasts.clear();
        auto node = rootNode();
        const auto entry = node->loadedNode(root + "/View.swift");
        const auto done = FileActions::rename(entry, node, c.input, c.fresh, report);
        EXPECT_EQ(done.moved, c.moved);
        EXPECT_TRUE(QFileInfo::exists(root + '/' + c.after));
        // An empty optional becomes an empty string, so one comparison covers both "nothing
        // opened" and the full path of the opened file.
        EXPECT_EQ(done.open.value_or(QString()), c.opened.isEmpty() ? QString() : root + '/' + c.opened);
        EXPECT_EQ(toasts.size(), c.toast ? 1u : 0u);
        if (c.toast) { EXPECT_EQ(toasts[0].title, "Couldn't rename"); }
        // The sibling's content is read after every case, since its mere existence would not
        // reveal that it had been overwritten.
        QFile taken(root + "/Taken.swift");
        taken.open(QIODevice::ReadOnly);
        EXPECT_EQ(taken.readAll(), "taken");
        if (c.moved) { EXPECT_TRUE(node->loadedNode(root + '/' + c.after)); }  // the parent was listed afresh
    }
    // A folder once named is never opened.
    auto node = rootNode();
    folder("Dir");
    // Listed again because the first node was loaded before Dir existed.
    node = rootNode();
    // Fresh is true here, so only the entry being a folder keeps the result from asking for it to
    // be opened.
    EXPECT_FALSE(FileActions::rename(node->loadedNode(root + "/Dir"), node, "Views", true, report).open);
}

TEST_F(FileActionsTest, TrashTakesFoldersWholeAndSaysSo) {
    make("Old/inside.swift");
    auto node = rootNode();
    ASSERT_TRUE(FileActions::trash(node->loadedNode(root + "/Old"), node, report));
    EXPECT_FALSE(QFileInfo::exists(root + "/Old"));
    EXPECT_FALSE(node->loadedNode(root + "/Old"));
    // The freedesktop.org trash layout keeps contents under Trash/files. This one lies in the
    // fixture's home, so a run leaves the user's own trash alone.
    const QString trashed = q(home / "share/Trash/files/Old/inside.swift");
    EXPECT_TRUE(QFileInfo::exists(trashed)) << trashed.toStdString();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Moved Old to the Trash");
    EXPECT_EQ(toasts[0].icon, "trash");

    // A listing would never contain this entry, so the node is made directly. The toast is read
    // with back because the first one belongs to the successful move.
    auto missing = std::make_shared<FileNode>(root + "/missing.swift", false);
    EXPECT_FALSE(FileActions::trash(missing, node, report));
    EXPECT_EQ(toasts.back().title, "Couldn't move to the Trash");

    // Old is already in the trash, so copying a path does not depend on the file being there.
    FileActions::copyPath(root + "/Old");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), root + "/Old");
}

TEST_F(FileActionsTest, TheBrowserRelistsAndOpensAfterItsActions) {
    make("App/View.swift");
    FileBrowserVM browser(root, *defaults);
    browser.report = report;
    QSignalSpy opened(&browser, &FileBrowserVM::viewFile);
    QSignalSpy created(&browser, &FileBrowserVM::created);
    QSignalSpy renamed(&browser, &FileBrowserVM::renamed);
    QSignalSpy trashed(&browser, &FileBrowserVM::trashed);
    browser.open();
    // Opening only starts the listing. App is collapsed at first, so one row is complete.
    ASSERT_TRUE(settle([&] { return browser.tree()->rows().size() == 1; }));
    // From a file row: beside the file; from a collapsed folder: inside it, which opens.
    browser.newFile(root + "/App");
    ASSERT_TRUE(settle([&] { return created.size() == 1; }));
    // The spy keeps each emission as a list of arguments: the first index picks the signal, the
    // second the argument.
    const auto made = created[0][0].toString();
    EXPECT_EQ(made, root + "/App/Untitled.swift");
    EXPECT_TRUE(browser.memory().isOpen(root + "/App"));
    EXPECT_EQ(browser.prompts()->namingPath(), made);  // flagged for naming, which the alert takes up
    // Ends the first naming before the next file is made and flagged in turn.
    browser.prompts()->cancelRename();
    browser.newFile(root + "/App/View.swift");
    ASSERT_TRUE(settle([&] { return created.size() == 2; }));
    EXPECT_TRUE(created[1][0].toString().endsWith("/App/Untitled 2.swift"));
    auto rows = [&] {
        QStringList out;
        for (const auto& row : browser.tree()->rows()) out << row.node->name();
        return out;
    };
    // App plus its three files: Untitled.swift, Untitled 2.swift and View.swift.
    EXPECT_EQ(rows().size(), 4);
    EXPECT_EQ(rows().front(), "App");
    EXPECT_EQ(rows().back(), "View.swift");

    browser.rename(made, "Detail.swift", true);  // a fresh file opens once named
    ASSERT_TRUE(settle([&] { return renamed.size() == 1; }));
    EXPECT_TRUE(renamed[0][1].toBool());
    // No wait is needed: the request to open the file has already been sent when renamed arrives.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), root + "/App/Detail.swift");
    browser.trash(root + "/App/Untitled 2.swift");
    ASSERT_TRUE(settle([&] { return trashed.size() == 1; }));
    EXPECT_TRUE(trashed[0][1].toBool());
    EXPECT_EQ(rows(), (QStringList{"App", "Detail.swift", "View.swift"}));
    // Creating and renaming succeed silently, so the only toast is the one from the trash.
    ASSERT_EQ(toasts.size(), 1u);  // the Trash's toast reached the GUI side
    EXPECT_EQ(toasts[0].title, "Moved Untitled 2.swift to the Trash");
    // The index comes from a walk in the background and counts files, not folders: Detail.swift
    // and View.swift.
    ASSERT_TRUE(settle([&] { return browser.indexCount() == 2; }));
}

// The row menu's "Rename…" and "Move to Trash…" ask first; "New File" names its entry at once and
// opens it once named; a cancelled naming keeps the entry fresh for a later "Rename…".
TEST_F(FileActionsTest, RenameAndTrashAskFirstAndANewFileIsNamedThenOpened) {
    make("App/View.swift");
    make("Old.swift");
    FileBrowserVM browser(root, *defaults);
    browser.report = report;
    QSignalSpy opened(&browser, &FileBrowserVM::viewFile);
    QSignalSpy renamed(&browser, &FileBrowserVM::renamed);
    QSignalSpy trashed(&browser, &FileBrowserVM::trashed);
    browser.open();
    ASSERT_TRUE(settle([&] { return browser.tree()->rows().size() == 2; }));

    browser.newFile(root + "/App");
    // Waits for the prompt and not for the created signal, because the checks below read the
    // prompt's texts.
    ASSERT_TRUE(settle([&] { return browser.prompts()->naming(); }));
    const QString made = root + "/App/Untitled.swift";
    EXPECT_EQ(browser.prompts()->namingPath(), made);
    EXPECT_EQ(browser.prompts()->namingTitle(), "Name the file");
    EXPECT_EQ(browser.prompts()->newName(), "Untitled.swift");
    EXPECT_EQ(browser.prompts()->namingMessage(), "Xcode's project keeps its own reference to the file; a folder-based target follows the folder.");
    EXPECT_FALSE(browser.rootNode()->loadedNode(made)->wantsRename);  // taken up by the alert
    // Cancelling gives up only the naming. The file stays on disk, still counts as fresh and is
    // not opened.
    browser.prompts()->cancelRename();
    EXPECT_FALSE(browser.prompts()->naming());
    EXPECT_TRUE(browser.prompts()->fresh(made));
    EXPECT_TRUE(QFileInfo::exists(made));
    EXPECT_EQ(opened.size(), 0);

    browser.prompts()->startRename(made);
    // The title depends on freshness, not on how the prompt was started: a fresh entry is named,
    // while Old.swift below is renamed.
    EXPECT_EQ(browser.prompts()->namingTitle(), "Name the file");
    browser.prompts()->setNewName("  Detail.swift\t");
    browser.prompts()->confirmRename();
    // The prompt closes on confirming, before the rename has finished; the result is waited for on
    // the next line.
    EXPECT_FALSE(browser.prompts()->naming());
    ASSERT_TRUE(settle([&] { return renamed.size() == 1; }));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), root + "/App/Detail.swift");
    // Freshness belongs to the path, so once the file has moved the old path must no longer carry
    // it.
    EXPECT_FALSE(browser.prompts()->fresh(made));

    browser.prompts()->startRename(root + "/Old.swift");
    EXPECT_EQ(browser.prompts()->namingTitle(), "Rename Old.swift");
    EXPECT_EQ(browser.prompts()->newName(), "Old.swift");
    browser.prompts()->setNewName("New.swift");
    browser.prompts()->confirmRename();
    ASSERT_TRUE(settle([&] { return renamed.size() == 2; }));
    EXPECT_TRUE(QFileInfo::exists(root + "/New.swift"));
    EXPECT_EQ(opened.size(), 1);  // only a fresh file opens once named

    browser.prompts()->askTrash(root + "/New.swift");
    EXPECT_TRUE(browser.prompts()->trashing());
    EXPECT_EQ(browser.prompts()->trashTitle(), "Move New.swift to the Trash?");
    EXPECT_EQ(browser.prompts()->trashMessage(), "Put it back from the Trash if you change your mind.");
    // The file must survive this. That is checked at the end, after another entry has really been
    // trashed.
    browser.prompts()->cancelTrash();
    EXPECT_FALSE(browser.prompts()->trashing());
    browser.prompts()->askTrash(root + "/App");
    EXPECT_EQ(browser.prompts()->trashMessage(), "Everything inside goes with it. Put it back from the Trash if you change your mind.");
    // Acts on the path asked about last: App goes, while New.swift stays because its question was
    // cancelled.
    browser.prompts()->confirmTrash();
    EXPECT_FALSE(browser.prompts()->trashing());
    ASSERT_TRUE(settle([&] { return trashed.size() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(root + "/App"));
    EXPECT_TRUE(QFileInfo::exists(root + "/New.swift"));
}
