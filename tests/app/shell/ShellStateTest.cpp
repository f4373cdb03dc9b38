#include "shell/AppDefaults.h"
#include "shell/LegacyFolder.h"
#include "shell/SingleInstance.h"
#include "TestKit.h"
#include "shell/TrayItem.h"
#include "shell/Visibility.h"
#include "shell/WindowFrame.h"
#include "support/Files.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pevra;

TEST(Visibility, RecordingCountsLockAndSleepHideAndOtherwiseAWindowMustBeExposed) {
    using W = VisibilityFacts::Window;
    struct Case {
        VisibilityFacts facts;
        bool visible;
    };
    const Case cases[] = {
        {{}, false},  // no windows
        {{false, false, false, {{true, true}}}, true},
        {{false, false, false, {{true, false}}}, false},  // covered
        {{false, false, false, {{false, false}, {true, true}}}, true},
        {{false, true, false, {{true, true}}}, false},  // locked
        {{false, false, true, {{true, true}}}, false},  // asleep
        {{true, true, false, {}}, true},                 // recording the window while locked
        {{true, false, true, {{false, false}}}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(anyWindowVisible(cases[i].facts), cases[i].visible) << i;
    (void)W{};
}

TEST(LegacyFolder, MovesTheOldFolderOnlyWhenTheNewOneIsMissing) {
    struct Case {
        bool old, current;
        const char* expectOld;  // what is left at "Vimble" and "Pevra" (file contents, "" for none)
        const char* expectNew;
    };
    const Case cases[] = {
        {true, false, "", "old"},
        {true, true, "old", "new"},
        {false, true, "", "new"},
        {false, false, "", ""},
    };
    for (const auto& c : cases) {
        testkit::TempDir support;
        if (c.old) support.write("Vimble/tasks.json", "old");
        if (c.current) support.write("Pevra/tasks.json", "new");
        adoptLegacySupportFolder(support.path());
        EXPECT_EQ(Files::read(support / "Vimble/tasks.json").value_or(""), c.expectOld);
        EXPECT_EQ(Files::read(support / "Pevra/tasks.json").value_or(""), c.expectNew);
    }
}

TEST(WindowFrame, ASavedFrameIsReadBackAndFittedToTheScreens) {
    EXPECT_EQ(WindowFrame::parse(WindowFrame::format({40, 50, 1300, 900}, {0, 0, 1600, 1000})),
              QRect(40, 50, 1300, 900));
    for (const char* bad : {"", "garbage", "1 2 3", "0 0 -5 10", "0 0 0 0"}) EXPECT_FALSE(WindowFrame::parse(bad)) << bad;

    const QSize minimum(1100, 680);
    const QList<QRect> one{{0, 0, 1600, 1000}};
    const QList<QRect> two{{0, 0, 1600, 1000}, {1600, 0, 1920, 1080}};
    struct Case {
        QRect saved;
        QList<QRect> screens;
        QRect fitted;
    };
    const Case cases[] = {
        {{40, 50, 1300, 900}, one, {40, 50, 1300, 900}},        // as saved
        {{40, 50, 800, 500}, one, {40, 50, 1100, 680}},         // never below the minimum
        {{900, 600, 1300, 900}, one, {300, 100, 1300, 900}},    // pulled back onto the screen
        {{5000, 5000, 1200, 700}, one, {200, 150, 1200, 700}},  // on no screen: centred
        {{1700, 100, 1300, 900}, two, {1700, 100, 1300, 900}},  // the second screen is kept
        {{0, 0, 3000, 2000}, one, {0, 0, 1600, 1000}},          // no larger than its screen
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFrame::fit(c.saved, minimum, c.screens), c.fitted) << c.saved.x();
}

TEST(TrayItem, FollowsTheMenuBarItemSettingWhereTheDesktopHasAStatusArea) {
    testkit::TempDir home;
    testkit::ScopedEnv env;
    env.set("HOME", home.path());
    AppDefaults defaults("dev.pevra.TrayTest");
    defaults.registerDefaults(AppDefaults::appDefaults());

    TrayItem tray(defaults, true);
    EXPECT_TRUE(tray.available());
    EXPECT_TRUE(tray.shown());
    defaults.set("phoneColumnWidth", 500.0);  // other keys leave the item alone
    EXPECT_EQ(tray.made(), 1);
    defaults.set("menuBarItem", false);
    EXPECT_FALSE(tray.shown());
    defaults.set("menuBarItem", true);
    EXPECT_TRUE(tray.shown());
    EXPECT_EQ(tray.made(), 2);

    TrayItem none(defaults, false);  // no status area: never an item, whatever the setting
    EXPECT_FALSE(none.available());
    EXPECT_FALSE(none.shown());
    defaults.set("menuBarItem", false);
    defaults.set("menuBarItem", true);
    EXPECT_FALSE(none.shown());
    EXPECT_EQ(none.made(), 0);
}

TEST(SingleInstance, ALaterLaunchHandsOverToTheFirst) {
    testkit::TempDir folder;
    SingleInstance first(QString::fromStdString(folder.path()), "/home/a");
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    QSignalSpy raise(&first, &SingleInstance::raiseRequested);
    {
        // Both live on this thread, so the first answers only once the second has given up
        // waiting: the limit bounds the wait.
        SingleInstance second(QString::fromStdString(folder.path()), "/home/a");
        EXPECT_EQ(second.claim(300), SingleInstance::Claim::handedOver);
    }
    EXPECT_TRUE(testkit::eventually([&] {
        QCoreApplication::processEvents();
        return raise.count() == 1;
    }, testkit::waitSeconds(10)));

    // Another state (another home) runs beside it: they share nothing.
    SingleInstance other(QString::fromStdString(folder.path()), "/home/b");
    EXPECT_EQ(other.claim(300), SingleInstance::Claim::first);

    // An unusable folder: the app runs alone rather than not at all.
    SingleInstance nowhere("/nonexistent/pevra", "/home/a");
    EXPECT_EQ(nowhere.claim(300), SingleInstance::Claim::absent);
}

TEST(SingleInstance, TheFirstToEndLeavesThePlaceToTheNext) {
    testkit::TempDir folder;
    {
        SingleInstance first(QString::fromStdString(folder.path()), "/home/a");
        ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    }
    SingleInstance next(QString::fromStdString(folder.path()), "/home/a");
    EXPECT_EQ(next.claim(300), SingleInstance::Claim::first);
}
