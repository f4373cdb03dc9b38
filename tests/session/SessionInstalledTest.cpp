// The installed app kept current: whether the bundle on the device is the built one (every file by
// path, size and date), the in-place sync that makes it so, and the containers that do not count.
#include <gtest/gtest.h>

#include <filesystem>

#include "../simulator/SimTestKit.h"
#include "BuildTestKit.h"
#include "support/Files.h"

using namespace pevra;
using namespace pevra::testkit;

namespace {

// A booted device whose installed bundle starts out identical to the built one, so whatever a test
// changes afterwards is the only difference between the two.
struct Installed {
    TestSession t{"Installed"};
    DeviceSet devices;
    std::string udid = devices.add("iPhone 16", kIPhone16, kIOS185, /*booted=*/true);
    std::string built = t.folder + "/build/App.app";
    std::string onDevice = Paths::simulatorDevices() + "/" + udid + "/data/Containers/Bundle/Application/A/App.app";

    Installed() {
        t->setDevice(DeviceSet::find(udid));
        t->setSettings(AppBuildSettings{"com.example.app", built, "App", "App", "App"});
        // Both copies get the same time, 1000, because a difference in dates alone makes the
        // installed app count as not current.
        for (const auto& root : {built, onDevice}) {
            put(root + "/Info.plist", "plist", 1000);
            put(root + "/App", "binary", 1000);
            put(root + "/Base.lproj/Main.strings", "hello", 1000);
        }
        registerAt(onDevice);
    }
    // The time is set after the write, since writing the file would otherwise leave it with the
    // current date.
    static void put(const std::string& path, const std::string& text, double time) {
        Files::writeAtomically(path, text);
        setTime(path, time);
    }
    // Writes the whole registry anew with one entry, so a later call replaces the earlier
    // container instead of adding a second.
    void registerAt(const std::string& app) {
        JSONValue registry = {{"com.example.app", {{"app", app}, {"bundle", app}, {"data", app}}}};
        Files::writeAtomically(Paths::simulatorDevices() + "/" + udid + "/data/installed.json", registry.dump());
    }
    std::optional<std::string> read(const std::string& rel) { return Files::read(onDevice + "/" + rel); }
};

}  // namespace

TEST(SessionInstalled, CurrencyAndInPlaceSyncTable) {
    struct Case {
        const char* name;
        std::function<void(Installed&)> change;
        bool current;
        // Zero and nothing differ: zero means the sync ran without copying, even if it removed a
        // stale file, while nothing means it declined to touch the container.
        std::optional<int> synced;  // files copied; nothing when the sync does not apply
        std::function<void(Installed&)> check;
    };
    // Currency goes by size and date, while the sync also looks at the bytes. `HELLO` at 1005
    // against `hello` at 1000 has equal size but other bytes, so one file is copied; `binary` at
    // 1005 is not current either, yet its bytes match and the count stays 0.
    std::vector<Case> cases = {
        {"same files", [](Installed&) {}, true, 0, nullptr},
        {"a changed resource of another size",
         [](Installed& i) { Installed::put(i.built + "/Base.lproj/Main.strings", "hello there", 1000); }, false, 1,
         [](Installed& i) { EXPECT_EQ(i.read("Base.lproj/Main.strings"), "hello there"); }},
        {"same size, installed copy older than the built one",
         [](Installed& i) { Installed::put(i.built + "/Base.lproj/Main.strings", "HELLO", 1005); }, false, 1, nullptr},
        {"same size and bytes, installed copy older: not copied",
         [](Installed& i) { Installed::put(i.built + "/App", "binary", 1005); }, false, 0, nullptr},
        {"a file only on the device is removed",
         [](Installed& i) { Installed::put(i.onDevice + "/Stale.png", "x", 1000); }, false, 0,
         [](Installed& i) { EXPECT_FALSE(Files::exists(i.onDevice + "/Stale.png")); }},
        {"a new built file", [](Installed& i) { Installed::put(i.built + "/New.png", "png", 1000); }, false, 1,
         [](Installed& i) { EXPECT_EQ(i.read("New.png"), "png"); }},
        {"no Info.plist on the device", [](Installed& i) { std::filesystem::remove(i.onDevice + "/Info.plist"); }, false,
         std::nullopt, nullptr},
        {"a container outside the device's folder",
         [](Installed& i) {
             std::string outside = i.t.folder + "/elsewhere/App.app";
             // `copy` does not create missing parent folders. As `App.app` then exists already,
             // the recursive copy puts the bundle's contents straight into it.
             std::filesystem::create_directories(outside);
             std::filesystem::copy(i.onDevice, outside, std::filesystem::copy_options::recursive);
             // Eight bytes against five give the sync something to copy, so the `hello` still
             // found outside shows that it declined, not that nothing differed.
             Installed::put(i.built + "/Base.lproj/Main.strings", "changed!", 1000);
             i.registerAt(outside);
         },
         false, std::nullopt,
         [](Installed& i) { EXPECT_EQ(Files::read(i.t.folder + "/elsewhere/App.app/Base.lproj/Main.strings"), "hello"); }},
        {"a container that is not an app bundle",
         [](Installed& i) {
             // The folder becomes `App.appx`, still inside the device's folder and with its
             // Info.plist, so only the name rules it out.
             std::filesystem::rename(i.onDevice, i.onDevice + "x");
             i.registerAt(i.onDevice + "x");
         },
         false, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed i;
        c.change(i);
        // Currency is read before the sync, because a sync that copies would change the answer.
        auto result = i.t->workQueue->sync([&] {
            bool current = i.t->installer().installedAppIsCurrent();
            auto synced = i.t->installer().syncInstalledApp();
            return std::make_pair(current, synced ? std::optional<int>(synced->files) : std::nullopt);
        });
        EXPECT_EQ(result.first, c.current);
        EXPECT_EQ(result.second, c.synced);
        if (c.check) c.check(i);
        // A sync that copied must leave sizes and dates matching, or the next check would find the
        // same app out of date again.
        if (result.second && *result.second > 0) {
            EXPECT_TRUE(i.t->workQueue->sync([&] { return i.t->installer().installedAppIsCurrent(); }));
        }
    }
}

// Products are passed as paths, and the return value is true even when nothing was copied, so the
// files on the device have to be checked as well.
TEST(SessionInstalled, UpdateCopiesOnlyProductsInsideTheBundle) {
    Installed i;
    Installed::put(i.built + "/App", "relinked", 2000);
    Installed::put(i.t.folder + "/build/Other", "outside", 2000);
    // The bundle folder itself is not a product inside the bundle: the call succeeds, but the
    // relinked `App` is not copied.
    EXPECT_TRUE(i.t->workQueue->sync([&] { return i.t->installer().updateInstalledApp({i.built}); }));
    EXPECT_EQ(i.read("App"), "binary");
    // Of these two products only `App` lies under the built bundle; `Other` sits beside it and is
    // passed over without failing the call.
    EXPECT_TRUE(i.t->workQueue->sync(
        [&] { return i.t->installer().updateInstalledApp({i.built + "/App", i.t.folder + "/build/Other"}); }));
    EXPECT_EQ(i.read("App"), "relinked");
    EXPECT_FALSE(Files::exists(i.onDevice + "/Other"));
}

// The container's path is remembered between calls, and the count of tool calls shows when it was
// looked up afresh.
TEST(SessionInstalled, TheContainerIsAskedForAgainOnlyWhenItMoved) {
    Installed i;
    auto ask = [&] { return i.t->workQueue->sync([&] { return i.t->installer().installedBundle(); }); };
    const auto asked = [] { return DeviceSet::countCalls("get_app_container"); };
    const std::string first = Paths::canonical(i.onDevice);
    EXPECT_EQ(ask(), first);
    EXPECT_EQ(ask(), first);
    // Two questions, one tool call: the second answer came from the remembered path.
    EXPECT_EQ(asked(), 1u);

    // A reinstall into a new folder that removed the old one.
    const std::string moved = Paths::simulatorDevices() + "/" + i.udid + "/data/Containers/Bundle/Application/B/App.app";
    // `rename` needs the new parent folder `B` to exist already.
    std::filesystem::create_directories(Files::deletingLastComponent(moved));
    std::filesystem::rename(i.onDevice, moved);
    i.registerAt(moved);
    // The remembered folder is gone from disk, which is enough to cause a new lookup without being
    // told to forget it.
    EXPECT_EQ(ask(), Paths::canonical(moved));
    EXPECT_EQ(asked(), 2u);

    // A folder that stayed but is no longer the installed one is known only through the install.
    std::filesystem::copy(moved, i.onDevice, std::filesystem::copy_options::recursive);
    i.registerAt(i.onDevice);
    // Both folders exist now, so the remembered one in `B` still looks valid; it has to be dropped
    // explicitly before the next question can find `A`.
    i.t->installer().forgetInstalledBundle();
    EXPECT_EQ(ask(), first);
    EXPECT_EQ(asked(), 3u);
}
