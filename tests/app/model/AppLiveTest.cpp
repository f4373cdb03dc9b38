// The real `Pevra` on an X server of its own, in a private home, with a copy of the sample app:
// the command-line tool and an agent's MCP client reach it, SIGTERM ends it cleanly, and a
// relaunch brings the project back.
#include "LiveApp.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace pevra;
using namespace pevra::testkit;

namespace {

bool personsAppRuns(const LiveProject& p) {
    for (const auto& line : processesMentioning(p.home.home()))
        if (Text::contains(line, "SampleTodos.app/")) return true;
    return false;
}

}  // namespace

/// The real app, started with a copy of the sample in its home that it has not opened yet.
class AppLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        machine.emplace(apptest::LiveSetup{.project = "SampleTodos"});
        apptest::copySample(machine->project.folder);
        ASSERT_TRUE(machine->start({.probes = false}));
    }
    std::optional<apptest::LiveApp> machine;
};

TEST_F(AppLive, ControlRequestsAndAgentsReachTheAppAndQuitAndRelaunchKeepTheProject) {
    apptest::LiveApp& live = *machine;
    LiveProject& p = live.project;
    const std::string python = sourceDir() + "/.cache/deps/mcp-venv/bin/python";
    ASSERT_TRUE(Files::exists(python)) << "the MCP SDK's venv is missing: make deps";

    EXPECT_EQ(live.reply({"open", "folder=/nope"}), (JSONValue{{"ok", false}, {"error", "no such folder /nope"}}));
    auto opened = live.reply({"open", "folder=" + p.folder});
    ASSERT_EQ(opened["ok"], true) << opened.dump() << live.output();
    EXPECT_EQ(opened["session"]["state"], "ready");

    auto status = live.reply({"status"});
    EXPECT_EQ(status["state"], "ready") << status.dump();
    auto instances = Instances::live();
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].kind, "app");
    EXPECT_EQ(instances[0].pid, live.app->pid());

    LiveRun client(python, {sourceDir() + "/tests/app/model/app_mcp_client.py", p.pevra}, p.folder);
    EXPECT_EQ(client.finish(waitSeconds(300)), 0) << client.output();
    EXPECT_TRUE(Text::contains(client.output(), "ok")) << client.output();

    auto task = live.reply({"task"});
    EXPECT_EQ(task["ok"], true) << task.dump();
    EXPECT_EQ(task["title"], "SampleTodos") << task.dump();
    EXPECT_EQ(live.reply({"select", "page=project:signing"}),
              (JSONValue{{"ok", true}, {"page", "project:signing"}}));
    EXPECT_TRUE(personsAppRuns(p));

    EXPECT_EQ(live.quit(), 0) << live.output();
    EXPECT_TRUE(Instances::live().empty());
    EXPECT_FALSE(Files::exists(Instances::supportDir() + "/control.json"));
    EXPECT_TRUE(eventually([&] { return !personsAppRuns(p); }, waitSeconds(30)));

    // Relaunched: the project and its task are back, and its run starts again.
    live.launch({.probes = false});
    EXPECT_TRUE(eventually([&] { return live.reply({"status"})["state"] == "ready"; }, waitSeconds(300)))
        << live.output();
    EXPECT_EQ(live.reply({"select"}), (JSONValue{{"ok", true}, {"task", "SampleTodos"}, {"tasks", 1}}));
    EXPECT_EQ(live.quit(), 0) << live.output();
}

TEST_F(AppLive, DiagAndAppshotLookAtTheRealAppWithAndWithoutAProject) {
    apptest::LiveApp& live = *machine;
    LiveProject& p = live.project;

    auto diag = live.reply({"diag"});
    EXPECT_EQ(diag["ok"], true) << diag.dump();
    EXPECT_EQ(diag["projects"], JSONValue::array());
    EXPECT_EQ(diag["selectedProject"], "");
    EXPECT_EQ(diag["mainThread"], (JSONValue{{"enabled", false}}));
    EXPECT_TRUE(diag["windows"].is_number_integer());
    EXPECT_TRUE(diag["seen"]["window"].is_boolean());

    const std::string shot = p.folder + "/../window.png";
    EXPECT_TRUE(eventually([&] { return live.reply({"appshot", "path=" + shot})["ok"] == true; }, waitSeconds(60)));
    QImage image(QString::fromStdString(shot));
    EXPECT_GT(image.width(), 300);

    ASSERT_EQ(live.reply({"open", "folder=" + p.folder})["ok"], true);
    // The project's tasks are read after it is selected.
    EXPECT_TRUE(eventually(
        [&] {
            diag = live.reply({"diag"});
            return diag["selectedProject"] == "SampleTodos" && diag["tasks"].is_array() && !diag["tasks"].empty();
        },
        waitSeconds(60)));
    EXPECT_EQ(diag["projects"], JSONValue{"SampleTodos"});
    ASSERT_FALSE(diag["tasks"].empty());
    EXPECT_EQ(diag["tasks"][0].size(), 7u);

    // One recording of the window at a time: of two asked for together, one records and the other
    // is refused at once (which of them reaches the app first is the machine's business).
    const std::string one = p.folder + "/../one.mp4", two = p.folder + "/../two.mp4";
    LiveRun first(p.pevra, {"ctl", "apprecord", "seconds=4", "path=" + one}, p.folder);
    LiveRun second(p.pevra, {"ctl", "apprecord", "seconds=4", "path=" + two}, p.folder);
    first.finish(waitSeconds(120));
    second.finish(waitSeconds(120));
    const JSONValue a = Json::parse(first.output()).value_or(JSONValue());
    const JSONValue b = Json::parse(second.output()).value_or(JSONValue());
    const bool firstRecorded = a["ok"] == true;
    EXPECT_NE(firstRecorded, b["ok"] == true) << a.dump() << " " << b.dump();
    EXPECT_EQ((firstRecorded ? b : a)["error"], "already recording") << a.dump() << " " << b.dump();
    const std::string made = firstRecorded ? one : two;
    ASSERT_TRUE(Files::exists(made)) << a.dump() << " " << b.dump();
    EXPECT_GT(std::filesystem::file_size(made), 0u);
    // Both ways of recording give two seconds of H.264 at an even size.
    for (const char* mode : {"stream", "shots"}) {
        const std::string movie = p.folder + "/../" + mode + ".mp4";
        auto made = live.reply({"apprecord", "seconds=2", std::string("mode=") + mode, "path=" + movie});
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
    auto xdotool = [&](const std::vector<std::string>& args) { return live.input.xdotool(args); };
    // The display is the test's own: every mapped window on it is the app's.
    std::vector<std::string> ids;
    std::istringstream list(xdotool({"search", "--onlyvisible", "--name", ".*"}));
    for (std::string id; list >> id;) ids.push_back(id);
    ASSERT_FALSE(ids.empty());
    auto seen = [&] { return live.reply({"diag"})["seen"]["window"]; };
    EXPECT_TRUE(eventually([&] { return seen() == true; }, waitSeconds(30)));
    for (const auto& id : ids) xdotool({"windowunmap", id});
    EXPECT_TRUE(eventually([&] { return seen() == false; }, waitSeconds(30)));
    for (const auto& id : ids) xdotool({"windowmap", id});
    EXPECT_TRUE(eventually([&] { return seen() == true; }, waitSeconds(30)));

    EXPECT_EQ(live.quit(), 0) << live.output();
}
