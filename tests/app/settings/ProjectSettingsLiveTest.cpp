// The real `Pevra` on an X server of its own, in a private home with a project in git: settings
// by its shortcut, the project's GitHub page by its rail row, a token pasted with real keys and
// checked against the fake GitHub, kept in a private Secret Service and nowhere else.
#include "FakeGitHub.h"
#include "LiveApp.h"
#include "PrivateKeyring.h"
#include "git/GitHub.h"
#include "platform/SecretStore.h"
#include "support/Files.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

TEST(ProjectSettingsLive, APastedTokenConnectsGitHubFromTheProjectsGitHubPage) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveApp live({.project = "My App"});
    LiveProject& p = live.project;
    std::string why;
    ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
    GitHub::disconnect();
    gittest::FakeGitHub github;

    Files::createDirectories(p.folder);
    Files::writeAtomically(p.folder + "/README.md", "hello\n");
    apptest::commitAll(p.folder, "");
    live.pastFirstRun();
    live.openedBefore();
    live.setDefaults({{"tourSeen", JSONValue::array({"main", "phone", "newTask", "git"})},
                      {"github.webURL", github.base()}, {"github.apiURL", github.base()},
                      {"github.uploadsURL", github.base()}, {"githubClientID", "Iv1.fakeclient"}});
    ASSERT_TRUE(live.start());
    apptest::Prober& probe = live.probe;
    apptest::XInput& person = live.input;
    ASSERT_TRUE(live.windowShows());
    ASSERT_TRUE(probe.reaches([](const Probe& pr) { return pr.has("My App"); }, waitSeconds(60))) << live.output();

    // Ctrl+, opens settings; the project's GitHub row opens its page.
    person.press("ctrl+comma");
    auto settings = probe.until([](const Probe& pr) { return pr.rectOfText("GitHub").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(settings && settings->rectOfText("GitHub")) << live.shown(settings);
    person.click(settings->rectOfText("GitHub")->center());
    // The form below the token's is chosen once the repository's remotes are read; the button is
    // clicked once it rests (the page slides in, and a click on its way lands on the button above).
    apptest::Settled settled;
    auto page = probe.until(
        [&](const Probe& pr) { return settled.byText(pr, "Paste a token") && pr.has("Use an existing repository"); },
        waitSeconds(30));
    ASSERT_TRUE(page && page->rectOfText("Paste a token")) << (page ? page->dump() : "");
    EXPECT_TRUE(page->has("Use an existing repository"));  // in git, no GitHub origin: the remote form
    apptest::keep(page->image, "live-github-signed-out");

    // The token typed into the masked field, Return: checked, stored, connected.
    person.click(page->rectOfText("Paste a token")->center());
    auto row = probe.until([](const Probe& pr) { return pr.rectOfText("Save").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(row && row->rectOfText("Save")) << (row ? row->dump() : "");
    const QRectF save = *row->rectOfText("Save");
    person.click(QPointF(save.left() - 120, save.center().y()));
    person.xdotool({"type", "--delay", "15", github.validToken});
    // Return once the field holds the whole token, masked: the probe sees what the screen shows.
    const auto length = QString::fromStdString(github.validToken).size();
    auto typed = probe.until([&](const Probe& pr) { return pr.textOf("tokenField").size() == length; }, waitSeconds(30));
    ASSERT_TRUE(typed) << live.output();
    EXPECT_EQ(typed->textOf("tokenField").size(), length) << typed->dump();
    EXPECT_FALSE(typed->has(QString::fromStdString(github.validToken)));
    person.press("Return");
    auto connected = probe.until([](const Probe& pr) { return pr.has("Connected as octo") && !pr.has("Paste a token"); },
                                 waitSeconds(60));
    ASSERT_TRUE(connected && connected->has("Connected as octo")) << live.shown(connected);
    EXPECT_FALSE(connected->has("Paste a token"));
    apptest::keep(connected->image, "live-github-connected");

    // The Connectors page, from its rail row: without Claude Code every connector offers Connect.
    person.click(connected->rectOfText("Connectors")->center());
    auto connectors = probe.until(
        [](const Probe& pr) {
            return pr.has("Gmail") && pr.rectOfText("Connect") && pr.has("More connectors are coming");
        },
        waitSeconds(60));
    ASSERT_TRUE(connectors && connectors->has("More connectors are coming")) << (connectors ? connectors->dump() : "");
    apptest::keep(connectors->image, "live-connectors");

    EXPECT_EQ(live.quit(), 0) << live.output();
    EXPECT_EQ(SecretStore::shared().read(GitHub::keychainService, "token"), github.validToken);
    EXPECT_FALSE(Text::contains(live.output(), github.validToken));
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             p.home.home(), std::filesystem::directory_options::skip_permission_denied)) {
        if (!e.is_regular_file() || Text::contains(e.path().string(), "/keyrings/")) continue;
        EXPECT_FALSE(Text::contains(Files::read(e.path().string()).value_or(""), github.validToken)) << e.path();
    }
    GitHub::disconnect();
}
