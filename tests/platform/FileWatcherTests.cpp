/*
 * Checks which file changes a FileWatcher reports and how it groups them, using real writes in
 * temporary folders, paths handed straight to changed(), and the static path rules. Batches stores
 * what a handler receives under a mutex and wakes the waiting test, so calls from another thread
 * are seen properly. Timing carries much of the proof: a test waits for a batch to arrive, or
 * sleeps longer than the quiet time to show that none does.
 */
#include "platform/FileWatcher.h"
#include "TestKit.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace pevra;
using namespace std::chrono;

namespace {

// Collects batches; waits with margins that hold on a loaded machine.
struct Batches {
    // Guards got; the handler, waitFor() and count() take it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> got;

    // The closure keeps a bare pointer to this object, so a Batches must outlive the watcher that
    // calls it. The tests declare it before the watcher, which makes it the last to be destroyed.
    FileWatcher::Handler handler() {
        return [this](const std::vector<std::string>& b) {
            std::lock_guard lock(m);
            got.push_back(b);
            cv.notify_all();
        };
    }
    // Returns false on timeout. The condition is tested before sleeping, so a batch that came
    // before the call is not missed.
    bool waitFor(size_t n, double seconds = 5.0) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, duration<double>(seconds), [&] { return got.size() >= n; });
    }
    size_t count() {
        std::lock_guard lock(m);
        return got.size();
    }
};

// Reported paths lie under the resolved folder, and the tests compare whole strings, so links in
// the temporary path have to be resolved first.
std::string realDir(const testkit::TempDir& d) {
    char buf[4096];
    return ::realpath(d.path().c_str(), buf);
}

}  // namespace

TEST(FileWatcher, BatchesAreDebouncedSortedAndUnique) {
    testkit::TempDir dir;
    std::string root = realDir(dir);
    Batches batches;
    auto watcher = FileWatcher::create({root}, 0.3, batches.handler());
    watcher->start();

    // B.swift is written twice and before A.swift, yet the batch must hold it once and after
    // A.swift.
    dir.write("Sources/B.swift", "1");
    dir.write("Sources/A.swift", "1");
    dir.write("Sources/B.swift", "2");
    dir.write("Assets.xcassets/Icon.png", "x");
    ASSERT_TRUE(batches.waitFor(1));
    // Twice the quiet time of 0.3 seconds, so a second batch for the same burst would have arrived
    // by now.
    std::this_thread::sleep_for(milliseconds(600));
    ASSERT_EQ(batches.count(), 1u);  // one batch for the burst
    // The new catalog folder counts too: its extension needs a rebuild.
    EXPECT_EQ(batches.got[0], (std::vector<std::string>{root + "/Assets.xcassets", root + "/Assets.xcassets/Icon.png",
                                                        root + "/Sources/A.swift", root + "/Sources/B.swift"}));
    watcher->stop();
}

TEST(FileWatcher, EachTakenChangeIsToldAtOnceWithTheWaitingSet) {
    testkit::TempDir dir;
    std::string root = realDir(dir);
    Batches batches, pending;
    // A long quiet time: the waiting sets must come well before the batch.
    auto watcher = FileWatcher::create({root}, 30, batches.handler());
    // start() is not called here: changed() is fed by hand, so no file has to exist.
    watcher->onPending(pending.handler());
    watcher->changed({root + "/B.swift"});
    watcher->changed({root + "/.hidden.swift", root + "/notes.txt"});  // nothing taken: nothing told
    watcher->changed({root + "/A.swift", root + "/B.swift"});
    // Waits at most 5 seconds, far less than the quiet time of 30, so these calls cannot have come
    // from the batch.
    ASSERT_TRUE(pending.waitFor(2));
    std::lock_guard lock(pending.m);
    // The second call tells the whole waiting set, not just the new A.swift, and B.swift is not
    // repeated. The middle change added nothing, so there are two calls for three changes.
    EXPECT_EQ(pending.got, (std::vector<std::vector<std::string>>{{root + "/B.swift"}, {root + "/A.swift", root + "/B.swift"}}));
    EXPECT_EQ(batches.count(), 0u);
    watcher->stop();
}

TEST(FileWatcher, SkippedFoldersHiddenAndUninterestingFilesNeverCount) {
    testkit::TempDir dir;
    std::string root = realDir(dir);
    // Created before start: the watcher must not watch inside these.
    for (const char* d : {".build", "DerivedData", ".git", ".pevra", ".swiftpm", "xcuserdata", "node_modules"})
        dir.write(std::string("sub/") + d + "/old.swift", "x");
    Batches batches;
    auto watcher = FileWatcher::create({root}, 0.1, batches.handler());
    watcher->start();
    for (const char* d : {".build", "DerivedData", ".git", ".pevra", ".swiftpm", "xcuserdata", "node_modules"})
        dir.write(std::string("sub/") + d + "/new.swift", "x");
    dir.write(".hidden.swift", "x");
    dir.write("Backup.swift~", "x");
    dir.write("notes.txt", "x");
    dir.write("build.log", "x");
    // Five times the quiet time, enough for a wrongly accepted file to show up as a batch.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(batches.count(), 0u);

    dir.write("sub/New Folder/Deep/Real.swift", "x");  // a folder created after start is watched too
    ASSERT_TRUE(batches.waitFor(1));
    EXPECT_NE(std::find(batches.got[0].begin(), batches.got[0].end(), root + "/sub/New Folder/Deep/Real.swift"),
              batches.got[0].end());
    watcher->stop();
}

TEST(FileWatcher, RootThroughSymlinkAndStopDropsPending) {
    testkit::TempDir dir;
    std::string real = realDir(dir);
    ::mkdir((real + "/project").c_str(), 0755);
    // The watcher gets the alias as its root, but the paths it reports go through the real folder.
    ASSERT_EQ(::symlink((real + "/project").c_str(), (real + "/alias").c_str()), 0);
    Batches batches;
    auto watcher = FileWatcher::create({real + "/alias"}, 0.2, batches.handler());
    watcher->start();
    dir.write("project/App.swift", "x");
    ASSERT_TRUE(batches.waitFor(1));
    EXPECT_EQ(batches.got[0], std::vector<std::string>{real + "/project/App.swift"});

    auto slow = FileWatcher::create({real + "/alias"}, 1.0, batches.handler());
    slow->start();
    dir.write("project/Later.swift", "x");
    // Long enough for the change to reach the slow watcher, yet short of its quiet time of one
    // second, so stop() finds it still waiting.
    std::this_thread::sleep_for(milliseconds(300));
    slow->stop();
    watcher->stop();
    // Outlasts the slow watcher's full second, so a batch that survived stop() would be counted
    // below.
    std::this_thread::sleep_for(milliseconds(1500));
    // The first watcher may have reported Later.swift before it stopped; the stopped slow one never does.
    for (size_t i = 1; i < batches.count(); ++i) EXPECT_EQ(batches.got[i], std::vector<std::string>{real + "/project/Later.swift"});
    // One batch for App.swift and at most one for Later.swift from the first watcher; a third
    // could only come from the stopped one.
    EXPECT_LE(batches.count(), 2u);
}

TEST(FileWatcher, ProjectChangeAndInterestRules) {
    // The second root sits inside a skipped folder. Below it, Sources/A.swift has no skipped part,
    // so it counts although the path from /p goes through .build.
    std::vector<std::string> roots = {"/p", "/p/.build/inner"};
    struct Case {
        std::string path;
        bool change;
    };
    const Case changes[] = {
        {"/p/A.swift", true},
        {"/p/.git/HEAD", false},
        {"/p/x/DerivedData/y.swift", false},
        {"/p/x/xcuserdata/y.plist", false},
        {"/p/.hidden", false},
        {"/p/a.swift~", false},
        {"/p/.build/inner/Sources/A.swift", true},  // a root inside a skipped folder still works
        {"/other/.git/x", false},
        {"/other/A.swift", true},
    };
    for (const auto& c : changes) EXPECT_EQ(FileWatcher::isProjectChange(c.path, roots), c.change) << c.path;

    // Letter case of the extension does not matter (Icon.PNG). A file without an extension can
    // count through a folder above it, as contents does inside M.xcdatamodeld, while Makefile has
    // neither.
    const std::pair<const char*, bool> interest[] = {
        {"/p/A.swift", true},          {"/p/Info.plist", true},
        {"/p/L.strings", true},        {"/p/H.h", true},
        {"/p/Icon.PNG", true},         {"/p/A.xcassets/x/Contents.json", true},
        {"/p/M.xcdatamodeld/v/contents", true}, {"/p/P.xcodeproj/project.pbxproj", true},
        {"/p/readme.txt", false},      {"/p/build.log", false},
        {"/p/Makefile", false},
    };
    for (const auto& [path, want] : interest) EXPECT_EQ(FileWatcher::isInteresting(path), want) << path;
    // Pins the size of the list, so adding or removing an extension needs a change here too.
    EXPECT_EQ(FileWatcher::rebuildExtensions().size(), 29u);
}
