/*
 * Checks that deleting a project's data removes what the app keeps for it and leaves its sources
 * and git history alone. The main test builds a real repository with two worktree tasks, plants
 * something at each kind of kept path, runs DataDeletion::deleteAllData and compares paths,
 * defaults, branches and simulator uninstalls with what was there before. Another feeds
 * hand-filled Gathered values to the path computation alone. The last parks a deletion in its
 * allDevices service while the defaults it was given are destroyed. The projects close within the
 * call, but the rest finishes later, so the tests pump events until the toast arrives.
 */
#include "AppModelKit.h"
#include "model/DataDeletion.h"
#include "SimTestKit.h"
#include "tasks/TaskRecord.h"
#include "tasks/TaskVM.h"
#include "platform/Paths.h"
#include "storage/Storage.h"
#include "support/Text.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

using namespace pevra;
using namespace pevra::modeltest;
namespace fs = std::filesystem;

namespace {

// Returns only the standard output; a failing command isn't reported, and shows up as a mismatch
// in the comparison that uses it.
std::string gitOut(const std::string& folder, std::vector<std::string> args) {
    Shell::Options o;
    o.cwd = folder;
    o.timeout = 60;
    return Shell::run("/usr/bin/git", args, o).out;
}

// Counts the log lines that hold both the quoted word and the device's id. A log that doesn't
// exist reads as no lines, so the count is 0.
int uninstalls(const std::string& udid) {
    std::ifstream log(Paths::home() + "/Library/Logs/CoreSimulator/simctl-calls.log");
    int n = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("\"uninstall\"") != std::string::npos && line.find(udid) != std::string::npos) ++n;
    return n;
}

}  // namespace

TEST(DataDeletion, RemovesTheProjectsDataButNotItsSourcesOrHistory) {
    ModelHarness h;
    const std::string folder = h.dir / "SampleTodos";
    fs::copy(testkit::sourceDir() + "/Examples/SampleTodos", folder, fs::copy_options::recursive);
    git(folder, {"init", "-q", "-b", "main"});
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-qm", "first"});
    const auto sources = gitOut(folder, {"ls-files"});
    const auto history = gitOut(folder, {"log", "--format=%H"});

    std::vector<TaskRecord> records{record("base"), record("one"), record("two")};
    records[0].isBase = true;
    // Starts at 1 because the base record has no worktree. The others get real git worktrees, such
    // as .pevra/worktrees/one on branch pevra/one, so the deletion has to undo git's own records
    // of them as well as the folders.
    for (int i = 1; i < 3; ++i) {
        const auto& name = records[i].title;
        records[i].worktree = folder + "/.pevra/worktrees/" + name;
        records[i].branch = "pevra/" + name;
        git(folder, {"worktree", "add", "-q", *records[i].worktree, "-b", *records[i].branch});
    }
    Files::writeAtomically(TasksFile::path(folder), *TasksFile::encode(records));
    // Must be set before the model is made: it opens the recent projects, and the test takes its
    // store from there.
    h.defaults->set("recentProjects", JSONValue{folder});
    for (const char* prefix : {"scheme:", "schemeUser:", "schemeNoticed:", "device:"})
        h.defaults->set(prefix + folder, "x");
    // Same prefix, but for a task's worktree and not the project's folder: this key has to outlive
    // the deletion.
    h.defaults->set("scheme:" + *records[1].worktree, "kept");

    auto& model = h.make();
    ASSERT_TRUE(h.loaded());
    auto* project = model.projects().stores().front();
    ASSERT_EQ(project->tasks().size(), 3u);

    // Every kind of path the app keeps for the project and its tasks.
    const auto support = Storage::root();
    // The order counts: the late-save check at the end uses index 1, the state file, and index 6,
    // the first task's transcript.
    std::vector<std::string> kinds = {support + "/" + Storage::stateDirName(folder), project->stateFile(),
                                      folder + "/.pevra", folder + "/.pevra.json", folder + "/.vimble.json",
                                      support + "/SourcePackages/SampleTodos"};
    for (auto* t : project->tasks())
        kinds.push_back(TasksFile::transcriptsDir() + "/" + t->record().id.toString(QUuid::WithoutBraces).toUpper().toStdString() +
                        ".json");
    for (int i = 1; i < 3; ++i) kinds.push_back(support + "/" + Storage::stateDirName(*records[i].worktree));
    for (const auto& p : kinds)
        if (!fs::exists(p)) Files::writeAtomically(Text::endsWith(p, ".json") ? p : p + "/marker", "{}");

    // Two tasks run the same app: one uninstall per owned device.
    testkit::DeviceSet set;
    // The owned suffix in the name is what marks a simulator as the app's; the third device lacks
    // it and must see no uninstall.
    auto owned1 = set.add("iPhone 16" + Simulator::ownedSuffix);
    auto owned2 = set.add("iPhone 16" + Simulator::ownedSuffix + " 2");
    auto foreign = set.add("iPhone 16");
    for (int i = 1; i < 3; ++i) {
        AppBuildSettings settings;
        settings.bundleIdentifier = "com.example.SampleTodos";
        h.live(*project->tasks()[i])->setSettings(settings);
    }

    std::vector<Toast> toasts;
    DataDeletion::Services s;
    s.defaults = h.defaults.get();
    s.toast = [&](Toast t) { toasts.push_back(std::move(t)); };
    DataDeletion::deleteAllData(model.projects(), *project, s);
    // The store is gone as soon as the call returns, so project isn't used from here on; the paths
    // were gathered beforehand.
    EXPECT_TRUE(model.projects().stores().empty());
    ASSERT_TRUE(pump([&] { return !toasts.empty(); }));
    EXPECT_EQ(toasts[0].title, "Deleted Pevra's data for SampleTodos");
    EXPECT_EQ(toasts[0].subtitle, "The folder itself is untouched");
    // The defaults may be cleared after the toast, so they are waited for separately.
    ASSERT_TRUE(pump([&] { return !h.defaults->value("device:" + folder); }));

    for (const auto& p : kinds) EXPECT_FALSE(fs::exists(p)) << p;
    for (const char* prefix : {"scheme:", "schemeUser:", "schemeNoticed:", "device:"})
        EXPECT_FALSE(h.defaults->value(prefix + folder)) << prefix;
    EXPECT_TRUE(h.defaults->value("scheme:" + *records[1].worktree));
    EXPECT_EQ(gitOut(folder, {"branch", "--format=%(refname:short)"}), "main\n");
    // Both task worktrees had "worktrees" in their path, so its absence from the list shows that
    // git no longer has them registered.
    EXPECT_EQ(gitOut(folder, {"worktree", "list", "--porcelain"}).find("worktrees"), std::string::npos);
    EXPECT_EQ(uninstalls(owned1), 1);
    EXPECT_EQ(uninstalls(owned2), 1);
    EXPECT_EQ(uninstalls(foreign), 0);
    EXPECT_EQ(gitOut(folder, {"ls-files"}), sources);
    EXPECT_EQ(gitOut(folder, {"log", "--format=%H"}), history);
    EXPECT_EQ(gitOut(folder, {"status", "--porcelain"}), "");

    // A save already under way when the project closed lands late: three seconds on, it goes too.
    Files::writeAtomically(kinds[1], "[]");
    Files::writeAtomically(kinds[6], "{}");
    // 2.9 and then 0.2 more bracket the three seconds: the files must still be there before and be
    // gone after. Handling events in between gives a timer that fires too early the chance to show
    // itself.
    h.clock->advance(2.9);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fs::exists(kinds[1]));
    h.clock->advance(0.2);
    EXPECT_TRUE(pump([&] { return !fs::exists(kinds[1]) && !fs::exists(kinds[6]); }));
}

TEST(DataDeletion, PackageCheckoutsAnotherProjectMapsToStay) {
    testkit::TempDir dir;
    const std::string shop = dir / "Shop";
    Files::createDirectories(shop + "/Shop.xcworkspace");
    Files::createDirectories(shop + "/Shop.xcodeproj");
    Files::createDirectories(dir / "Other/Shop.xcodeproj");
    Files::createDirectories(dir / "Unrelated");
    Files::createDirectories(dir / "Shop2/Sub");
    struct Case {
        std::vector<std::string> others;
        std::vector<std::string> packages;
    } cases[] = {
        {{}, {"Shop", "Shop", "Shop"}},
        {{dir / "Unrelated"}, {"Shop", "Shop", "Shop"}},
        {{dir / "Other"}, {}},
        {{dir / "elsewhere/Shop"}, {}},  // a recent project that is gone still names it
    };
    // Shop is listed for removal only while no other project maps to that name, and it may be
    // listed more than once. Other claims it through the Shop.xcodeproj inside it, elsewhere/Shop
    // through its own folder name although it doesn't exist, and Unrelated not at all.
    for (const auto& c : cases) {
        DataDeletion::Gathered g;
        g.folder = shop;
        g.stateFile = "/s";
        g.containers = DataDeletion::containersIn(shop);
        g.otherFolders = c.others;
        std::vector<std::string> packages;
        // The prefix "/support/SourcePackages/" is 24 characters long, so substr(24) leaves just
        // the package folder's name.
        for (const auto& p : DataDeletion::paths(g, "/support"))
            if (p.rfind("/support/SourcePackages/", 0) == 0) packages.push_back(p.substr(24));
        EXPECT_EQ(packages, c.packages) << (c.others.empty() ? "" : c.others[0]);
    }
    // A folder that doesn't exist gives an empty list, not an exception.
    EXPECT_EQ(DataDeletion::containersIn(dir / "missing"), std::vector<std::string>{});
}

// The defaults mirror the deletion clears can go while the deletion runs (a test's fixture, the
// app's end): the step finishes, and its clearing of the gone mirror is dropped, never run.
TEST(DataDeletion, AMirrorGoneWhileTheDeletionRunsIsLeftAlone) {
    ModelHarness h;
    const std::string folder = h.dir / "SampleTodos";
    fs::copy(testkit::sourceDir() + "/Examples/SampleTodos", folder, fs::copy_options::recursive);
    h.defaults->set("recentProjects", JSONValue{folder});
    auto& model = h.make();
    ASSERT_TRUE(h.loaded());
    auto* project = model.projects().stores().front();

    Files::writeAtomically(folder + "/.pevra.json", "{}");
    // Separate from the harness's own defaults, so it can be destroyed alone while the model keeps
    // working.
    auto mirror = std::make_unique<AppDefaults>("com.example.mirror");
    mirror->set("device:" + folder, "x");
    std::mutex m;
    std::condition_variable cv;
    bool started = false, released = false;
    std::vector<Toast> toasts;
    DataDeletion::Services s;
    s.defaults = mirror.get();
    s.toast = [&](Toast t) { toasts.push_back(std::move(t)); };
    // Parks the deletion partway until the test lets it go. It then reports no devices, so there
    // is nothing to uninstall.
    s.allDevices = [&] {
        std::unique_lock lock(m);
        started = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::duration<double>(testkit::waitSeconds(20)), [&] { return released; });
        return std::vector<SimDevice>{};
    };
    DataDeletion::deleteAllData(model.projects(), *project, s);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::duration<double>(testkit::waitSeconds(20)), [&] { return started; }));
    }
    // The deletion was given a plain pointer to this object and is known to be under way, so from
    // here on it must not follow that pointer.
    mirror.reset();
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    ASSERT_TRUE(pump([&] { return !toasts.empty(); }));
    // What the step queued for the mirror has had its turn by now.
    pump([] { return false; }, 0.3);
    // The toast and the removed file show that the rest of the deletion went through without the
    // mirror.
    EXPECT_EQ(toasts[0].title, "Deleted Pevra's data for SampleTodos");
    EXPECT_FALSE(fs::exists(folder + "/.pevra.json"));
}
