// The real `Pevra` on an X server of its own, in a private home with a project in git: settings
// by its shortcut, the project's GitHub page by its rail row, a token pasted with real keys and
// checked against the fake GitHub, kept in a private Secret Service and nowhere else.
#include "FakeGitHub.h"
#include "LiveWindow.h"
#include "LiveRun.h"
#include "PrivateKeyring.h"
#include "control/Instances.h"
#include "git/GitHub.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;
using apptest::Prober;

TEST(ProjectSettingsLive, APastedTokenConnectsGitHubFromTheProjectsGitHubPage) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveDisplay display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("My App");
    std::string why;
    ASSERT_TRUE(gittest::usePrivateKeyring(&why)) << why;
    GitHub::disconnect();
    gittest::FakeGitHub github;

    Files::createDirectories(p.folder);
    Files::writeAtomically(p.folder + "/README.md", "hello\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", "-b", "main"},
                                          {"add", "-A"},
                                          {"-c", "user.name=P", "-c", "user.email=p@e", "commit", "-qm", "first"}}) {
        std::string out;
        ASSERT_EQ(apptest::runProgram("/usr/bin/git", args, p.folder, &out), 0) << out;
    }
    Files::createDirectories(p.home.home() + "/Library/Preferences");
    Files::writeAtomically(p.home.home() + "/Library/Preferences/" + Defaults::standardDomain + ".json",
                           JSONValue{{"onboardingDone", true}, {"tourSeen", JSONValue::array({"main", "phone", "newTask", "git"})},
                                     {"tourDone", true}, {"recentProjects", JSONValue::array({p.folder})},
                                     {"selectedProject", p.folder}, {"github.webURL", github.base()},
                                     {"github.apiURL", github.base()}, {"github.uploadsURL", github.base()},
                                     {"githubClientID", "Iv1.fakeclient"}}
                               .dump());

    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    const std::string probes = p.home.home() + "/probes";
    Prober probe(probes);
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", probes});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();
    apptest::XInput person(display.name);
    ASSERT_TRUE(person.findWindow(waitSeconds(30)));
    auto home = probe.until([](const Probe& pr) { return pr.has("My App"); }, waitSeconds(60));
    ASSERT_TRUE(home) << app->output();

    // Ctrl+, opens settings; the project's GitHub row opens its page.
    auto keys = [&](const std::string& combo) {  // to the focused window, as a keyboard types
        person.xdotool({"windowfocus", "--sync", person.window()});
        person.xdotool({"key", combo});
    };
    keys("ctrl+comma");
    auto settings = probe.until([](const Probe& pr) { return pr.rectOfText("GitHub").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(settings && settings->rectOfText("GitHub")) << (settings ? settings->dump() : "") << app->output();
    person.click(settings->rectOfText("GitHub")->center());
    auto page = probe.until([](const Probe& pr) { return pr.rectOfText("Paste a token").has_value(); }, waitSeconds(30));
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
    keys("Return");
    auto connected = probe.until([](const Probe& pr) { return pr.has("Connected as octo"); }, waitSeconds(60));
    ASSERT_TRUE(connected && connected->has("Connected as octo")) << (connected ? connected->dump() : "") << app->output();
    EXPECT_FALSE(connected->has("Paste a token"));
    apptest::keep(connected->image, "live-github-connected");

    // The Connectors page, from its rail row: without Claude Code every connector offers Connect.
    person.click(connected->rectOfText("Connectors")->center());
    auto connectors = probe.until(
        [](const Probe& pr) { return pr.has("Gmail") && pr.rectOfText("Connect").has_value(); }, waitSeconds(60));
    ASSERT_TRUE(connectors && connectors->has("More connectors are coming")) << (connectors ? connectors->dump() : "");
    apptest::keep(connectors->image, "live-connectors");

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
    EXPECT_EQ(SecretStore::shared().read(GitHub::keychainService, "token"), github.validToken);
    EXPECT_FALSE(Text::contains(app->output(), github.validToken));
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             p.home.home(), std::filesystem::directory_options::skip_permission_denied)) {
        if (!e.is_regular_file() || Text::contains(e.path().string(), "/keyrings/")) continue;
        EXPECT_FALSE(Text::contains(Files::read(e.path().string()).value_or(""), github.validToken)) << e.path();
    }
    GitHub::disconnect();
}
