/*
 * Runs the file tree's model over real folders that `make` and `folder` create under the fixture's
 * `root`. A `FileNode` starts out unlisted; `load()` reads its children, and `loadedNode()` finds
 * what earlier loads brought in, so the tests load a parent before they expect to find its
 * entries. Nodes are compared by pointer to tell a kept listing from a new one. The rest covers
 * the helpers around the tree: free names for new files, the open folders remembered in
 * `defaults`, and the icon chosen for a path.
 */
#include "files/FileIcon.h"
#include "files/FileNode.h"
#include "files/FileTreeMemory.h"
#include "FilesKit.h"

#include <QFile>

using namespace pevra;
using namespace pevra::filestest;

namespace {

// The trailing slash lets one list comparison check order and kind together. The node must have
// been loaded first, because `value()` throws on an empty optional.
QStringList names(const FileNode::Ptr& node) {
    QStringList out;
    for (const auto& child : node->children().value()) out << child->name() + (child->isDirectory() ? "/" : "");
    return out;
}

}  // namespace

using FileTree = FilesFixture;

TEST_F(FileTree, ListsFoldersFirstInNumericOrderWithoutSkippedOrHiddenEntries) {
    for (auto rel : {"alpha.swift", "file10.swift", "file2.swift", "Pods.txt", ".gitignore", ".DS_Store"}) make(rel);
    for (auto rel : {"Zeta", "Build", "build", "node_modules", "Pods", ".git", "MyApp.xcodeproj", "Assets.xcassets",
                     "Tool.app", "Foo.APP", "empty"})
        folder(rel);
    auto node = std::make_shared<FileNode>(root, true);
    node->load();
    // Skipping goes by the exact name: `build` and the folder `Pods` are left out, `Build` and
    // `Pods.txt` stay. Folders such as `Tool.app` and `MyApp.xcodeproj` count as files here and
    // sort among them, but `Foo.APP` is listed as a plain folder.
    EXPECT_EQ(names(node), (QStringList{"Build/", "empty/", "Foo.APP/", "Zeta/", "alpha.swift", "Assets.xcassets",
                                        "file2.swift", "file10.swift", "MyApp.xcodeproj", "Pods.txt", "Tool.app"}));

    // An empty folder counts as listed; an unreadable one lists empty without complaint.
    auto empty = node->loadedNode(root + "/empty");
    ASSERT_TRUE(empty);
    empty->load();
    // `children()` is an optional, so a listed folder with nothing in it must answer with an empty
    // list, not with no list.
    ASSERT_TRUE(empty->children().has_value());
    EXPECT_TRUE(empty->children()->empty());
    auto gone = std::make_shared<FileNode>(root + "/missing", true);
    gone->load();
    ASSERT_TRUE(gone->children().has_value());
    EXPECT_TRUE(gone->children()->empty());
}

TEST_F(FileTree, RefreshChangedRelistsOnlyChangedListedFolders) {
    make("A/B/one.swift");
    make("C/two.swift");
    auto node = std::make_shared<FileNode>(root, true);
    node->load();
    auto a = node->loadedNode(root + "/A");
    a->load();
    auto b = node->loadedNode(root + "/A/B");
    b->load();
    auto c = node->loadedNode(root + "/C");
    // Holding `one` keeps the old node alive, so a node made later cannot reuse its address and
    // the `EXPECT_NE` below is reliable.
    auto one = node->loadedNode(root + "/A/B/one.swift");
    EXPECT_FALSE(node->refreshChanged());
    EXPECT_EQ(node->loadedNode(root + "/A/B/one.swift"), one);  // nothing relisted

    make("A/B/three.swift");
    EXPECT_TRUE(node->refreshChanged());
    // The new file changes the names in `A/B` alone. `A` still lists just `B`, so `b` stays the
    // same node, while the children of `b` are made anew.
    EXPECT_EQ(node->loadedNode(root + "/A/B"), b);  // unchanged listings keep their nodes
    EXPECT_NE(node->loadedNode(root + "/A/B/one.swift"), one);
    EXPECT_EQ(names(node->loadedNode(root + "/A/B")), (QStringList{"one.swift", "three.swift"}));
    EXPECT_EQ(node->loadedNode(root + "/C"), c);
}

TEST_F(FileTree, LoadedNodeNeverLists) {
    make("A/B/deep.swift");
    auto node = std::make_shared<FileNode>(root, true);
    struct Case {
        QString path;
        bool found;
    };
    // A node finds itself by its own path even before it is listed.
    EXPECT_EQ(node->loadedNode(root), node);
    EXPECT_FALSE(node->loadedNode(root + "/A"));  // root unlisted
    node->load();
    for (const auto& c : std::vector<Case>{{root + "/A", true},
                                           {root + "/A/B", false},  // parent unlisted
                                           {root + "/A/B/deep.swift", false},
                                           {root + "Z", false},  // a sibling sharing the prefix
                                           {root + "/missing", false}}) {
        EXPECT_EQ(bool(node->loadedNode(c.path)), c.found) << c.path.toStdString();
    }
}

TEST_F(FileTree, FreeNameCountsPastTakenNames) {
    struct Case {
        QStringList taken;
        QString wanted, expected;
    };
    const std::vector<Case> cases = {
        {{}, "Untitled.swift", "Untitled.swift"},
        {{"Untitled.swift"}, "Untitled.swift", "Untitled 2.swift"},
        {{"Untitled.swift", "Untitled 2.swift"}, "Untitled.swift", "Untitled 3.swift"},
        {{"New Folder/"}, "New Folder", "New Folder 2"},
        {{"a.b.c"}, "a.b.c", "a.b 2.c"},
        {{"Makefile"}, "Makefile", "Makefile 2"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own folder, so names taken in one do not count in the next.
        const QString dir = folder(QString("case%1").arg(n++));
        for (const auto& t : c.taken) {
            if (t.endsWith('/')) QDir().mkpath(dir + '/' + t);
            else QFile(dir + '/' + t).open(QIODevice::WriteOnly);
        }
        EXPECT_EQ(FileNode::freeName(c.wanted, dir), c.expected) << c.wanted.toStdString();
    }
}

TEST_F(FileTree, MemoryIsSharedPerRootAndSurvivesANewInstance) {
    auto memory = FileTreeMemory::of(root, *defaults);
    EXPECT_EQ(memory->key(), "fileTree.expanded." + root);
    EXPECT_EQ(FileTreeMemory::of(root, *defaults), memory);
    memory->set(root + "/b", true);
    memory->set(root + "/a", true);
    memory->set(root + "/c", true);
    memory->set(root + "/c", false);
    const auto stored = defaults->value(memory->key().toStdString());
    ASSERT_TRUE(stored);
    // The order is sorted, not that of the calls: `b` was set before `a`, and `c` left again when
    // it was closed.
    EXPECT_EQ(*stored, JSONValue::array({(root + "/a").toStdString(), (root + "/b").toStdString()}));

    defaults->waitForWrites();
    AppDefaults again("dev.pevra.FilesTest");
    // Built directly and not through `of`, so the instance already shared for this root cannot
    // answer from memory. The wait above lets the stored value be complete before it is read.
    FileTreeMemory fresh(root, again);
    EXPECT_EQ(fresh.expanded(), (std::set<QString>{root + "/a", root + "/b"}));

    again.set(memory->key().toStdString(), JSONValue::array({1, 2}));  // the wrong type reads as nothing open
    EXPECT_TRUE(FileTreeMemory(root, again).expanded().empty());
    again.waitForWrites();
}

TEST_F(FileTree, IconFollowsKindAndExtension) {
    folder("Pkg");
    make("Pkg/Package.swift");
    folder("Plain");
    struct Case {
        QString path;
        bool folder;
        QString symbol;
    };
    // Extensions match in any case, as `View.SWIFT` and `font.TTF` show, but the package icon
    // needs the exact name: `package.swift` is an ordinary Swift file.
    const std::vector<Case> cases = {
        {root + "/Pkg", true, "shippingbox.fill"},
        {root + "/Plain", true, "folder.fill"},
        {"/x/Package.swift", false, "shippingbox.fill"},
        {"/x/package.swift", false, "swift"},
        {"/x/View.SWIFT", false, "swift"},
        {"/x/notes.PDF", false, "photo.fill"},
        {"/x/Makefile", false, "doc.fill"},
        {"/x/archive.tar.gz", false, "doc.fill"},
        {"/x/a.mm", false, "c.square.fill"},
        {"/x/Info.plist", false, "list.bullet.rectangle.fill"},
        {"/x/App.xcodeproj", false, "hammer.fill"},
        {"/x/Assets.xcassets", false, "photo.on.rectangle.angled"},
        {"/x/Main.xib", false, "rectangle.3.group.fill"},
        {"/x/font.TTF", false, "textformat.size"},
        {"/x/.gitignore", false, "doc.fill"},
    };
    // This also asks about `Pkg` and `Plain` for the first time, which fixes the answers checked
    // below.
    for (const auto& c : cases) EXPECT_EQ(FileIcon::of(c.path, c.folder), c.symbol) << c.path.toStdString();

    // A folder's answer is kept for the life of the process.
    QFile::remove(root + "/Pkg/Package.swift");
    // `Package.swift` has now moved from one folder to the other, so a fresh look would swap the
    // two icons. Both answers are kept, the one that found a package and the one that did not.
    make("Plain/Package.swift");
    EXPECT_EQ(FileIcon::of(root + "/Pkg", true), "shippingbox.fill");
    EXPECT_EQ(FileIcon::of(root + "/Plain", true), "folder.fill");
}
