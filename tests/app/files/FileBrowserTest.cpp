/*
 * Checks how the browser finds files and keeps its tree current. A walk collects paths in the
 * background, a query ranks them, and opening a result emits viewFile; the tree lists folders
 * separately and takes its open ones from a remembered set. Since walks and listings end later,
 * the tests pump events until the expected state appears. The live test replaces the clock, so
 * that changes on disk are delivered when it moves time forward.
 */
#include "files/FileBrowserVM.h"
#include "files/FileIndex.h"
#include "FilesKit.h"

#include "support/Clock.h"

#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <future>

#include "support/SerialQueue.h"

using namespace pevra;
using namespace pevra::filestest;

namespace {

// Cuts the root and the slash after it. Every path must lie under the root, and the root must not
// end in a slash.
std::vector<QString> relative(const std::vector<QString>& paths, const QString& root) {
    std::vector<QString> out;
    for (const auto& p : paths) out.push_back(p.mid(root.size() + 1));
    return out;
}

}  // namespace

using FileBrowser = FilesFixture;

TEST_F(FileBrowser, WalkSkipsPrunedFoldersPackagesHiddenFilesAndLinks) {
    // Only two Swift files and the README should survive. The rest are hidden, lie in folders that
    // are pruned by name, or sit inside packages such as an Xcode project or an app bundle.
    for (auto rel : {"App/Main.swift", "App/Views/ViewModel.swift", ".gitignore", ".git/config", "DerivedData/x.o",
                     "node_modules/m/index.js", "build/out", "App.xcodeproj/project.pbxproj",
                     "Assets.xcassets/Contents.json", "Run.app/Info.plist", "W.xcworkspace/contents", "README.md"})
        make(rel);
    folder("Loop");
    // The link points back at the root, so following it would never end. The link itself is still
    // reported as one entry.
    QFile::link(root, root + "/Loop/back");  // a link loop is never followed
    auto found = relative(FileIndex::walk(root), root);
    // Sorted because the test makes no promise about the order in which the walk meets files.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<QString>{"App/Main.swift", "App/Views/ViewModel.swift", "Loop/back", "README.md"}));

    EXPECT_EQ(FileIndex::walk(root, 2).size(), 2u);  // the cap keeps the first files met
    EXPECT_TRUE(FileIndex::walk(root + "/missing").empty());
}

TEST_F(FileBrowser, ResultsRankNameMatchesFirstThenShorterPaths) {
    const QString r = "/p/Work";
    // The order is mixed on purpose, so a result that merely kept index order would fail.
    const std::vector<QString> index = {r + "/src/domain.swift", r + "/deep/er/still/Main.swift", r + "/a/Main.swift",
                                        r + "/View/Mod/x.swift",    r + "/Sources/ViewModel.swift", r + "/other.txt"};
    struct Case {
        QString query;
        std::vector<QString> expected;
    };
    // For "main" the shorter of the two Main.swift paths leads, and domain.swift, which has the
    // word in the middle of its name, comes last despite a shorter path than the deep one. Case
    // and extra spaces do not matter, but the order of terms does: "view mod" puts ViewModel.swift
    // first, "MOD  VIEW" the shorter path.
    const std::vector<Case> cases = {
        {"", {}},
        {"   ", {}},
        {"main", {r + "/a/Main.swift", r + "/deep/er/still/Main.swift", r + "/src/domain.swift"}},
        {"view mod", {r + "/Sources/ViewModel.swift", r + "/View/Mod/x.swift"}},
        {"MOD  VIEW", {r + "/View/Mod/x.swift", r + "/Sources/ViewModel.swift"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(FileIndex::results(c.query, index), c.expected) << c.query.toStdString();

    // A term in the root's own path matches everything: ties keep index order, cut at 60.
    std::vector<QString> many;
    // Numbers are padded to two digits, so all paths are equally long and nothing but index order
    // can decide between them.
    for (int i = 0; i < 70; ++i) many.push_back(r + QString("/f%1.txt").arg(i, 2, 10, QChar('0')));
    const auto hits = FileIndex::results("work", many);
    ASSERT_EQ(hits.size(), 60u);
    EXPECT_EQ(hits.front(), many.front());
    EXPECT_EQ(hits.back(), many[59]);
}

TEST_F(FileBrowser, SearchKeysStayWithinResultsAndOpenOnlyWhatIsShown) {
    for (int i = 0; i < 3; ++i) make(QString("f%1.swift").arg(i));
    FileBrowserVM vm(root, *defaults);
    QSignalSpy opened(&vm, &FileBrowserVM::viewFile);
    vm.open();
    ASSERT_TRUE(settle([&] { return vm.indexCount() == 3; }));
    vm.setQuery("f");
    // Five steps over three results must stop at the last, index 2, and not wrap around. The way
    // back stops at 0 in the same manner.
    for (int i = 0; i < 5; ++i) vm.moveSelection(+1);
    EXPECT_EQ(vm.selected(), 2);
    for (int i = 0; i < 5; ++i) vm.moveSelection(-1);
    EXPECT_EQ(vm.selected(), 0);
    // Moves off the top first, since otherwise the reset by the new query could not be seen.
    vm.moveSelection(+1);
    vm.setQuery("f1");  // a new query starts at the top
    EXPECT_EQ(vm.selected(), 0);
    vm.openSelected();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), root + "/f1.swift");

    vm.setQuery("zzz");
    vm.openSelected();
    vm.setQuery("f");
    // Index 7 lies past the three results. Opening then does nothing, just as with the empty
    // result above, so the count stays at 1.
    vm.setSelected(7);  // beyond the results after the index changed
    vm.openSelected();
    EXPECT_EQ(opened.size(), 1);

    // The callback can refuse to give up the viewer's current file, and then no signal is sent.
    vm.mayReplaceViewer = [](const QString&) { return false; };  // the viewer holds its file
    vm.openFile(root + "/f0.swift");
    EXPECT_EQ(opened.size(), 1);

    vm.refresh();  // right after a refresh nothing matches until the walk ends
    // Checked before any event is processed, while the old index is already gone and the new one
    // has not arrived.
    EXPECT_TRUE(vm.results().empty());
    ASSERT_TRUE(settle([&] { return vm.indexCount() == 3; }));
}

TEST_F(FileBrowser, FoldersOpenFromMemoryAndToggleInTheTree) {
    make("A/B/x.swift");
    make("top.swift");
    // The memory is filled before the browser is built, as if left by an earlier session for the
    // same root.
    auto memory = FileTreeMemory::of(root, *defaults);
    memory->set(root + "/A", true);
    memory->set(root + "/A/B", true);
    FileBrowserVM vm(root, *defaults);
    vm.open();
    // Writes each row as its depth in spaces, its name and a plus when open, so one comparison
    // covers order, nesting and state.
    auto paths = [&] {
        QStringList out;
        for (const auto& row : vm.tree()->rows()) out << QString("%1%2%3").arg(QString(row.depth, ' '), row.node->name(), row.open ? "+" : "");
        return out;
    };
    const QStringList opened{"A+", " B+", "  x.swift", "top.swift"};
    ASSERT_TRUE(settle([&] { return paths() == opened; })) << paths().join(',').toStdString();
    vm.activate(root + "/A");  // collapses and keeps the listing
    EXPECT_EQ(paths(), (QStringList{"A", "top.swift"}));
    // The rows are gone but the nodes are not. That is why the second activate can show the whole
    // subtree, B still open, without a wait.
    EXPECT_TRUE(vm.rootNode()->loadedNode(root + "/A/B/x.swift"));
    vm.activate(root + "/A");
    EXPECT_EQ(paths(), opened);
}

TEST_F(FileBrowser, AnOlderSlowerWalkNeverReplacesANewerIndex) {
    std::promise<void> release;
    // A shared future can be copied, which the walk needs because it is stored as a copyable
    // function.
    auto held = release.get_future().share();
    std::atomic<int> calls{0};
    FileBrowserVM::Options options;
    options.walk = [&, held](const QString&, std::size_t) -> std::vector<QString> {
        // The count is atomic because walks run on other threads. The first call is held back and
        // the second returns at once, which makes the older walk finish last. The wait has a limit
        // so that a failed test cannot hang.
        if (++calls == 1) {
            held.wait_for(std::chrono::duration<double>(testkit::waitSeconds(20)));
            return {"/old"};
        }
        return {"/new"};
    };
    FileBrowserVM vm(root, *defaults, options);
    QSignalSpy applied(&vm, &FileBrowserVM::indexed);
    vm.reindex();  // slow
    vm.reindex();  // fast
    ASSERT_TRUE(settle([&] { return applied.size() == 1; }));
    EXPECT_EQ(vm.index(), std::vector<QString>{"/new"});
    release.set_value();
    GlobalPool::async([] {});
    // The condition never holds, so this simply processes events for 0.3 seconds.
    settle([&] { return false; }, 0.3);  // gives the old walk time to come back
    EXPECT_EQ(vm.index(), std::vector<QString>{"/new"});
    // The late result is dropped before the signal, so listeners never hear of it either.
    EXPECT_EQ(applied.size(), 1);
}

/// Changes on disk reach the tree through inotify, folded over the debounce on a manual clock.
struct LiveTree : FilesFixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    void SetUp() override {
        FilesFixture::SetUp();
        // Set before a test builds its browser, so that the debounce runs on this clock from the
        // start.
        Clock::setCurrent(clock);
    }
    void TearDown() override {
        // The clock is global, so it is put back for the tests that follow.
        Clock::setCurrent(nullptr);
        FilesFixture::TearDown();
    }
    /// Advances the clock past each debounce until `condition` holds (bounded).
    template <class F>
    bool tick(F condition, double limit = testkit::waitSeconds(20)) {
        // File events arrive in real time through the event loop, but the debounce ends only when
        // the manual clock moves. Each round therefore does both before it looks at the condition.
        return testkit::eventually([&] {
            clock->advance(0.2);
            QCoreApplication::processEvents();
            return condition();
        }, limit);
    }
};

TEST_F(LiveTree, ChangesRelistTheFoldersTheyTouch) {
    make("Open/a.swift");
    make("Closed/b.swift");
    make("Closed/Deep/c.swift");
    make("node_modules/pkg/index.js");
    FileTreeMemory::of(root, *defaults)->set(root + "/Open", true);
    FileBrowserVM vm(root, *defaults);
    vm.open();
    // The three files under Open and Closed; the one in node_modules is not counted.
    ASSERT_TRUE(settle([&] { return vm.indexCount() == 3; }));
    auto rootNode = vm.rootNode();
    // Waits until Open has been listed, so that a file found in it later can only come from a
    // relisting.
    ASSERT_TRUE(settle([&] {
        auto open = rootNode->loadedNode(root + "/Open");
        return open && open->children();
    }));

    // A save in an open folder relists it.
    make("Open/new.swift");
    ASSERT_TRUE(tick([&] { return rootNode->loadedNode(root + "/Open/new.swift") != nullptr; }));
    EXPECT_TRUE(tick([&] { return vm.indexCount() == 4; }));

    // A file in a collapsed folder whose parent is listed relists that folder.
    make("Closed/more.swift");
    ASSERT_TRUE(tick([&] { return rootNode->loadedNode(root + "/Closed/more.swift") != nullptr; }));

    // A deletion relists its parent.
    QFile::remove(root + "/Open/a.swift");
    ASSERT_TRUE(tick([&] { return rootNode->loadedNode(root + "/Open/a.swift") == nullptr; }));
    // Three files at the start, two added and one removed leave four.
    ASSERT_TRUE(tick([&] { return vm.indexCount() == 4; }));
    // Late events of the writes above may still come in batches of their own: wait for quiet.
    QSignalSpy drained(&vm, &FileBrowserVM::indexed);
    // Starting at -1 keeps the first round from counting as quiet. Ten rounds in a row without a
    // new index are needed, each with a 20 ms pause so that real events have time to arrive.
    int seen = -1, still = 0;
    ASSERT_TRUE(tick([&] {
        still = drained.size() == seen ? still + 1 : 0;
        seen = drained.size();
        QThread::msleep(20);
        return still >= 10;
    }));

    // A change under node_modules does nothing, not even a walk.
    QSignalSpy walks(&vm, &FileBrowserVM::indexed);
    // Keeps the node itself, so the check below can tell whether it has been replaced.
    const auto before = rootNode->loadedNode(root + "/Open");
    make("node_modules/pkg/other.js");
    make("build/Debug/out.o");
    // Ten steps of 0.2 move the clock by two seconds, the same step that was enough to deliver the
    // changes above.
    for (int i = 0; i < 10; ++i) {
        clock->advance(0.2);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(walks.size(), 0);
    EXPECT_EQ(rootNode->loadedNode(root + "/Open"), before);
    EXPECT_TRUE(FileBrowserVM::passes((root + "/src/x.swift").toStdString()));
    EXPECT_FALSE(FileBrowserVM::passes((root + "/build/x.swift").toStdString()));
}
