// Opening a real repository (a git copy of the sample app) on the stand-in simulator tool.
#include "StoreTestKit.h"

#include "SimTestKit.h"

#include <filesystem>

using namespace pevra;
using namespace pevra::tasktest;
using Status = TaskRecord::Status;

namespace {

// Returns only the `out` field and drops the rest of the result, so a caller has to check the text
// for what it expects.
std::string gitOut(const std::string& folder, std::vector<std::string> args) {
    Shell::Options o;
    o.cwd = folder;
    o.timeout = 60;
    return Shell::run("/usr/bin/git", args, o).out;
}

}  // namespace

// The saved file names three tasks, and a fourth worktree on disk is claimed by none of them. The
// expected order is therefore the file's order (Working, Gone, Login) with the recovered task
// appended at index 3.
TEST(OpeningEndToEnd, SampleTodosWithSavedTasksLegacyWorktreesAndAnOrphan) {
    Harness h;
    SimulatorList::setBackend(SimulatorList::systemBackend());
    testkit::DeviceSet devices;
    devices.add("iPhone 16");
    devices.add("iPhone 16 Pro", testkit::kIPhone16Pro);
    // The name holds a blank and an "ö" in UTF-8, so every path handed to git has to survive both.
    // The literal is split before "dos" because "d" is a hex digit and would otherwise be read as
    // part of the \xB6 escape.
    std::string root = h.dir / "Sample T\xC3\xB6" "dos";
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", root, std::filesystem::copy_options::recursive);
    git(root, {"init", "-q", "-b", "main"});
    git(root, {"add", "-A"});
    // The commit has to come before the worktrees: `git worktree add` below starts from HEAD,
    // which names nothing in a repository without commits.
    git(root, {"commit", "-qm", "sample"});
    // Worktrees made under the earlier product's folder.
    for (const char* name : {"working", "login", "add-login-screen"})
        git(root, {"worktree", "add", "-q", "-b", std::string("pevra/") + name, root + "/.vimble/worktrees/" + name, "HEAD"});

    // This record already uses the new folder, where nothing exists yet; the path becomes true
    // only when opening moves .vimble to .pevra. Login below names the old folder and must be
    // rewritten, and Gone names a worktree that was made in neither.
    auto working = record("Working", Status::working);
    working.worktree = root + "/.pevra/worktrees/working";
    working.branch = "pevra/working";
    auto gone = record("Gone");
    gone.worktree = root + "/.pevra/worktrees/gone";
    auto login = record("Login");
    login.worktree = root + "/.vimble/worktrees/login";
    Files::writeAtomically(TasksFile::path(root), *TasksFile::encode({working, gone, login}));

    auto store = h.open(root);
    ASSERT_EQ(store->root(), root);
    EXPECT_FALSE(Files::exists(root + "/.vimble"));
    // Git keeps its own record of where each worktree lies, so a bare rename of the folder would
    // not be enough: git itself has to list the new path.
    EXPECT_NE(gitOut(root, {"worktree", "list"}).find(root + "/.pevra/worktrees/login"), std::string::npos);

    ASSERT_EQ(store->tasks().size(), 4u);
    EXPECT_EQ(store->tasks()[0]->record().status, Status::idle);
    EXPECT_EQ(store->tasks()[1]->record().status, Status::done);
    EXPECT_FALSE(store->tasks()[1]->record().worktree);
    EXPECT_EQ(store->tasks()[2]->record().worktree, root + "/.pevra/worktrees/login");
    // The title comes from the folder's name, "add-login-screen" becoming "Add login screen",
    // while the branch is the one checked out in that worktree.
    const auto& adopted = store->tasks()[3]->record();
    EXPECT_EQ(adopted.title, "Add login screen");
    EXPECT_EQ(adopted.lastSummary, "Recovered worktree");
    EXPECT_EQ(adopted.branch, "pevra/add-login-screen");
    EXPECT_EQ(adopted.status, Status::idle);
    EXPECT_EQ(adopted.device, "iPhone 16 Pro");  // nothing booted: the first Pro phone
    // The move, the status changes and the adoption together cost a single write.
    EXPECT_EQ(h.writesTo(TasksFile::path(root)).size(), 1u);
    EXPECT_EQ(TasksFile::decode(*Files::read(TasksFile::path(root))).size(), 4u);

    // The file had no base task, so the first call makes one and saves; the second returns the
    // same object without saving, which leaves exactly two writes.
    TaskVM& base = store->base();
    EXPECT_EQ(&store->base(), &base);
    EXPECT_EQ(h.writesTo(TasksFile::path(root)).size(), 2u);
    auto saved = TasksFile::decode(*Files::read(TasksFile::path(root)));
    EXPECT_EQ(std::count_if(saved.begin(), saved.end(), [](auto& r) { return r.isBase; }), 1);
    EXPECT_EQ(base.folder(), root);
}

// Two running tasks hold the two booted clones: a third gets an unused "Pro" phone; finishing
// the last user of a clone shuts it down, and the next request lists again.
TEST(OpeningEndToEnd, ClonesPerTaskAndTheirRelease) {
    Harness h;
    SimulatorList::setBackend(SimulatorList::systemBackend());
    testkit::DeviceSet devices;
    devices.add("iPhone 17 Pro", testkit::kIPhone16Pro);
    std::string proClone = devices.add("iPhone 16 Pro" + Simulator::ownedSuffix, testkit::kIPhone16Pro,
                                       testkit::kIOS185, true);
    devices.add("iPhone 16" + Simulator::ownedSuffix, testkit::kIPhone16, testkit::kIOS185, true);
    h.makeRepository(h.project());
    auto a = record("A"), b = record("B");
    a.device = "iPhone 16 Pro";
    b.device = "iPhone 16";
    Files::writeAtomically(TasksFile::path(h.project()), *TasksFile::encode({a, b}));
    auto store = h.open();
    ASSERT_TRUE(pump([&] { return store->devices().booted() == 2; }));
    // No session really runs: setting the scripted state to ready is what makes both tasks count
    // as users of their clones.
    static_cast<ScriptedRunner&>(store->task(a.id)->runner()).state_ = Session::State::ready;
    static_cast<ScriptedRunner&>(store->task(b.id)->runner()).state_ = Session::State::ready;
    EXPECT_EQ(store->allocateDevice(), "iPhone 17 Pro");

    // A finishes; B still wants its own clone, nobody wants A's.
    TaskRecord done = store->task(a.id)->record();
    // A must be done before the release, or it could still count as wanting its own clone.
    done.status = Status::done;
    store->task(a.id)->setRecord(done);
    // Asks for the list before the count is taken, so that the rise checked below comes from the
    // release and not from a first listing.
    SimulatorList::current(1000);
    size_t lists = testkit::DeviceSet::countCalls("list");
    // The first call must leave B's clone alone and only the second may shut one down, hence a
    // shutdown count of exactly 1.
    store->releaseDevice("iPhone 16", a.id);
    store->releaseDevice("iPhone 16 Pro", a.id);
    ASSERT_TRUE(testkit::eventually([&] { return testkit::DeviceSet::countCalls("shutdown") == 1; }));
    EXPECT_FALSE(testkit::DeviceSet::find(proClone).isBooted());
    size_t afterRelease = testkit::DeviceSet::countCalls("list");  // finding the clone lists afresh
    EXPECT_GT(afterRelease, lists);
    ASSERT_TRUE(testkit::eventually([&] {
        SimulatorList::current(1000);  // the release made the cache stale
        return testkit::DeviceSet::countCalls("list") > afterRelease;
    }));
}
