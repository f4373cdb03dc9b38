#include <gtest/gtest.h>

#include "livestate/FileState.h"
#include "livestate/FileTable.h"

using pevra::FileState;
using pevra::FileTable;
using pevra::JSONValue;

// A file moved live takes what the app holds of it; its old path keeps nothing of that, and the
// facts that are not about the running app (a crashed edit, being ignored) stay where they were.
TEST(FileState, AMovedFileTakesItsLiveCodeAlong) {
    FileState was;
    was.live.replaced = {"k"};
    was.live.sideKeys = {"s"};
    was.reloadedText = 7;
    was.injected = true;
    was.injectedKeys = std::set<std::string>{"k"};
    was.crashedEdit = 3;
    FileState now;
    now.ignored = true;
    now.takeLiveFrom(was);
    EXPECT_EQ(now.live.replaced, std::set<std::string>{"k"});
    EXPECT_EQ(now.live.sideKeys, std::set<std::string>{"s"});
    EXPECT_EQ(now.reloadedText, 7);
    EXPECT_TRUE(now.injected);
    EXPECT_EQ(now.injectedKeys, std::set<std::string>{"k"});
    EXPECT_TRUE(now.ignored);
    EXPECT_FALSE(now.crashedEdit);
    EXPECT_EQ(was.live, pevra::LiveFile{});
    EXPECT_FALSE(was.reloadedText || was.injected || was.injectedKeys);
    EXPECT_EQ(was.crashedEdit, 3);

    // A file that was not injected leaves the new path's own flag as it was.
    FileState plain, back;
    back.injected = true;
    back.takeLiveFrom(plain);
    EXPECT_TRUE(back.injected);
    EXPECT_FALSE(back.injectedKeys);

    // A new process holds none of it.
    now.clearLive();
    EXPECT_EQ(now.live, pevra::LiveFile{});
    EXPECT_FALSE(now.reloadedText || now.injected || now.injectedKeys);
    EXPECT_TRUE(now.ignored);
}

// What the runtime reported for a launch's early images decides which of them the app started
// with: only an image it loaded and that rebound some of the app's code.
TEST(FileState, EarlyImagesTheRuntimeSaysReachedNothingAreMissedTable) {
    struct Case {
        const char* name;
        JSONValue report;
        bool took;
    };
    const JSONValue loaded = {{"path", "/s/a.so"}, {"ok", true}, {"rebound", 2}, {"error", ""}};
    auto with = [&](const char* key, JSONValue value) {
        JSONValue entry = loaded;
        entry[key] = std::move(value);
        return JSONValue::array({entry});
    };
    const Case cases[] = {
        {"loaded and rebound", JSONValue::array({loaded}), true},
        {"rebound nothing", with("rebound", 0), false},
        {"failed to load", with("ok", false), false},
        {"rebound not a count", with("rebound", "2"), false},
        {"another image's entry", with("path", "/s/b.so"), false},
        {"no report", JSONValue::array(), false},
        {"a report that is no list", JSONValue::object(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileTable table;
        FileTable::LaunchImage image;
        image.dylib = "/s/a.so";
        image.names = {"Brand.tagline"};
        image.values = {{"Brand.tagline", "h1"}};
        image.keys = {"k"};
        table.setLaunchImage("/p/A.swift", image);
        table.resetForLaunch();
        const auto missed = table.dropEarlyImagesNotTaken(c.report);
        const FileState& file = table.fileState("/p/A.swift");
        EXPECT_EQ(missed.empty(), c.took);
        EXPECT_EQ(table.preloaded().size(), c.took ? 1u : 0u);
        EXPECT_EQ(file.launchImage.has_value(), c.took);
        EXPECT_EQ(file.injected, c.took);
        const decltype(image.values) none;
        EXPECT_EQ(file.startedWith, c.took ? image.values : none);
        EXPECT_EQ(file.earlyMissed, c.took ? none : image.values);
    }
}
