#include "shell/AppDefaults.h"
#include "TestKit.h"
#include "platform/Defaults.h"
#include "support/Files.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

constexpr const char* domain = "dev.pevra.ShellTest";

struct TempHome : ::testing::Test {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    void SetUp() override { env.set("HOME", home.path()); }
    /// Lets queued deliveries reach the GUI thread until `condition`, for a bounded time.
    template <class F>
    bool settle(F condition) {
        return testkit::eventually([&] {
            QCoreApplication::processEvents();
            return condition();
        }, testkit::waitSeconds(10));
    }
};

}  // namespace

TEST_F(TempHome, RegisteredDefaultsAnswerUntilSomethingIsStored) {
    AppDefaults defaults(domain);
    defaults.registerDefaults(AppDefaults::appDefaults());
    EXPECT_TRUE(defaults.boolean("sidebarPinned"));
    EXPECT_EQ(defaults.number("phoneColumnWidth"), 480);
    EXPECT_TRUE(defaults.boolean("menuBarItem"));
    EXPECT_FALSE(defaults.value("nothing"));

    QSignalSpy changed(&defaults, &AppDefaults::changed);
    defaults.set("sidebarPinned", false);
    defaults.set("sidebarPinned", false);     // equal: nothing
    defaults.set("phoneColumnWidth", 480.0);  // stored now, but the answer is the same: nothing
    EXPECT_FALSE(defaults.boolean("sidebarPinned"));  // the mirror has it at once
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "sidebarPinned");

    defaults.waitForWrites();
    Defaults file(domain);
    EXPECT_EQ(file.boolean("sidebarPinned"), false);
    EXPECT_EQ(file.number("phoneColumnWidth"), 480);
    defaults.remove("sidebarPinned");
    EXPECT_TRUE(defaults.boolean("sidebarPinned"));
    defaults.waitForWrites();
    EXPECT_FALSE(file.value("sidebarPinned"));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(TempHome, FollowsTheFileWhenAnotherProcessWritesIt) {
    Defaults other(domain);
    other.set("appearance", "Dark");
    AppDefaults defaults(domain);
    EXPECT_EQ(defaults.string("appearance"), "Dark");  // read at start
    QSignalSpy changed(&defaults, &AppDefaults::changed);

    other.set("menuBarItem", false);
    other.remove("appearance");
    EXPECT_TRUE(settle([&] { return !defaults.boolean("menuBarItem", true) && !defaults.value("appearance"); }));
    EXPECT_EQ(changed.count(), 2);

    // A file that is not a defaults object reads as empty; our own writes then replace it.
    Files::writeAtomically(defaults.filePath(), "{ not json");
    EXPECT_TRUE(settle([&] { return defaults.boolean("menuBarItem", true); }));
    defaults.write("phoneColumnWidth", 520);
    defaults.waitForWrites();
    EXPECT_EQ(other.number("phoneColumnWidth"), 520);
    EXPECT_EQ(defaults.read("phoneColumnWidth").toDouble(), 520);
}

TEST_F(TempHome, AWriteIsNotUndoneByAFileChangeReadBeforeIt) {
    Defaults other(domain);
    AppDefaults defaults(domain);
    // Many writes while the file keeps changing: the mirror always ends at the last word.
    for (int i = 0; i < 30; ++i) {
        other.set("unrelated", i);
        defaults.set("phoneColumnWidth", 400.0 + i);
        QCoreApplication::processEvents();
        EXPECT_EQ(defaults.number("phoneColumnWidth"), 400.0 + i);
    }
    defaults.waitForWrites();
    EXPECT_TRUE(settle([&] { return defaults.number("unrelated", -1) == 29; }));
    EXPECT_EQ(defaults.number("phoneColumnWidth"), 429);
    EXPECT_EQ(other.number("phoneColumnWidth"), 429);
}
