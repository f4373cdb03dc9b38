/*
 * Checks when a project's settings file is left alone, rewritten, taken over from an older path or
 * copied aside. Each test puts its file on disk before opening the store, because loading is what
 * reads it. It then compares the settings in memory, the writes the harness recorded and the bytes
 * on disk. Files a test places itself bypass the harness's writer, so writesTo counts just what
 * the store wrote.
 */
#include "StoreTestKit.h"

using namespace pevra;
using namespace pevra::tasktest;

namespace {

// writesTo compares whole path strings, so this must match the path the store writes to exactly.
std::string settingsFile(const Harness& h) { return h.project() + "/.pevra.json"; }

}  // namespace

TEST(StoreSettings, AFileOfDefaultsIsLeftAloneUntilSomethingChanges) {
    Harness h;
    Files::writeAtomically(settingsFile(h), "{}");
    auto store = h.open();
    EXPECT_TRUE(h.writesTo(settingsFile(h)).empty());
    int notices = 0;
    // Connected after loading, so the count covers just the two setSettings calls below.
    QObject::connect(store.get(), &ProjectStore::settingsChanged, [&] { ++notices; });
    ProjectSettings same = store->settings();
    same.rebuildAutomatically = true;  // memory only: no write, no notice
    store->setSettings(same);
    EXPECT_TRUE(store->settings().rebuildAutomatically);
    EXPECT_EQ(notices, 0);
    // Still carries rebuildAutomatically = true from the step above, so the write below also shows
    // that this field stays out of the file.
    ProjectSettings s = store->settings();
    s.scheme = "SampleTodos";
    store->setSettings(s);
    EXPECT_EQ(notices, 1);
    auto writes = h.writesTo(settingsFile(h));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].what, "the project's settings");
    auto j = JSONValue::parse(writes[0].bytes);
    // Compares the whole object: one changed field writes the defaults out as well, and an extra
    // key would fail the test.
    EXPECT_EQ(j, JSONValue::parse(R"({"version": 1, "branchPattern": "pevra/{slug}", "commitStyle": "basic",
        "scheme": "SampleTodos", "shipping": {"draftPRs": false, "deleteBranchAfterMerge": true}})"));
}

TEST(StoreSettings, NonDefaultContentIsWrittenBackNormalised) {
    Harness h;
    Files::writeAtomically(settingsFile(h), R"({"version": 0, "draftPRs": true, "hooks": ["a"]})");
    auto store = h.open();
    // Memory keeps the version that was read, while the file written during loading says 1.
    EXPECT_EQ(store->settings().version, 0);
    auto writes = h.writesTo(settingsFile(h));
    ASSERT_EQ(writes.size(), 1u);
    auto j = JSONValue::parse(writes[0].bytes);
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["shipping"]["draftPRs"], true);
    // The old top-level key stays beside its new place under "shipping".
    EXPECT_EQ(j["draftPRs"], true);
    EXPECT_EQ(j["hooks"], JSONValue::parse(R"(["a"])"));
}

TEST(StoreSettings, LegacyFilesAreTakenOver) {
    for (int which = 0; which < 2; ++which) {
        // A new harness each round, so the second legacy path is tried in a folder without the
        // first round's ".pevra.json".
        Harness h;
        Files::createDirectories(h.project());
        // The second path swaps the last five characters of the tasks file's path for a new
        // ending, so "x.json" would give "x-settings.json".
        std::string legacy = which == 0 ? h.project() + "/.vimble.json"
                                        : TasksFile::path(h.project()).substr(0, TasksFile::path(h.project()).size() - 5) +
                                              "-settings.json";
        // Differs from the default "pevra/{slug}", so a match below can only come from this file.
        Files::writeAtomically(legacy, R"({"branchPattern": "feature/{slug}"})");
        auto store = h.open();
        EXPECT_EQ(store->settings().branchPattern, "feature/{slug}") << legacy;
        EXPECT_FALSE(Files::exists(legacy)) << legacy;
        auto now = ProjectSettings::decode(Files::read(settingsFile(h)).value_or(""));
        ASSERT_TRUE(now) << legacy;
        EXPECT_EQ(now->branchPattern, "feature/{slug}");
    }
    // A legacy file holding only defaults still produces ".pevra.json".
    Harness h;
    Files::writeAtomically(h.project() + "/.vimble.json", "{}");
    auto store = h.open();
    // Unlike a "{}" already at the current path, which loading leaves unwritten.
    EXPECT_TRUE(Files::exists(settingsFile(h)));
    EXPECT_FALSE(Files::exists(h.project() + "/.vimble.json"));
}

// A hand-edited file that is not a JSON object is copied into ".pevra/" before it is replaced.
TEST(StoreSettings, AnUnreadableFileIsCopiedAsideBeforeTheFirstWrite) {
    Harness h;
    const std::string typed = "{\"scheme\": \"App\",, oops";
    Files::writeAtomically(settingsFile(h), typed);
    auto store = h.open();
    EXPECT_EQ(store->settings(), ProjectSettings{});
    EXPECT_EQ(Files::read(settingsFile(h)), typed);  // untouched until something changes
    ProjectSettings s = store->settings();
    s.scheme = "App";
    store->setSettings(s);
    // The first write waits for the copy to be made, so it does not land within setSettings and
    // events must be handled until it does.
    ASSERT_TRUE(pump([&] { return !h.writesTo(settingsFile(h)).empty(); }));
    auto names = Files::list(h.project() + "/.pevra").value_or(std::vector<std::string>{});
    ASSERT_EQ(names.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(names[0].rfind("pevra.json.unreadable-", 0), 0u);
    EXPECT_EQ(Files::read(h.project() + "/.pevra/" + names[0]), typed);
    ASSERT_EQ(h.toasts.size(), 1u);
    EXPECT_TRUE(h.toasts[0].subtitle->contains(QString::fromStdString(names[0])));
    EXPECT_EQ(ProjectSettings::decode(*Files::read(settingsFile(h)))->scheme, "App");
    s.scheme = "Other";  // later writes go straight through
    store->setSettings(s);
    // No waiting this time: with the copy already made, the write happens inside setSettings.
    EXPECT_EQ(h.writesTo(settingsFile(h)).size(), 2u);
    EXPECT_EQ(Files::list(h.project() + "/.pevra")->size(), 1u);
}

TEST(StoreSettings, AnUnreadableFileThatCannotBeCopiedIsNotReplaced) {
    Harness h;
    // Valid JSON, but an array, so it is treated like broken text.
    const std::string typed = "[\"not\", \"an object\"]";
    Files::writeAtomically(settingsFile(h), typed);
    // A plain file at the folder's path makes the copy fail.
    Files::writeAtomically(h.project() + "/.pevra", "a file where the folder would go");
    auto store = h.open();
    ProjectSettings s = store->settings();
    s.scheme = "App";
    store->setSettings(s);
    ASSERT_TRUE(pump([&] { return !h.toasts.empty(); }));
    EXPECT_EQ(h.toasts[0].title, "Couldn't save the project's settings");
    // The condition is never true, so this handles events for a tenth of a second, giving a late
    // write the chance to show up.
    pump([] { return false; }, 0.1);
    EXPECT_TRUE(h.writesTo(settingsFile(h)).empty());
    EXPECT_EQ(Files::read(settingsFile(h)), typed);
}
