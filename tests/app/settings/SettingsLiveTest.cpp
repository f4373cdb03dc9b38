// The application settings in the real `Pevra` on an X server of its own, with the stand-in
// Xcode.app installed in the tool root as a person's Xcode is: the General page lists it and takes
// it as the Xcode that builds, the menu-bar switch is greyed on a desktop without a tray, and the
// Dark card re-themes the open window.
#include "LiveApp.h"
#include "support/Json.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;

TEST(SettingsLive, TheGeneralPageListsTheInstalledXcodeAndGreysTheMenuBarSwitchWithoutATray) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "needs Xvfb and xdotool";
    apptest::LiveApp live({.project = "Greeter"});
    LiveProject& p = live.project;
    copyFixtureRepository("Greeter", p.folder);
    // Past the first run and the tour; the menu-bar item was turned off on a desktop that had a tray.
    live.setDefaults({{"onboardingDone", true}, {"tourDone", true}, {"menuBarItem", false}});
    live.openedBefore();
    ASSERT_TRUE(live.start());
    apptest::Prober& probe = live.probe;
    const apptest::XInput& person = live.input;
    ASSERT_TRUE(live.windowShows());
    auto stored = [&](const std::string& key) { return live.defaults().value(key, JSONValue()); };

    // The General page: the installed stand-in by its name and version, chosen, and stored as the
    // developer folder because the Xcode in use is a listed one.
    ASSERT_EQ(p.ctl({"select", "page=general"})["ok"], true);
    auto general = probe.until(
        [](const apptest::Probe& s) {
            return s.has("Build with") && s.has("Xcode 16.2") && s.rectOfText("Show in the menu bar") && s.rectOf("pageTitle") &&
                   s.rectOfText("Dark");
        },
        waitSeconds(60));
    ASSERT_TRUE(general && general->has("Xcode 16.2")) << (general ? general->dump() : "no probe");
    apptest::keep(general->image, "settings-live-general-light");
    const std::string developer = p.home.toolRoot() + "/Applications/Xcode.app/Contents/Developer";
    EXPECT_TRUE(eventually([&] { return stored("developerDir") == JSONValue(developer); }, waitSeconds(30)))
        << stored("developerDir").dump();

    // No tray on this desktop: the switch is greyed, says why under the pointer, and a click
    // leaves the stored choice as it was. The pointer aims at the switch itself, as a probe taken
    // once the page has settled (the Xcode stored) places it, not at a guess from the page title.
    auto settled = probe.until([](const apptest::Probe& s) { return s.shows("menuBarItem") && s.shows("pageTitle"); },
                               waitSeconds(30));
    ASSERT_TRUE(settled && settled->shows("menuBarItem") && settled->shows("pageTitle"));
    const QRectF toggle = *settled->rectOf("menuBarItem");
    const QPointF away = settled->rectOf("pageTitle")->center();
    const QString why = "This desktop has no tray for the menu-bar item.";
    std::optional<apptest::Probe> hovered;
    for (double across : {0.5, 0.25, 0.75}) {
        if (hovered && hovered->has(why)) break;
        // Off the switch and onto another spot of it: each try is a fresh hover.
        person.xdotool({"mousemove", "--window", person.window(), std::to_string(int(away.x())), std::to_string(int(away.y()))});
        person.xdotool({"mousemove", "--window", person.window(), std::to_string(int(toggle.left() + across * toggle.width())),
                        std::to_string(int(toggle.center().y()))});
        hovered = probe.until([&](const apptest::Probe& s) { return s.has(why); }, waitSeconds(10));
    }
    ASSERT_TRUE(hovered && hovered->has(why)) << "no tooltip on the greyed switch\n" << (hovered ? hovered->dump() : "no probe");
    apptest::keep(hovered->image, "settings-live-menubar-light");
    person.xdotool({"click", "1"});

    // The Dark card: stored, and the open window draws dark at once.
    const auto dark = settled->rectOfText("Dark");
    ASSERT_TRUE(dark);
    person.click(QPointF(dark->center().x(), dark->top() - 30));
    ASSERT_TRUE(eventually([&] { return stored("appearance") == JSONValue("Dark"); }, waitSeconds(30)));
    // The greyed switch's click came first, and the defaults are written in order: had it changed
    // the choice, this write would hold it.
    EXPECT_EQ(stored("menuBarItem"), JSONValue(false));
    auto darkPage = probe.until([](const apptest::Probe& s) { return s.image.pixelColor(20, s.image.height() - 20).lightness() < 80; },
                                waitSeconds(30));
    ASSERT_TRUE(darkPage);
    EXPECT_LT(darkPage->image.pixelColor(20, darkPage->image.height() - 20).lightness(), 80) << "the rail is still light";
    EXPECT_TRUE(darkPage->has("Xcode 16.2"));
    apptest::keep(darkPage->image, "settings-live-general-dark");

    EXPECT_EQ(live.quit(), 0) << live.output();
}
