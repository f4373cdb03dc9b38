// The real `Pevra` on an X server of its own, where no browser is installed (the stand-in xdg-open
// says so, as the real one does): "Create a token on GitHub" on the project's GitHub page opens
// nothing, so the window says where the page is; a click on that notice copies the address, which
// the person then pastes into a field of the window.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

TEST(NoBrowserLive, ALinkNoBrowserOpensIsNamedInTheWindowAndCopied) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "My App"});
    LiveProject& p = live.project;
    Files::createDirectories(p.folder);
    Files::writeAtomically(p.folder + "/README.md", "hello\n");
    apptest::commitAll(p.folder, "");
    live.setDefaults({{"tourSeen", JSONValue::array({"main", "phone", "newTask", "git"})}});
    ASSERT_TRUE(live.startAsBefore());
    apptest::Prober& probe = live.probe;
    const apptest::XInput& person = live.input;
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.has("My App"); }, waitSeconds(60))) << live.output();

    // Settings, the project's GitHub page, "Create a token on GitHub".
    person.press("ctrl+comma");
    auto settings = probe.until([](const Probe& pr) { return pr.rectOfText("GitHub").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(settings && settings->rectOfText("GitHub")) << live.shown(settings);
    person.click(settings->rectOfText("GitHub")->center());
    apptest::Settled settled;
    auto page = probe.until([&](const Probe& pr) { return settled(pr, "createToken") && pr.shows("remoteURL"); },
                            waitSeconds(30));
    ASSERT_TRUE(page && page->shows("createToken")) << live.shown(page);
    person.click(page->rectOf("createToken")->center());

    // No browser took it: the window names the page.
    const QString said = "No browser opened it \u00b7 click to copy";
    // Clicked once it rests: it slides in from the top.
    apptest::Settled resting;
    auto told = probe.until([&](const Probe& pr) { return resting.byText(pr, said); }, waitSeconds(30));
    ASSERT_TRUE(told && told->rectOfText(said)) << live.shown(told);
    const QString address = told->textOf("subtitle");
    EXPECT_TRUE(address.startsWith("https://github.com/settings/tokens/new")) << address.toStdString();
    EXPECT_TRUE(Text::contains(Files::read(live.home + "/Library/Logs/Pevra-standin/open.log").value_or(""),
                               address.toStdString()));
    apptest::keep(told->image, "no-browser-told");

    // A click on the notice copies the address; pasted into the page's address field, it is there.
    person.click(told->rectOfText(said)->center());
    auto copied = probe.until([](const Probe& pr) { return pr.has("Address copied"); }, waitSeconds(30));
    ASSERT_TRUE(copied && copied->has("Address copied")) << live.shown(copied);
    person.click(copied->rectOf("remoteURL")->center());
    person.press("ctrl+v");
    auto pasted = probe.until([&](const Probe& pr) { return pr.textOf("remoteURL") == address; }, waitSeconds(30));
    EXPECT_TRUE(pasted && pasted->textOf("remoteURL") == address) << live.shown(pasted);
    EXPECT_EQ(live.quit(), 0) << live.output();
}
