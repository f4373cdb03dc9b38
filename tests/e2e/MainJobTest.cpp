// The main job as a new user meets it: `make run`'s script under a private home installs the sample
// app, runs `pevra run` on it against the stand-in simulator with the real runtime library, prints
// the next steps once ready, and Ctrl-C ends it cleanly. Waits are bounded; nothing is timed.
#include "LiveRun.h"
#include "TestKit.h"
#include "control/Instances.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

using namespace pevra;
using namespace pevra::testkit;

namespace {

const std::string readyLine = "  ready. edit Swift files to hot reload; ctrl-c to stop.";
/// How long a start may take on a loaded machine: the sample's first build with the real compiler.
constexpr double startLimit = 420;

/// A private home with no display, where `make run`'s script runs as a person runs it.
struct MainJob : LiveProject {
    ScopedEnv env;
    std::string sample = folder;
    MainJob() : LiveProject("Developer/SampleTodos") {
        env.set("DISPLAY", std::nullopt);
        env.set("WAYLAND_DISPLAY", std::nullopt);
    }
    std::unique_ptr<LiveRun> start() const {
        return std::make_unique<LiveRun>("/bin/bash", std::vector<std::string>{sourceDir() + "/scripts/run.sh", binaryDir()},
                                         sourceDir());
    }
};

/// The states the session printed, in order.
std::vector<std::string> states(const std::string& output) {
    std::vector<std::string> out;
    for (const auto& line : Text::split(output, '\n'))
        if (auto at = line.find("  \u25B8 "); at != std::string::npos) out.push_back(line.substr(at + 6));
    return out;
}

}  // namespace

TEST(MainJob, FromAFreshHomeToReadyAndOutAgain) {
    MainJob job;
    // A display named but not answering: one warning, and the run goes on without the window.
    job.env.set("DISPLAY", ":65001");
    auto run = job.start();
    ASSERT_TRUE(run->waitFor("see the app: ", startLimit)) << run->output();
    const std::string out = run->output();

    // The sample, installed the way the engine installs it: a repository of its own, one commit.
    EXPECT_TRUE(Files::exists(job.sample + "/SampleTodos.xcodeproj/project.pbxproj"));
    LiveRun log("/usr/bin/git", {"-C", job.sample, "log", "--format=%s"});
    EXPECT_EQ(log.finish(60), 0);
    EXPECT_EQ(log.output(), "Sample Todos: the app that ships with Pevra\n");

    EXPECT_TRUE(Text::startsWith(out, "warning: no display server answers at :65001; the Simulator window stays closed\n")) << out;
    EXPECT_EQ(out.find("warning: ", 1), std::string::npos) << out;
    EXPECT_TRUE(Text::contains(out, "  control port ")) << out;
    EXPECT_EQ(states(out), (std::vector<std::string>{"preparing", "building", "launching", "ready"})) << out;
    auto ready = out.find(readyLine);
    auto next = out.find("next: edit " + job.sample + "/SampleTodos/ContentView.swift");
    ASSERT_NE(ready, std::string::npos) << out;
    EXPECT_NE(next, std::string::npos) << out;
    EXPECT_LT(ready, next);

    // The printed way to see the app works as typed, and the app shows the sample's list.
    auto see = out.find("see the app: `");
    ASSERT_NE(see, std::string::npos) << out;
    std::string command = out.substr(see + 14, out.find('`', see + 14) - see - 14);
    LiveRun shot("/bin/bash", {"-c", command});
    ASSERT_EQ(shot.finish(120), 0) << command << "\n" << shot.output();
    auto reply = Json::parse(shot.output()).value_or(JSONValue());
    ASSERT_TRUE(reply.is_object() && reply["path"].is_string()) << shot.output();
    std::string png = reply["path"].get<std::string>();
    EXPECT_TRUE(Text::startsWith(Files::read(png).value_or(""), "\x89PNG"));
    std::filesystem::remove(png);
    auto ui = job.ctl({"ui"}).dump();
    for (const char* text : {"To-dos", "Buy oat milk", "Water the plants"}) EXPECT_TRUE(Text::contains(ui, text)) << text;

    // A second `make run` meets the project lock and leaves the first one serving.
    auto second = job.start();
    EXPECT_EQ(second->finish(300), 1) << second->output();
    EXPECT_TRUE(Text::contains(second->output(), "already has this project open")) << second->output();
    EXPECT_EQ(job.ctl({"status"})["state"], "ready");

    job.stop(*run);
}

// A person's earlier copy is kept as it is, even broken: the build error names their file and line,
// the run waits for their next save, and the fixed copy starts with their edit in it.
TEST(MainJob, AKeptBrokenCopyShowsTheErrorAndStartsOnceFixed) {
    MainJob job;
    {
        LiveRun install(binaryDir() + "/pevra-install-sample", {});
        ASSERT_EQ(install.finish(120), 0) << install.output();
        EXPECT_EQ(install.output(), job.sample + "\n");
    }
    const std::string view = job.sample + "/SampleTodos/ContentView.swift";
    const std::string edited = Text::replacingAll(*Files::read(view), "\"To-dos\"", "\"My list\"");
    ASSERT_NE(edited, *Files::read(view));
    // Line 5 loses its closing quote.
    auto lines = Text::split(edited, '\n');
    ASSERT_TRUE(Text::contains(lines[4], "@State private var newTitle = \"\"")) << lines[4];
    lines[4] = "    @State private var newTitle = \"";
    Files::writeAtomically(view, Text::joined(lines, "\n"));
    Files::writeAtomically(job.sample + "/notes.txt", "mine\n");

    auto run = job.start();
    ASSERT_TRUE(run->waitFor("waiting for the next save in " + job.sample, startLimit)) << run->output();
    EXPECT_TRUE(Text::contains(run->output(), "ContentView.swift:5:")) << run->output();
    EXPECT_FALSE(Text::contains(run->output(), readyLine));
    EXPECT_EQ(Files::read(job.sample + "/notes.txt"), "mine\n");

    Files::writeAtomically(view, edited);
    ASSERT_TRUE(run->waitFor("see the app: ", startLimit)) << run->output();
    EXPECT_TRUE(Text::contains(job.ctl({"ui"}).dump(), "My list"));
    job.stop(*run);
}

// Saves while the app runs: a body edit is hot reloaded with typed-in state kept, a type error
// names the file and line and the next good save reloads again, and a new stored property takes
// the road the planner names.
TEST(MainJob, SavedEditsShowInTheRunningApp) {
    MainJob job;
    auto run = job.start();
    ASSERT_TRUE(run->waitFor("see the app: ", startLimit)) << run->output();
    job.ctl({"tap", "label=New to-do"});
    job.ctl({"type", "text=oat"});
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const std::string hot = "\u26A1\uFE0E hot reloaded ContentView.swift in ";

    const std::string view = job.sample + "/SampleTodos/ContentView.swift";
    const std::string original = *Files::read(view);
    const std::string retitled = Text::replacingAll(original, "\"To-dos\"", "\"My list\"");
    Files::writeAtomically(view, retitled);
    ASSERT_TRUE(run->waitFor(hot, 300)) << run->output();
    auto ui = job.ctl({"ui"}).dump();
    EXPECT_TRUE(Text::contains(ui, "My list"));
    EXPECT_TRUE(Text::contains(ui, "oat"));

    // A type error in a body: the failed line names the file and line; the good save after it reloads.
    auto lines = Text::split(retitled, '\n');
    size_t at = 0;
    while (at < lines.size() && !Text::contains(lines[at], "Text(summary)")) ++at;
    ASSERT_LT(at, lines.size());
    auto broken = lines;
    broken[at] = Text::replacingAll(broken[at], "Text(summary)", "Text(summary + 1)");
    Files::writeAtomically(view, Text::joined(broken, "\n"));
    ASSERT_TRUE(run->waitFor("\u2716 ContentView.swift: ", 300)) << run->output();
    EXPECT_TRUE(run->waitFor("ContentView.swift:" + std::to_string(at + 1) + ":", 30)) << run->output();
    Files::writeAtomically(view, retitled);
    EXPECT_TRUE(run->waitUntil([&](const std::string& out) { return count(out, hot) >= 2; }, 300)) << run->output();
    job.stop(*run);
}

// A new stored property in a view on screen: the app takes the road the planner names (fresh view
// copies, a rebuild, a relaunch or a wait for one), keeps running and still answers.
TEST(MainJob, ANewStoredPropertyKeepsTheAppRunning) {
    MainJob job;
    auto run = job.start();
    ASSERT_TRUE(run->waitFor("see the app: ", startLimit)) << run->output();
    const std::string view = job.sample + "/SampleTodos/ContentView.swift";
    const std::string original = *Files::read(view);
    const size_t before = run->output().size();
    Files::writeAtomically(view, Text::replacingAll(original, "    @State private var hideDone = false\n",
                                                    "    @State private var hideDone = false\n    @State private var taps = 0\n"));
    EXPECT_TRUE(run->waitUntil(
        [&](const std::string& out) {
            std::string after = out.substr(before);
            return Text::contains(after, "\u26A1\uFE0E hot reloaded ContentView.swift in ") ||
                   Text::contains(after, "\u267B\uFE0E ContentView.swift in ") || Text::contains(after, "\u21BB ContentView.swift in ") ||
                   Text::contains(after, "\u23F8 ContentView.swift: ");
        },
        300))
        << run->output();
    EXPECT_FALSE(Text::contains(run->output().substr(before), "app crashed")) << run->output();
    EXPECT_TRUE(Text::contains(job.ctl({"ui"}).dump(), "To-dos")) << run->output();
    job.stop(*run);
}

// Where a display answers, `make run` opens the Simulator window on the running device, and a click
// on a row's checkbox in the window toggles it in the app.
TEST(MainJob, TheSimulatorWindowShowsTheDeviceAndTakesClicks) {
    if (!Files::exists("/usr/bin/Xvfb") || !Files::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/deps.d/app.txt)";
    MainJob job;
    LiveRun xvfb("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1024x1024x24", "-nolisten", "tcp"});
    static const std::regex displayLine(R"((?:^|\n)([0-9]+)\n)");
    std::string display;
    ASSERT_TRUE(xvfb.waitUntil(
        [&](const std::string& out) {
            std::smatch number;
            if (std::regex_search(out, number, displayLine)) display = ":" + number[1].str();
            return !display.empty();
        },
        60))
        << xvfb.output();
    job.env.set("DISPLAY", display);

    auto run = job.start();
    ASSERT_TRUE(run->waitFor("see the app: the Simulator window shows the device", startLimit)) << run->output();

    // The window, as X sees it: width and height in pixels.
    std::string window;
    int width = 0, height = 0;
    ASSERT_TRUE(eventually(
        [&] {
            LiveRun search("/usr/bin/xdotool", {"search", "--name", "^Simulator$"});
            search.finish(30);
            for (const auto& id : Text::split(search.output(), '\n')) {
                if (id.empty()) continue;
                LiveRun geometry("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id});
                geometry.finish(30);
                std::smatch w, h;
                const std::string& g = geometry.output();
                if (std::regex_search(g, w, std::regex("WIDTH=([0-9]+)")) && std::regex_search(g, h, std::regex("HEIGHT=([0-9]+)")) &&
                    std::stoi(h[1].str()) > 100) {
                    window = id, width = std::stoi(w[1].str()), height = std::stoi(h[1].str());
                    return true;
                }
            }
            return false;
        },
        60));

    // "Water the plants" and its checkbox, in device points, from the app's own tree.
    auto tree = [&] { return job.ctl({"ui"})["tree"].get<std::string>(); };
    auto lines = Text::split(tree(), '\n');
    size_t row = 0;
    while (row < lines.size() && !Text::contains(lines[row], "\"Water the plants\"")) ++row;
    ASSERT_TRUE(row > 0 && row < lines.size()) << tree();
    const std::string box = lines[row - 1];
    std::smatch frame;
    ASSERT_TRUE(Text::contains(box, "button \"circle\"")) << box;
    ASSERT_TRUE(std::regex_search(box, frame, std::regex(R"(\[([0-9.]+),([0-9.]+) ([0-9.]+)\xC3\x97([0-9.]+)\])"))) << box;
    // The screen (393 points wide) fills the window's width; the menu bar sits above it.
    const double scale = width / 393.0;
    const double top = height - 852 * scale;
    const int x = int((std::stod(frame[1]) + std::stod(frame[3]) / 2) * scale);
    const int y = int(top + (std::stod(frame[2]) + std::stod(frame[4]) / 2) * scale);
    LiveRun click("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    EXPECT_EQ(click.finish(30), 0) << click.output();
    EXPECT_TRUE(eventually(
        [&] {
            auto now = Text::split(tree(), '\n');
            return row < now.size() && Text::contains(now[row - 1], "button \"checkmark.circle.fill\"");
        },
        60))
        << tree();
    job.stop(*run);
}
