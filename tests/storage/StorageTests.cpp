#include "../simulator/SimTestKit.h"
#include "TestKit.h"
#include "platform/Paths.h"
#include "simulator/Simulator.h"
#include "storage/Storage.h"
#include "support/Files.h"
#include "xcode/XcodeDerivedData.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/time.h>
#include <unistd.h>

using namespace pevra;

namespace {

// Seconds since the epoch as a double, so that ages can be fractions of a day.
double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }
constexpr double day = 86400;

// Sets access and modification time alike and drops the fraction of a second, so a file can come
// out up to a second older than asked. A failed assertion leaves this helper but not the test that
// called it.
void age(const std::string& path, double daysAgo) {
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(now() - daysAgo * day);
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// Formats in UTC, as the trailing Z says. Fractions work: 0.01 days is 864 seconds, a little over
// 14 minutes ago.
std::string isoDaysAgo(double days) {
    auto t = static_cast<time_t>(now() - days * day);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return buf;
}

/// A file of `kb` kilobytes, so du gives each folder a size of its own.
void fill(const std::string& path, int kb) { Files::writeAtomically(path, std::string(static_cast<size_t>(kb) * 1024, 'x')); }

// The part of an item that can be compared exactly. Size and path are left out, since sizes depend
// on how the file system allocates blocks.
struct Line {
    std::string name;
    Storage::Kind kind;
    bool inUse;
    bool orphaned;
    // Orders by name and then kind, while equality looks at all the fields. A wrong `inUse`
    // therefore shows up as a mismatch and doesn't move the line.
    bool operator<(const Line& o) const { return std::tie(name, kind) < std::tie(o.name, o.kind); }
    bool operator==(const Line& o) const = default;
};

std::vector<Line> lines(const std::vector<Storage::Item>& items) {
    std::vector<Line> out;
    for (const auto& i : items) out.push_back({i.name, i.kind, i.inUse, i.orphaned});
    std::sort(out.begin(), out.end());
    return out;
}

/// Application Support, Xcode's DerivedData and a device set as a person's machine has them.
struct Machine {
    testkit::StandinHome home;
    testkit::DeviceSet devices;
    testkit::TempDir work;
    std::string root = Storage::root();
    std::string checkout;  // the open project, a folder named "My App" holding Shop.xcodeproj
    std::string oldClone, newClone, neverUsedOld, neverUsedNew, bootedClone, heldClone, plainDevice;

    Machine() {
        // The space is deliberate: the state folder's name turns it into an underscore, while the
        // project inside gives the packages a different name, `Shop`.
        checkout = work / "My App";
        Files::createDirectories(checkout + "/Shop.xcodeproj");
        Files::writeAtomically(checkout + "/Shop.xcodeproj/project.pbxproj", "{}\n");

        const std::string open = root + "/" + Storage::stateDirName(checkout);
        fill(open + "/DerivedData/big.o", 64);
        // One more than the 400 that pruning leaves, so exactly one has to go.
        for (int i = 0; i < 401; ++i) Files::writeAtomically(fmt::format("{}/thunks/t{:03}.swift", open, i), "x");
        // Number 7 is made 101 days old and the others 1 day. The file to go is thus neither first
        // nor last by name, which tells choosing by age from choosing by name.
        for (int i = 0; i < 401; ++i) age(fmt::format("{}/thunks/t{:03}.swift", open, i), 1 + (i == 7 ? 100 : 0));
        fill(root + "/Old_App-k3x9/DerivedData/a.o", 48);
        Files::writeAtomically(root + "/Old_App-k3x9/build.log", "log");
        age(root + "/Old_App-k3x9/build.log", 40);
        // The folder comes last, because creating an entry in it would set its modification time
        // to the present again.
        age(root + "/Old_App-k3x9", 40);
        // Holds thunks but no DerivedData, and the inventory still lists it as a build folder.
        for (int i = 0; i < 400; ++i) Files::writeAtomically(fmt::format("{}/scratch/thunks/t{:03}.swift", root, i), "x");
        // With neither DerivedData nor thunks, this folder is not listed and must survive pruning.
        Files::writeAtomically(root + "/Empty-abc/notes.txt", "x");
        Files::writeAtomically(root + "/control.json", "{}");
        // These hold a DerivedData folder like a real build folder, yet the inventory must pass
        // over them by name.
        for (auto skipped : {"instances", "devices", "tasks"}) Files::createDirectories(root + "/" + skipped + "/DerivedData");
        // Three states of package checkouts: `Shop` belongs to the open project and is in use, `My
        // App` carries the checkout's folder name though its packages now go under `Shop`, so it
        // is orphaned, and `Other` is neither.
        fill(root + "/SourcePackages/Shop/checkouts/a/Package.swift", 40);
        fill(root + "/SourcePackages/My App/checkouts/b/Package.swift", 32);
        fill(root + "/SourcePackages/Other/checkouts/c/Package.swift", 24);
        Files::writeAtomically(root + "/CompilationCache/x", "x");
        Files::writeAtomically(root + "/attachments/old.png", "x");
        Files::writeAtomically(root + "/attachments/new.png", "x");
        // A day on either side of the limit. Pruning with an age of 0 must still keep the newer
        // file, so attachments follow a limit of their own. The transcripts below do the same at
        // 61 and 59 days.
        age(root + "/attachments/old.png", 31);
        age(root + "/attachments/new.png", 29);
        Files::writeAtomically(root + "/transcripts/old.json", "x");
        Files::writeAtomically(root + "/transcripts/new.json", "x");
        age(root + "/transcripts/old.json", 61);
        age(root + "/transcripts/new.json", 59);

        const std::string dd = XcodeDerivedData::root();
        // `Foo` has packages but no `Build` folder and counts as a mere package copy, `Bar` has a
        // `Build` folder and must stay, and `Baz` is empty and not counted.
        fill(dd + "/Foo-aaaa/SourcePackages/workspace-state.json", 16);
        Files::createDirectories(dd + "/Foo-aaaa/Logs");
        Files::writeAtomically(dd + "/Bar-bbbb/SourcePackages/workspace-state.json", "{}");
        Files::createDirectories(dd + "/Bar-bbbb/Build");
        Files::createDirectories(dd + "/Baz-cccc");

        const std::string owned = Simulator::ownedSuffix;
        // Two clones of one device, told apart by the trailing 2. The first was used 10 days ago,
        // and it goes because the second was used more recently.
        oldClone = devices.add("iPhone 16" + owned, testkit::kIPhone16, testkit::kIOS185, false, isoDaysAgo(10));
        newClone = devices.add("iPhone 16" + owned + " 2", testkit::kIPhone16, testkit::kIOS185, false, isoDaysAgo(0.01));
        // Added without a last-use date, so the age of the device's folder has to decide. This one
        // is set back two hours further down, and the next keeps its fresh time.
        neverUsedOld = devices.add("iPad" + owned);
        neverUsedNew = devices.add("iPhone SE" + owned);
        // This clone and the next two were last used 90 days ago. What protects them is being
        // booted, being held, and lacking the owned suffix.
        bootedClone = devices.add("iPhone 15" + owned, testkit::kIPhone16, testkit::kIOS185, true, isoDaysAgo(90));
        heldClone = devices.add("iPhone 14" + owned, testkit::kIPhone16, testkit::kIOS185, false, isoDaysAgo(90));
        plainDevice = devices.add("iPhone 16", testkit::kIPhone16, testkit::kIOS185, false, isoDaysAgo(90));
        age(Paths::simulatorDevices() + "/" + neverUsedOld, 2.0 / 24);
        Simulator::hold(testkit::DeviceSet::find(heldClone));
    }
    bool deviceExists(const std::string& udid) const { return Files::exists(Paths::simulatorDevices() + "/" + udid); }
};

}  // namespace

TEST(Storage, InventoryAndPruning) {
    // Taken before the set-up, as files are aged relative to the moment each is written. It gives
    // the lower bound for the 40-day check below.
    const double setUpStarted = now();
    Machine m;
    using K = Storage::Kind;
    const std::string openName = Storage::stateDirName(m.checkout);
    // Cuts at the last dash, which leaves the readable part that the inventory shows.
    const std::string shownOpen = openName.substr(0, openName.rfind('-'));
    EXPECT_EQ(shownOpen, "My_App");

    auto items = Storage::items({m.checkout});
    // The six simulators are the devices with the owned suffix; the plain iPhone 16 is not
    // counted. `Empty-abc`, `control.json` and the three skipped folders have no line here.
    std::vector<Line> expected = {
        {"1 folder", K::xcodePackages, false, false},
        {"6 simulators", K::simulators, true, false},
        {"Attachments", K::attachments, true, false},
        {"My App", K::packages, false, true},
        {"My_App", K::build, true, false},
        {"Old_App", K::build, false, false},
        {"Other", K::packages, false, false},
        {"Shared", K::cache, true, false},
        {"Shop", K::packages, true, false},
        {"scratch", K::build, false, false},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines(items), expected);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; }));
    for (const auto& i : items) {
        // These rows stand for several folders at once, so there is no single path to give.
        if (i.kind == K::simulators || i.kind == K::xcodePackages) {
            EXPECT_EQ(i.path, "") << i.name;
        }
        if (i.name == "Old_App") {
            // Aged during set-up, however long a loaded machine took over it.
            EXPECT_GE(i.lastUsed, setUpStarted - 40 * day - 1);
            EXPECT_LE(i.lastUsed, now() - 40 * day + 1);
        }
        if (i.name == "My_App") {
            // A lower bound, because the thunks and the file system's block size add to the 64 KB
            // file.
            EXPECT_GE(i.bytes, 64 * 1024);
        }
    }

    // The same checkout spelled another way is still open.
    ASSERT_EQ(::symlink(m.checkout.c_str(), (m.work / "link").c_str()), 0);
    for (const auto& spelling : {m.checkout + "/", m.work / "link", m.work / "./My App"}) {
        bool openInUse = false;
        // The flag starts as false, so a missing row fails the check just as one marked unused
        // does.
        for (const auto& i : Storage::items({spelling}))
            if (i.name == "My_App") openInUse = i.inUse;
        EXPECT_TRUE(openInUse) << spelling;
    }

    auto result = Storage::prune({m.checkout}, 0, true);
    // Fatal, since `front()` on an empty vector is undefined.
    ASSERT_FALSE(result.removed.empty());
    EXPECT_EQ(result.removed.front(), "1 package copy in Xcode's DerivedData");
    std::set<std::string> removed(result.removed.begin(), result.removed.end());
    std::set<std::string> wanted = {
        "1 package copy in Xcode's DerivedData", "Old_App (build folder)",  "scratch (build folder)",
        "My App (package checkouts)",            "Other (package checkouts)", "iPhone 16" + Simulator::ownedSuffix + " (simulator)",
        "iPad" + Simulator::ownedSuffix + " (simulator)",
    };
    EXPECT_EQ(removed, wanted);
    // The set above would hide an entry reported twice; comparing the counts catches it.
    EXPECT_EQ(result.removed.size(), wanted.size());
    // The four filled folders that go add up to 120 KB, or 122880 bytes. The bound leaves room for
    // the small files and the block rounding on top.
    EXPECT_GT(result.freed, (48 + 32 + 24 + 16) * 1024);

    const std::string open = m.root + "/" + openName;
    EXPECT_TRUE(Files::exists(open + "/DerivedData/big.o"));
    EXPECT_TRUE(Files::exists(m.root + "/SourcePackages/Shop"));
    EXPECT_TRUE(Files::exists(m.root + "/CompilationCache/x"));
    EXPECT_TRUE(Files::exists(m.root + "/Empty-abc/notes.txt"));
    EXPECT_TRUE(Files::exists(m.root + "/control.json"));
    EXPECT_FALSE(Files::exists(XcodeDerivedData::root() + "/Foo-aaaa"));
    EXPECT_TRUE(Files::exists(XcodeDerivedData::root() + "/Bar-bbbb"));
    // Thunks: the oldest of 401 went, 400 stay.
    EXPECT_EQ(Files::list(open + "/thunks")->size(), 400u);
    EXPECT_FALSE(Files::exists(open + "/thunks/t007.swift"));
    // Attachments and transcripts go only past their age.
    EXPECT_FALSE(Files::exists(m.root + "/attachments/old.png"));
    EXPECT_TRUE(Files::exists(m.root + "/attachments/new.png"));
    EXPECT_FALSE(Files::exists(m.root + "/transcripts/old.json"));
    EXPECT_TRUE(Files::exists(m.root + "/transcripts/new.json"));
    // Clones: the older sibling and the long-unused one went; booted, held, newer and freshly made stay.
    EXPECT_FALSE(m.deviceExists(m.oldClone));
    EXPECT_FALSE(m.deviceExists(m.neverUsedOld));
    for (const auto& udid : {m.newClone, m.neverUsedNew, m.bootedClone, m.heldClone, m.plainDevice}) EXPECT_TRUE(m.deviceExists(udid)) << udid;
}

TEST(Storage, CloneCutoffsFollowTheAge) {
    testkit::StandinHome home;
    testkit::DeviceSet devices;
    const std::string owned = Simulator::ownedSuffix;
    // Without a newer sibling a clone waits 30 days (or olderThan when that is longer).
    std::string month = devices.add("iPhone 16" + owned, testkit::kIPhone16, testkit::kIOS185, false, isoDaysAgo(40));
    std::string weeks = devices.add("iPhone 15" + owned, testkit::kIPhone16, testkit::kIOS185, false, isoDaysAgo(20));
    // With an age of 45 days, the longer of the two limits, even the clone unused for 40 days
    // stays. Nothing is removed, so the next call starts from the same two devices.
    auto result = Storage::prune({}, 45, false);
    EXPECT_TRUE(result.removed.empty());
    // An age of 14 days doesn't shorten the wait of 30: the clone unused for 40 days goes, and the
    // one unused for 20 stays.
    result = Storage::prune({}, 14, false);
    EXPECT_EQ(result.removed, (std::vector<std::string>{"iPhone 16" + owned + " (simulator)"}));
    EXPECT_TRUE(Files::exists(Paths::simulatorDevices() + "/" + weeks));
}

TEST(Storage, DuOutput) {
    testkit::TempDir tools;
    tools.write("usr/bin/du", "#!/bin/sh\n"
                              "shift\n"
                              "for p in \"$@\"; do case \"$p\" in\n"
                              "  */empty) ;;\n"
                              "  */junk) printf 'abc\\t%s\\n' \"$p\" ;;\n"
                              "  *) printf '123\\t%s\\n' \"$p\" ;;\n"
                              "esac; done\n"
                              "printf 'no tab here\\n'\n");
    ::chmod((tools / "usr/bin/du").c_str(), 0755);
    testkit::ScopedEnv env;
    env.set("PEVRA_TOOL_ROOT", tools.path());
    // `du` counts in kilobytes: 123 × 1024 = 125952 bytes.
    EXPECT_EQ(Storage::size("/x/a"), 125952);
    EXPECT_EQ(Storage::size("/x/empty"), 0);
    EXPECT_EQ(Storage::size("/x/junk"), 0);
    // Results keep the order of the paths, and an unreadable answer leaves a zero in its place, so
    // callers can match sizes to paths by index.
    EXPECT_EQ(Storage::sizes({"/x/a", "/x/empty", "/x/junk", "/x/b"}), (std::vector<int64_t>{125952, 0, 0, 125952}));
    EXPECT_TRUE(Storage::sizes({}).empty());
}

TEST(Storage, NamesKindsAndFormat) {
    EXPECT_EQ(Storage::kindFromLabel("Package checkouts"), Storage::Kind::packages);
    EXPECT_EQ(Storage::kindFromLabel("package checkouts"), std::nullopt);
    EXPECT_EQ(Storage::label(Storage::Kind::xcodePackages), "Package copies in Xcode's DerivedData");
    testkit::TempDir t;
    Files::createDirectories(t / "My App");
    const std::string name = Storage::stateDirName(t / "My App");
    EXPECT_EQ(name.rfind("My_App-", 0), 0u);
    EXPECT_EQ(Storage::stateDirName(t / "My App/"), name);
    // Without a project or workspace in the folder there is no name to give. Adding the workspace
    // below is enough to make it `Shop`.
    EXPECT_EQ(Storage::packagesDirName(t / "My App"), std::nullopt);
    Files::createDirectories(t / "My App/Shop.xcworkspace");
    EXPECT_EQ(Storage::packagesDirName(t / "My App"), "Shop");

    // Units are decimal and rounding can carry into the next one: 999999 becomes 1 MB and not 1000
    // KB. Trailing zeros are dropped, as 1 GB shows.
    struct {
        int64_t bytes;
        const char* text;
    } formats[] = {{0, "Zero KB"}, {1, "1 byte"}, {532, "532 bytes"}, {12345, "12 KB"}, {999999, "1 MB"},
                   {1500000, "1.5 MB"}, {2310000000, "2.31 GB"}, {1000000000, "1 GB"}};
    for (const auto& f : formats) EXPECT_EQ(Storage::format(f.bytes), f.text) << f.bytes;

    t.write("p/file", "x");
    age(t / "p/file", 3);
    Files::writeAtomically(t / "p/marker", "x");
    // Done after the marker is written, since creating it refreshed the folder's own time.
    age(t / "p", 10);
    // The newest time among the folder and the named entries wins: 3 days for `file` against 10
    // for the folder. The fresh marker isn't named here, so it has no say; in the next line it is,
    // and the missing name is passed over.
    EXPECT_NEAR(Storage::lastUsed(t / "p", {"file"}), now() - 3 * day, 5);
    EXPECT_NEAR(Storage::lastUsed(t / "p", {"file", "marker", "missing"}), now(), 5);
    EXPECT_EQ(Storage::lastUsed(t / "missing", {}), Storage::distantPast);
}
