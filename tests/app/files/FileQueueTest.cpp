/*
 * Checks that folders are read on a background queue and not on the GUI thread. A hook in FileNode
 * runs for each listing: in the first test it notes the folder and the thread, in the second it
 * blocks to hold the queue up. Browser calls return at once, their work runs one after another,
 * and the outcomes come back as signals in the order of the requests.
 */
#include "files/FileBrowserVM.h"
#include "FilesKit.h"

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace pevra;
using namespace pevra::filestest;

namespace {

/// Records every folder listing and the thread it ran on.
struct FileQueue : FilesFixture {
    // Guards the listings, which are written on the queue's thread and read on the test's.
    std::mutex mutex;
    std::vector<std::pair<QString, std::thread::id>> listings;
    // The fixture is built on the thread that runs the test, which is also the GUI thread.
    const std::thread::id gui = std::this_thread::get_id();

    void SetUp() override {
        FilesFixture::SetUp();
        // The hook holds a pointer to this fixture, so TearDown must remove it before the fixture
        // is destroyed.
        FileNode::setListingHook([this](const QString& folder) {
            std::lock_guard lock(mutex);
            listings.emplace_back(folder, std::this_thread::get_id());
        });
    }
    void TearDown() override {
        FileNode::setListingHook(nullptr);
        FilesFixture::TearDown();
    }
    std::size_t onGui() {
        std::lock_guard lock(mutex);
        return std::count_if(listings.begin(), listings.end(), [&](const auto& l) { return l.second == gui; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return listings.size();
    }
};

// Depth becomes leading spaces, so nesting and order can be compared as plain strings.
QStringList rowsOf(FileBrowserVM& vm) {
    QStringList out;
    for (const auto& row : vm.tree()->rows()) out << QString(row.depth, ' ') + row.node->name();
    return out;
}

TEST_F(FileQueue, TheGuiThreadNeverListsAndResultsComeBackInOrder) {
    make("App/View.swift");
    make("App/Deep/Model.swift");
    make("Pkg/Package.swift");
    make("old.txt");
    auto memory = FileTreeMemory::of(root, *defaults);
    memory->set(root + "/App", true);
    memory->set(root + "/App/Deep", true);
    FileBrowserVM vm(root, *defaults);
    std::vector<Toast> toasts;
    vm.report = [&](Toast t) { toasts.push_back(std::move(t)); };
    // One list for all three signals, since separate spies would lose the order between them.
    std::vector<QString> events;  // the order the GUI saw the outcomes in
    QObject::connect(&vm, &FileBrowserVM::created, [&](const QString& p) { events.push_back("created " + p.mid(root.size() + 1)); });
    QObject::connect(&vm, &FileBrowserVM::renamed, [&](const QString& p, bool ok) { events.push_back(QString("renamed %1 %2").arg(p.mid(root.size() + 1)).arg(ok)); });
    QObject::connect(&vm, &FileBrowserVM::trashed, [&](const QString& p, bool ok) { events.push_back(QString("trashed %1 %2").arg(p.mid(root.size() + 1)).arg(ok)); });

    vm.open();
    // Checked before any event is processed, so it also shows that open does not wait for the
    // disk.
    EXPECT_TRUE(vm.tree()->rows().empty());  // nothing read yet: the listing is on the queue
    const QStringList restored{"App", " Deep", "  Model.swift", " View.swift", "Pkg", "old.txt"};
    ASSERT_TRUE(settle([&] { return rowsOf(vm) == restored; })) << rowsOf(vm).join(',').toStdString();
    // The Package.swift probe came with the listing.
    EXPECT_EQ(vm.tree()->data(vm.tree()->index(4), FileTreeModel::IconRole).toString(), "shippingbox.fill");
    // App has no Package.swift and keeps the plain folder icon, unlike Pkg in row 4.
    EXPECT_EQ(vm.tree()->data(vm.tree()->index(0), FileTreeModel::IconRole).toString(), "folder.fill");

    // Actions asked back to back finish in the order asked, each seeing the last one's result.
    vm.newFile(root + "/App");
    // Asked before the first file exists. It becomes Untitled 2.swift only because the queue
    // finishes the first request before it picks a name for this one.
    vm.newFile(root + "/App");
    vm.trash(root + "/old.txt");
    // The file was trashed by the request before this one. Its path still tells where to create,
    // so the folder lands in the root.
    vm.newFolder(root + "/old.txt");
    ASSERT_TRUE(settle([&] { return events.size() == 4; }));
    EXPECT_EQ(events, (std::vector<QString>{"created App/Untitled.swift", "created App/Untitled 2.swift",
                                            "trashed old.txt 1", "created New Folder"}));
    vm.rename(root + "/App/Untitled.swift", "A.swift", false);
    // The signal carries the path as it was asked for, so both outcomes name Untitled.swift and
    // differ only in the 1 or 0 for success.
    vm.rename(root + "/App/Untitled.swift", "B.swift", false);  // already moved: fails, reported
    ASSERT_TRUE(settle([&] { return events.size() == 6; }));
    EXPECT_EQ(events[4].toStdString(), "renamed App/Untitled.swift 1");
    EXPECT_EQ(events[5].toStdString(), "renamed App/Untitled.swift 0");
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back().title.toStdString(), "Couldn't rename");
    ASSERT_TRUE(settle([&] {
        return rowsOf(vm) == QStringList{"App", " Deep", "  Model.swift", " A.swift", " Untitled 2.swift", " View.swift",
                                         "New Folder", "Pkg"};
    })) << rowsOf(vm).join(',').toStdString();

    // Coming back on screen and changes seen by the watcher are read on the queue too.
    make("App/Deep/Later.swift");
    QSignalSpy listed(&vm, &FileBrowserVM::listed);
    // Deep is open and was listed before Later.swift existed, so the file shows up only if
    // appearing reads the open folders again.
    vm.appear();
    ASSERT_TRUE(settle([&] { return vm.rootNode()->loadedNode(root + "/App/Deep/Later.swift") != nullptr; }));
    make("Pkg/Sources.swift");
    // Hands the change over directly, so this part does not depend on when the system reports it.
    vm.applyChanges({(root + "/Pkg/Sources.swift").toStdString()});
    vm.activate(root + "/Pkg");
    ASSERT_TRUE(settle([&] { return vm.rootNode()->loadedNode(root + "/Pkg/Sources.swift") != nullptr; }));
    vm.disappear();

    // Without a lower bound, the zero below would also pass if the hook had never run.
    EXPECT_GT(count(), 5u);
    EXPECT_EQ(onGui(), 0u);
}

TEST_F(FileQueue, AListingForABrowserThatIsGoneIsDropped) {
    make("A/x.swift");
    std::promise<void> release;
    auto held = release.get_future().share();
    std::atomic<int> started{0};
    // Replaces the recording hook; TearDown clears this one as well. The first listing stops here
    // and keeps the queue busy, with a limit on the wait so that a failure cannot hang the run.
    FileNode::setListingHook([&, held](const QString&) {
        ++started;
        held.wait_for(std::chrono::duration<double>(testkit::waitSeconds(20)));
    });
    auto vm = std::make_unique<FileBrowserVM>(root, *defaults);
    vm->open();
    // The first listing must be inside the hook before the refresh, or the second could not be
    // known to wait behind it.
    ASSERT_TRUE(testkit::eventually([&] { return started.load() == 1; }, testkit::waitSeconds(20)));
    vm->refresh();  // a second listing waits behind the held one
    // The browser is destroyed while its listing is still held, and only then is the queue
    // released.
    vm.reset();
    release.set_value();
    settle([] { return false; }, 0.3);
    EXPECT_EQ(started.load(), 1);  // the queued listing never read the disk for nobody
}

}  // namespace
