// The desktop app's main job as a person does it: the real `Pevra` in a fresh home on an X server
// of its own, with the stand-in Xcode, simulator and claude. Driven only by clicks and keys at the
// places the window shows its items, read back through window pictures, `pevra ctl` and the files.
// Each step's picture is kept in build/test-screens/ as mainjob-<step>.png.
#include "LiveWindow.h"
#include "control/Instances.h"
#include "support/Json.h"

#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using namespace pevra;
using namespace pevra::testkit;
using apptest::Probe;

namespace {

/// The stand-in claude's turn for the task: a word, the title's edit, a wait for the reload.
JSONValue scenario() {
    return JSONValue{
        {"turns",
         {{{"steps",
            {{{"text", "Changing the title."}},
             {{"tool",
               {{"id", "t1"},
                {"name", "Edit"},
                {"input",
                 {{"file_path", "SampleTodos/ContentView.swift"},
                  {"old_string", ".navigationTitle(\"To-dos\")"},
                  {"new_string", ".navigationTitle(\"My list\")"}}}}}},
             {{"mcp", {{"server", "pevra"}, {"tool", "pevra_wait_for_reload"}, {"arguments", JSONValue::object()}}}},
             {{"text", "Done."}},
             {{"result", {{"total_cost_usd", 0.1}}}}}}}}}};
}

[[maybe_unused]] bool anyCopyHas(const std::string& root, const std::string& text, const std::string& except) {
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::skip_permission_denied)) {
        if (e.path().filename() != "ContentView.swift" || Text::contains(e.path().string(), except)) continue;
        if (Text::contains(Files::read(e.path().string()).value_or(""), text)) return true;
    }
    return false;
}

}  // namespace

TEST(DesktopMainJob, FirstRunToTheSampleRunningOnThePhone) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    apptest::LiveDisplay display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("Developer/SampleTodos");
    const std::string home = p.home.home();
    Files::createDirectories(home + "/.local/bin");
    ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), (home + "/.local/bin/claude").c_str()), 0);
    Files::writeAtomically(home + "/.claude.json", R"({"oauthAccount":{"emailAddress":"dev@example.com"}})");
    Files::writeAtomically(home + "/scenario.json", scenario().dump());

    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    env.set("PEVRA_STANDIN_SCENARIO", home + "/scenario.json");
    Files::createDirectories(home + "/tmp");
    env.set("TMPDIR", home + "/tmp");
    apptest::Prober probe(home + "/probes");
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", probe.dir()});
    auto shown = [&](const std::optional<Probe>& pr) { return (pr ? pr->dump() : std::string("no probe")) + app->output(); };
    auto keep = [](const std::optional<Probe>& pr, const char* step) {
        if (pr) apptest::keep(pr->image, QString("mainjob-") + step);
    };

    apptest::XInput x(display.name);
    // The first run: the welcome page, then the checks and the agent, then the project.
    auto welcome = probe.until([](const Probe& pr) { return pr.rectOf("continue").has_value(); }, waitSeconds(90));
    ASSERT_TRUE(welcome && welcome->has("Made for making.")) << shown(welcome);
    keep(welcome, "1-welcome");
    ASSERT_TRUE(x.findWindow(waitSeconds(30)));
    x.click(welcome->rectOf("continue")->center());

    // The setup page is taller than the sheet: the wheel brings the agent's row above the footer.
    auto connectShown = probe.until(
        [&](const Probe& pr) {
            auto connect = pr.rectOf("connect"), footer = pr.rectOf("continue");
            if (!connect || !footer || !pr.has("Signed in")) return false;
            if (connect->bottom() < footer->top() - 8) return true;
            x.xdotool({"mousemove", "--window", x.window(), std::to_string(int(connect->center().x())),
                       std::to_string(int(footer->top() - 60)), "click", "--repeat", "5", "5"});
            return false;
        },
        waitSeconds(120));
    keep(connectShown, "2-setup");
    ASSERT_TRUE(connectShown && connectShown->rectOf("connect")) << shown(connectShown);
    x.click(connectShown->rectOf("connect")->center());
    const QString connected = "Connected. Claude Code has Pevra's tools in every project.";
    auto registered = probe.until([&](const Probe& pr) { return pr.textOf("agentMessage") == connected; }, waitSeconds(120));
    keep(registered, "3-connected");
    ASSERT_TRUE(registered && registered->textOf("agentMessage") == connected) << shown(registered);
    auto store = Json::parse(Files::read(home + "/.claude.json").value_or("")).value_or(JSONValue());
    EXPECT_EQ(store["mcpServers"]["pevra"]["command"], binaryDir() + "/pevra") << store.dump();
    EXPECT_EQ(store["mcpServers"]["pevra"]["args"], JSONValue::array({"mcp"}));

    x.click(registered->rectOf("continue").value_or(welcome->rectOf("continue").value()).center());
    auto projectPage = probe.until([](const Probe& pr) { return pr.rectOf("lastButton").has_value(); }, waitSeconds(60));
    keep(projectPage, "4-project-page");
    ASSERT_TRUE(projectPage && projectPage->rectOf("lastButton")) << shown(projectPage);
    EXPECT_EQ(projectPage->textOf("lastButton"), "Open the sample app") << shown(projectPage);
    x.click(projectPage->rectOf("lastButton")->center());

    // The project window: the sample is installed, opened, and its checkout task selected.
    ASSERT_TRUE(eventually([&] { return p.ctl({"diag"})["selectedProject"] == "SampleTodos"; }, waitSeconds(180)))
        << app->output();
    EXPECT_TRUE(Files::exists(p.folder + "/SampleTodos/ContentView.swift"));
    // The checkout's task screen: the sample built with the real compiler, running on the phone.
    auto window = probe.until(
        [&](const Probe& pr) {
            return !pr.rectOf("onboarding") && pr.textOf("statusLine") == "Running your checkout" &&
                   pr.textOf("bootedLine") == "1 simulator booted";
        },
        waitSeconds(300));
    keep(window, "5-project");
    ASSERT_TRUE(window && window->textOf("statusLine") == "Running your checkout") << shown(window);
    EXPECT_EQ(window->textOf("taskTitle"), "SampleTodos");
    EXPECT_FALSE(window->textOf("deviceName").isEmpty()) << shown(window);
    // The phone's screen is drawn: many colours in the device column, not one blank fill.
    QSet<QRgb> colours;
    const QImage& img = window->image;
    for (int y = img.height() / 4; y < img.height() * 3 / 4; y += 4)
        for (int x = img.width() * 2 / 3; x < img.width(); x += 4) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << "the phone's screen is blank";

    // Ctrl+Q; what the window shows then is kept, and the app ends cleanly.
    x.key("ctrl+q");
    app->waitUntil([](const std::string&) { return false; }, waitSeconds(15));
    if (auto after = probe.take()) {
        keep(after, "6-after-quit-key");
        app->signal(SIGTERM);
    }
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}
