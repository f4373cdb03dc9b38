// The real `Pevra` on an X server of its own, in a private home, with a copy of the sample app:
// the command-line tool and an agent's MCP client reach it, SIGTERM ends it cleanly, and a
// relaunch brings the project back.
#include "LiveWindow.h"
#include "LiveRun.h"
#include "control/Instances.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

using namespace pevra;
using namespace pevra::testkit;

namespace {

using Display = apptest::LiveDisplay;

/// One reply of `pevra ctl` typed in `folder`, or null when it gave no JSON.
JSONValue ctl(const LiveProject& p, const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> all = {"ctl"};
    all.insert(all.end(), args.begin(), args.end());
    LiveRun run(p.pevra, all, folder);
    run.finish(waitSeconds(300));
    return Json::parse(run.output()).value_or(JSONValue());
}

bool personsAppRuns(const LiveProject& p) {
    for (const auto& line : processesMentioning(p.home.home()))
        if (Text::contains(line, "SampleTodos.app/")) return true;
    return false;
}

}  // namespace

TEST(AppLive, ControlRequestsAndAgentsReachTheAppAndQuitAndRelaunchKeepTheProject) {
    if (!QFileInfo::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const std::string python = sourceDir() + "/.cache/deps/mcp-venv/bin/python";
    ASSERT_TRUE(Files::exists(python)) << "the MCP SDK's venv is missing: make deps";
    Display display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("SampleTodos");
    std::filesystem::copy(sourceDir() + "/Examples/SampleTodos", p.folder, std::filesystem::copy_options::recursive);
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");

    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();

    EXPECT_EQ(ctl(p, {"open", "folder=/nope"}, p.folder), (JSONValue{{"ok", false}, {"error", "no such folder /nope"}}));
    auto opened = ctl(p, {"open", "folder=" + p.folder}, p.folder);
    ASSERT_EQ(opened["ok"], true) << opened.dump() << app->output();
    EXPECT_EQ(opened["session"]["state"], "ready");

    auto status = ctl(p, {"status"}, p.folder);
    EXPECT_EQ(status["state"], "ready") << status.dump();
    auto live = Instances::live();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].kind, "app");
    EXPECT_EQ(live[0].pid, app->pid());

    LiveRun client(python, {sourceDir() + "/tests/app/model/app_mcp_client.py", p.pevra}, p.folder);
    EXPECT_EQ(client.finish(waitSeconds(300)), 0) << client.output();
    EXPECT_TRUE(Text::contains(client.output(), "ok")) << client.output();

    auto task = ctl(p, {"task"}, p.folder);
    EXPECT_EQ(task["ok"], true) << task.dump();
    EXPECT_EQ(task["title"], "SampleTodos") << task.dump();
    EXPECT_EQ(ctl(p, {"select", "page=project:signing"}, p.folder),
              (JSONValue{{"ok", true}, {"page", "project:signing"}}));
    EXPECT_TRUE(personsAppRuns(p));

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
    EXPECT_TRUE(Instances::live().empty());
    EXPECT_FALSE(Files::exists(Instances::supportDir() + "/control.json"));
    EXPECT_TRUE(eventually([&] { return !personsAppRuns(p); }, waitSeconds(30)));

    // Relaunched: the project and its task are back, and its run starts again.
    app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{});
    EXPECT_TRUE(eventually([&] { return ctl(p, {"status"}, p.folder)["state"] == "ready"; }, waitSeconds(300)))
        << app->output();
    EXPECT_EQ(ctl(p, {"select"}, p.folder), (JSONValue{{"ok", true}, {"task", "SampleTodos"}, {"tasks", 1}}));
    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}

TEST(AppLive, DiagAndAppshotLookAtTheRealAppWithAndWithoutAProject) {
    if (!QFileInfo::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    Display display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("SampleTodos");
    std::filesystem::copy(sourceDir() + "/Examples/SampleTodos", p.folder, std::filesystem::copy_options::recursive);
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    // A scratch folder of its own, so this app is not the single instance another test runs.
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();

    auto diag = ctl(p, {"diag"}, p.folder);
    EXPECT_EQ(diag["ok"], true) << diag.dump();
    EXPECT_EQ(diag["projects"], JSONValue::array());
    EXPECT_EQ(diag["selectedProject"], "");
    EXPECT_EQ(diag["mainThread"], (JSONValue{{"enabled", false}}));
    EXPECT_TRUE(diag["windows"].is_number_integer());
    EXPECT_TRUE(diag["seen"]["window"].is_boolean());

    const std::string shot = p.folder + "/../window.png";
    EXPECT_TRUE(eventually([&] { return ctl(p, {"appshot", "path=" + shot}, p.folder)["ok"] == true; }, waitSeconds(60)));
    QImage image(QString::fromStdString(shot));
    EXPECT_GT(image.width(), 300);

    ASSERT_EQ(ctl(p, {"open", "folder=" + p.folder}, p.folder)["ok"], true);
    EXPECT_TRUE(eventually([&] { return ctl(p, {"diag"}, p.folder)["selectedProject"] == "SampleTodos"; },
                           waitSeconds(60)));
    diag = ctl(p, {"diag"}, p.folder);
    EXPECT_EQ(diag["projects"], JSONValue{"SampleTodos"});
    ASSERT_FALSE(diag["tasks"].empty());
    EXPECT_EQ(diag["tasks"][0].size(), 7u);

    // One recording of the window at a time: a second one is refused at once.
    std::vector<std::string> first = {"ctl", "apprecord", "seconds=3", "path=" + p.folder + "/../one.mp4"};
    LiveRun recording(p.pevra, first, p.folder);
    EXPECT_TRUE(eventually([&] { return ctl(p, {"diag"}, p.folder)["seen"]["window"] == true; }, waitSeconds(30)));
    JSONValue second;
    EXPECT_TRUE(eventually(
        [&] {
            second = ctl(p, {"apprecord", "seconds=1", "path=" + p.folder + "/../two.mp4"}, p.folder);
            return second["error"] == "already recording";
        },
        waitSeconds(30)))
        << second.dump();
    recording.finish(waitSeconds(120));
    EXPECT_EQ(Json::parse(recording.output()).value_or(JSONValue())["ok"], true) << recording.output();
    EXPECT_GT(std::filesystem::file_size(p.folder + "/../one.mp4"), 0u);
    // Both ways of recording give two seconds of H.264 at an even size.
    for (const char* mode : {"stream", "shots"}) {
        const std::string movie = p.folder + "/../" + mode + ".mp4";
        auto made = ctl(p, {"apprecord", "seconds=2", std::string("mode=") + mode, "path=" + movie}, p.folder);
        ASSERT_EQ(made["ok"], true) << mode << " " << made.dump();
        std::string probed;
        ASSERT_EQ(apptest::runProgram("/usr/bin/ffprobe",
                                      {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=codec_name,width,height:format=duration", "-of", "json", movie},
                                      std::nullopt, &probed),
                  0)
            << probed;
        const auto facts = Json::parse(probed).value_or(JSONValue());
        ASSERT_TRUE(facts.contains("streams") && !facts["streams"].empty()) << probed;
        const auto& stream = facts["streams"][0];
        EXPECT_EQ(stream.value("codec_name", ""), "h264") << mode;
        EXPECT_EQ(stream.value("width", 1) % 2, 0) << mode;
        EXPECT_EQ(stream.value("height", 1) % 2, 0) << mode;
        EXPECT_NEAR(std::stod(facts["format"].value("duration", "0")), 2.0, 0.3) << mode << " " << probed;
    }

    // Unmapped, the app is not seen; mapped again, it is.
    auto xdotool = [&](const std::vector<std::string>& args) {
        Shell::Options o;
        o.env = {{"DISPLAY", display.name}};
        o.timeout = waitSeconds(20);
        return Shell::run("/usr/bin/xdotool", args, o).out;
    };
    // The display is the test's own: every mapped window on it is the app's.
    std::vector<std::string> ids;
    std::istringstream list(xdotool({"search", "--onlyvisible", "--name", ".*"}));
    for (std::string id; list >> id;) ids.push_back(id);
    ASSERT_FALSE(ids.empty());
    auto seen = [&] { return ctl(p, {"diag"}, p.folder)["seen"]["window"]; };
    EXPECT_TRUE(eventually([&] { return seen() == true; }, waitSeconds(30)));
    for (const auto& id : ids) xdotool({"windowunmap", id});
    EXPECT_TRUE(eventually([&] { return seen() == false; }, waitSeconds(30)));
    for (const auto& id : ids) xdotool({"windowmap", id});
    EXPECT_TRUE(eventually([&] { return seen() == true; }, waitSeconds(30)));

    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}
