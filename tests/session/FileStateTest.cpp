#include <gtest/gtest.h>

#include "livestate/FileState.h"

using pevra::FileState;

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
