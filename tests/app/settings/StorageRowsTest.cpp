/*
 * Checks how measured storage items become rows, totals and a freeable amount, and how the view
 * model measures and cleans up. The first tests feed in made-up items, either to the summary
 * function or through a backend whose items and run functions the test supplies. That lets a test
 * choose the order in which measurements finish. The last test leaves the backend empty and works
 * on real folders under a temporary home, where freeing space deletes them and then measures
 * again.
 */
#include "settings/StorageVM.h"
#include "TestKit.h"
#include "support/Files.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

using namespace pevra;
using Kind = Storage::Kind;

namespace {

Storage::Item item(std::string name, Kind kind, int64_t bytes, bool inUse = false) {
    Storage::Item i;
    // Simulator and Xcode package items sum up many places, so they carry no path. The path is
    // built before the name is moved away on the next line.
    i.path = kind == Kind::simulators || kind == Kind::xcodePackages ? "" : "/support/" + name;
    i.name = std::move(name);
    i.kind = kind;
    i.bytes = bytes;
    i.inUse = inUse;
    return i;
}

// Processes events before each check, so results queued for this thread can arrive, and gives up
// with false when the time limit passes.
template <class F>
bool settle(F condition) {
    return testkit::eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    }, testkit::waitSeconds(20));
}

}  // namespace

TEST(StorageRows, ThresholdCapAndWhatCountsAsSpare) {
    struct Case {
        const char* name;
        std::vector<Storage::Item> items;
        size_t listed;
        int64_t total;
        int64_t spare;
    };
    std::vector<Storage::Item> nine;
    // Sizes fall by one byte each, so the total is nine times 90,000,000 less 0+1+...+8 = 36. All
    // are in use, so none is spare.
    for (int i = 0; i < 9; ++i) nine.push_back(item("b" + std::to_string(i), Kind::build, 90'000'000 - i, true));
    // The limits apply to the listed rows alone. An item of exactly 50,000,000 bytes gets no row
    // but still counts in the total and the spare amount. In the fourth case nothing is large
    // enough to list, yet 5 + 7 + 11 = 23 bytes are spare, and the 100 in use raise only the total
    // to 123.
    const std::vector<Case> cases{
        {"exactly the threshold is left out",
         {item("big", Kind::build, 50'000'001), item("edge", Kind::build, 50'000'000)}, 1, 100'000'001, 100'000'001},
        {"only the 8 largest", nine, 8, 9 * 90'000'000 - 36, 0},
        {"cache, attachments and simulators never count",
         {item("Shared", Kind::cache, 70'000'000), item("Attachments", Kind::attachments, 60'000'000),
          item("Simulator copies", Kind::simulators, 55'000'000), item("open", Kind::build, 10, true)},
         3, 185'000'010, 0},
        {"unused builds, checkouts and Xcode copies count",
         {item("a", Kind::build, 5), item("b", Kind::packages, 7), item("c", Kind::xcodePackages, 11),
          item("d", Kind::packages, 100, true)},
         0, 123, 23},
        {"nothing", {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = summarize(c.items);
        EXPECT_EQ(s.listed.size(), c.listed);
        EXPECT_EQ(s.total, c.total);
        EXPECT_EQ(s.spare, c.spare);
    }
}

TEST(StorageRows, OnlyTheNewestMeasurementSetsTheRows) {
    std::deque<std::function<void()>> pending;
    // The newer measurement runs first and sees the cleaned-up disk; the older one answers last
    // with a folder that is gone by now.
    std::vector<std::vector<Storage::Item>> answers{
        {item("fresh", Kind::build, 60'000'000, true)},
        {item("stale", Kind::build, 80'000'000)},
    };
    size_t asked = 0;
    StorageVM::Backend backend;
    // Answers are handed out in the order the jobs run, not the order they were requested, so the
    // job run first gets "fresh".
    backend.items = [&](const auto&) { return answers[asked++]; };
    // Keeps each job instead of running it, which leaves the finishing order to the test.
    backend.run = [&](std::function<void()> fn) { pending.push_back(std::move(fn)); };
    StorageVM vm([] { return std::vector<std::string>{"/open"}; }, backend, [](Toast) {});
    EXPECT_EQ(vm.summary(), "Measuring…");
    EXPECT_TRUE(vm.rows().isEmpty());
    EXPECT_FALSE(vm.canFree());
    vm.measure();
    vm.measure();
    auto older = std::move(pending[0]);
    auto newer = std::move(pending[1]);
    newer();
    older();  // the older measurement finishes last
    pending.clear();
    // Delivers whatever the two jobs queued for this thread before the rows are checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(vm.rows().size(), 1);
    EXPECT_EQ(vm.rows()[0].toMap()["name"].toString(), "fresh");
    // The "fresh" item is in use, so there is a row to show but nothing to free.
    EXPECT_EQ(vm.note(), "Everything here belongs to an open project.");
    EXPECT_FALSE(vm.canFree());
}

TEST(StorageRows, TwoSummaryItemsWithoutPathsAreTwoRows) {
    StorageVM::Backend backend;
    backend.items = [](const auto&) {
        return std::vector<Storage::Item>{item("Simulator copies", Kind::simulators, 90'000'000),
                                          item("Package copies", Kind::xcodePackages, 80'000'000)};
    };
    backend.run = [](std::function<void()> fn) { fn(); };
    StorageVM vm({}, backend, [](Toast) {});
    vm.measure();
    ASSERT_TRUE(settle([&] { return vm.measured(); }));
    auto rows = vm.rows();
    ASSERT_EQ(rows.size(), 2);
    // Both paths are empty, so a key made from the path alone would be the same for both rows.
    EXPECT_NE(rows[0].toMap()["key"], rows[1].toMap()["key"]);
    EXPECT_EQ(rows[1].toMap()["kind"].toString(), "package copies in xcode's deriveddata, not in use");
    EXPECT_TRUE(vm.note().endsWith(" can go: projects that aren't open, and package copies Xcode fetches again when it needs them."));
}

// Real state folders under a temporary Application Support, measured and pruned by the engine.
TEST(StorageRows, FreeUpSpaceRemovesTheUnusedBuildFolder) {
    testkit::StandinHome home;
    const std::string support = home.home() + "/Library/Application Support/Pevra";
    const std::string unused = support + "/Old_App-ab12";
    const std::string small = support + "/Small_App-cd34";
    for (const auto& dir : {unused, small}) std::filesystem::create_directories(dir + "/DerivedData");
    // 60M is 62,914,560 bytes, above the 50,000,000 needed for a row. 10M is 10,485,760, so that
    // folder stays unlisted but is still spare.
    for (const auto& [dir, size] : {std::pair{unused, "60M"}, std::pair{small, "10M"}}) {
        const std::string cmd = std::string("fallocate -l ") + size + " '" + dir + "/DerivedData/blob'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::vector<Toast> toasts;
    StorageVM vm([] { return std::vector<std::string>{}; }, {}, [&](Toast t) { toasts.push_back(std::move(t)); });
    vm.measure();
    ASSERT_TRUE(settle([&] { return vm.measured(); }));
    auto rows = vm.rows();
    ASSERT_EQ(rows.size(), 1);
    // The folder's "-ab12" ending is not part of the name shown.
    EXPECT_EQ(rows[0].toMap()["name"].toString(), "Old_App");
    EXPECT_EQ(rows[0].toMap()["kind"].toString(), "build folder, not in use");
    ASSERT_TRUE(vm.canFree());
    // Taken before the clean-up, because the items are measured again afterwards. It covers both
    // folders, including the one without a row.
    auto spare = summarize(*vm.items()).spare;

    vm.free();
    // The busy state is set before free() returns and has ended by the time the toast is seen.
    EXPECT_TRUE(vm.working());
    ASSERT_TRUE(settle([&] { return !toasts.empty(); }));
    EXPECT_FALSE(vm.working());
    EXPECT_FALSE(Files::exists(unused));
    EXPECT_FALSE(Files::exists(small));  // unused too, however small
    EXPECT_TRUE(toasts[0].title.startsWith("Freed "));
    EXPECT_EQ(toasts[0].title, "Freed " + QString::fromStdString(Storage::format(spare)));
    EXPECT_EQ(toasts[0].icon, "externaldrive");
    ASSERT_TRUE(toasts[0].subtitle);
    EXPECT_TRUE(toasts[0].subtitle->contains("Old_App (build folder)"));
    // Measured again after the clean-up.
    ASSERT_TRUE(settle([&] { return vm.measured() && vm.rows().isEmpty(); }));
    EXPECT_FALSE(vm.canFree());
}
