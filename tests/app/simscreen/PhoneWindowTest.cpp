// The real `Pevra` on an X server of its own with a git copy of the sample app and one task made
// by the app's store: the phone column is in the window, its card's "Run" starts the app, and the
// "More" menu, clicked with xdotool, reaches the stand-in device (its settings file shows it).
// The window is read through --probe-dir.
#include "LiveApp.h"
#include "Theme/Symbols.h"
#include "Theme/Theme.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

using namespace pevra;
using namespace pevra::testkit;

namespace {

using apptest::Probe;

/// The settings file of the booted device whose file mentions `key`, merged over all devices.
JSONValue windowDeviceSettings() {
    JSONValue all = JSONValue::object();
    std::error_code ec;
    for (const auto& d : std::filesystem::directory_iterator(Paths::simulatorDevices(), ec)) {
        auto text = Files::read(d.path().string() + "/data/settings.json");
        if (!text) continue;
        auto v = Json::parse(*text);
        if (v && v->is_object()) all.merge_patch(*v);
    }
    return all;
}

}  // namespace

TEST(PhoneWindow, TheMoreMenuInTheWindowReachesTheDevice) {
    if (!apptest::LiveApp::canRun()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // The stand-in agent, signed in: the card's fix reaches it and it answers "You said: …".
    apptest::LiveApp live({.project = "SampleTodos", .agent = apptest::Agent::signedIn});
    LiveProject& p = live.project;
    apptest::sampleRepository(p.folder);
    ASSERT_TRUE(live.start());
    apptest::Prober& probe = live.probe;
    apptest::XInput& x = live.input;

    ASSERT_TRUE(live.newTask());
    // The phone column's tool row is in the window ("…" is its "More" button).
    auto shown = probe.until([](const Probe& pr) { return pr.rectOfText(Symbols::glyph("ellipsis")).has_value(); }, waitSeconds(60));
    ASSERT_TRUE(shown && shown->rectOfText(Symbols::glyph("ellipsis"))) << live.shown(shown);
    ASSERT_TRUE(live.windowShows());
    auto clickAt = [&](QPointF at) { EXPECT_TRUE(x.click(at)); };

    // The first-run sheet goes first.
    if (auto skip = shown->rectOfText("Skip setup")) {
        clickAt(skip->center());
        probe.until([](const Probe& q) { return !q.rectOfText("Skip setup"); }, waitSeconds(20));
    }
    // The card's "Run" starts the task's app.
    if (auto pr = probe.take(); pr && pr->rectOfText("Run")) clickAt(pr->rectOfText("Run")->center());

    // A path of the "More" menu ("Location", "Tokyo"), chosen until `shows` holds (the app may
    // still be starting, and a menu entry does nothing until it is ready).
    const auto chooseUntil = [&](const QStringList& path, const std::function<bool()>& shows, double limit) {
        return eventually(
            [&] {
                auto pr = probe.take();
                if (!pr || !pr->rectOfText(Symbols::glyph("ellipsis"))) return false;
                clickAt(pr->rectOfText(Symbols::glyph("ellipsis"))->center());
                for (const QString& entry : path) {
                    auto menu = probe.until([&](const Probe& q) { return q.rectOfText(entry).has_value(); }, waitSeconds(10));
                    if (!menu || !menu->rectOfText(entry)) {
                        for (int i = 0; i < 3; ++i) EXPECT_TRUE(x.key("Escape"));
                        return false;
                    }
                    clickAt(menu->rectOfText(entry)->center());
                }
                return eventually(shows, waitSeconds(10));
            },
            limit);
    };
    const auto setting = [](const char* pointer) {
        return windowDeviceSettings().value(JSONValue::json_pointer(pointer), JSONValue());
    };
    EXPECT_TRUE(chooseUntil({"Dark mode"}, [&] { return setting("/ui/appearance") == "dark"; }, waitSeconds(480)))
        << windowDeviceSettings().dump(2) << live.output();
    EXPECT_TRUE(chooseUntil({"Text size", "Extra Large"}, [&] { return setting("/ui/content_size") == "extra-large"; }, waitSeconds(60)))
        << windowDeviceSettings().dump(2);
    EXPECT_TRUE(chooseUntil({"Increase contrast"}, [&] { return setting("/ui/increase_contrast") == "enabled"; }, waitSeconds(60)))
        << windowDeviceSettings().dump(2);
    EXPECT_TRUE(chooseUntil({"Location", "Tokyo"}, [&] { return setting("/location/latitude") == 35.6762; }, waitSeconds(60)))
        << windowDeviceSettings().dump(2);
    EXPECT_EQ(setting("/location/longitude"), 139.6503);
    // The push below reaches the app only once notifications are granted.
    EXPECT_TRUE(chooseUntil({"Permissions", "Notifications", "Grant"}, [] { return true; }, waitSeconds(60)));
    EXPECT_TRUE(chooseUntil({"Send test push notification"}, [&] { return setting("/pushes").is_array() && !setting("/pushes").empty(); },
                            waitSeconds(60)))
        << windowDeviceSettings().dump(2);
    EXPECT_TRUE(chooseUntil({"Clean status bar (9:41)"}, [&] { return setting("/statusBar/time") == "9:41"; }, waitSeconds(60)))
        << windowDeviceSettings().dump(2);
    EXPECT_TRUE(chooseUntil({"Clean status bar (9:41)"}, [&] { return setting("/statusBar/time").is_null(); }, waitSeconds(60)))
        << windowDeviceSettings().dump(2);
    EXPECT_TRUE(chooseUntil({"Face ID", "Enrolled"},
                            [&] { return setting("/notifyState/com.apple.BiometricKit_Sim.pearl.enrollment") == "1"; }, waitSeconds(60)))
        << windowDeviceSettings().dump(2);

    // The camera puts a picture on the desktop.
    if (auto pr = probe.take(); pr && pr->rectOfText(Symbols::glyph("camera"))) clickAt(pr->rectOfText(Symbols::glyph("camera"))->center());
    EXPECT_TRUE(eventually([&] { return !QDir(QString::fromStdString(p.home.home() + "/Desktop")).entryList({"Pevra *.png"}).isEmpty(); },
                           waitSeconds(60)));

    // The simulator's own app, through the stand-in `open`.
    const std::string openLog = p.home.home() + "/Library/Logs/Pevra-standin/open.log";
    EXPECT_TRUE(chooseUntil({"Open Simulator app"}, [&] { return Text::contains(Files::read(openLog).value_or(""), "Simulator.app"); },
                            waitSeconds(60)))
        << Files::read(openLog).value_or("(no log)");

    // Stop, and the card says so; Run, and the live app is back.
    EXPECT_TRUE(chooseUntil({"Stop session"}, [&] { auto pr = probe.take(); return pr && pr->rectOfText("Stopped"); }, waitSeconds(60)));
    auto stopped = probe.until([](const Probe& q) { return q.rectOfText("Run").has_value(); }, waitSeconds(30));
    ASSERT_TRUE(stopped && stopped->rectOfText("Run")) << live.shown(stopped);
    clickAt(stopped->rectOfText("Run")->center());
    // Live again: no card over the screen (no "Run", no running face's "Stop"). The card's
    // starting face has none of them either, so the session is ready first.
    const std::string worktree = live.taskWorktree();
    EXPECT_TRUE(eventually([&] { return live.reply({"status"}, worktree)["state"] == "ready"; }, waitSeconds(300)))
        << live.reply({"status"}, worktree).dump();
    auto back = probe.until([](const Probe& q) { return !q.rectOfText("Stopped") && !q.rectOfText("Run") && !q.rectOfText("Stop"); },
                            waitSeconds(300));
    EXPECT_TRUE(back && !back->rectOfText("Stopped") && !back->rectOfText("Stop")) << (back ? back->dump() : "");

    if (auto last = probe.take()) apptest::keep(last->image, "phone-window-xvfb");

    // The diagnostics name the column's phone; the tool row's rotate turns it on its side and back.
    const auto screen = [&] {
        const auto d = p.ctl({"diag"});
        const std::string line = d.is_object() && d.contains("phoneColumn") && d["phoneColumn"].is_string()
                                     ? d["phoneColumn"].get<std::string>() : "";
        std::smatch m;
        static const std::regex size(R"(^geo \d+x\d+ screen (\d+)x(\d+) bezel \d+ radius \d+$)");
        if (!std::regex_search(line, m, size)) return std::pair<int, int>{0, 0};
        return std::pair<int, int>{std::stoi(m[1]), std::stoi(m[2])};
    };
    const QString rotate = Symbols::glyph("rotate.right");
    const auto turnUntil = [&](const std::function<bool(std::pair<int, int>)>& shape) {
        return eventually(
            [&] {
                if (auto pr = probe.take(); pr && pr->rectOfText(rotate)) clickAt(pr->rectOfText(rotate)->center());
                return eventually([&] { return shape(screen()); }, waitSeconds(10));
            },
            waitSeconds(60));
    };
    const auto upright = screen();
    EXPECT_GT(upright.second, upright.first) << p.ctl({"diag"}).dump();
    EXPECT_TRUE(turnUntil([](auto s) { return s.first > s.second && s.second > 0; })) << p.ctl({"diag"}).dump();
    EXPECT_TRUE(turnUntil([](auto s) { return s.second > s.first; })) << p.ctl({"diag"}).dump();

    // A second task, never built, with a type error saved in its copy before its first start: the
    // card's Failed face, whose "Fix with Claude" hands the agent the build's fix prompt.
    const std::string worktrees = p.folder + "/.pevra/worktrees";
    const auto copies = [&] {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(worktrees, ec)) out.insert(e.path().string());
        return out;
    };
    const auto before = copies();
    ASSERT_TRUE(live.newTask());
    std::string source;
    ASSERT_TRUE(eventually([&] {
        for (const auto& c : copies())
            if (!before.count(c) && Files::exists(c + "/SampleTodos/ContentView.swift")) source = c + "/SampleTodos/ContentView.swift";
        return !source.empty();
    }, waitSeconds(60)));
    Files::writeAtomically(source, Files::read(source).value_or("") + "\nlet broken: Int = \"not a number\"\n");
    // A new task starts its app by itself; should its card still offer Run, Run is clicked.
    auto failed = probe.until(
        [&](const Probe& q) {
            if (auto run = q.rectOf("runButton")) clickAt(run->center());
            return q.rectOf("fixButton").has_value();
        },
        waitSeconds(300));
    ASSERT_TRUE(failed && failed->rectOf("fixButton")) << live.shown(failed);
    clickAt(failed->rectOf("fixButton")->center());
    auto answered = probe.until([](const Probe& q) { return q.has("You said: The build failed: "); }, waitSeconds(120));
    EXPECT_TRUE(answered && answered->has("You said: The build failed: ")) << live.shown(answered);
    EXPECT_TRUE(answered && answered->has("ContentView.swift")) << (answered ? answered->dump() : "");

    EXPECT_EQ(live.quit(), 0) << live.output();
}
