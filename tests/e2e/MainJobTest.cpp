// The main job as a new user meets it: `make run`'s script under a private home installs the sample
// app, runs `pevra run` on it against the stand-in simulator with the real runtime library, prints
// the next steps once ready, and Ctrl-C ends it cleanly. Waits are bounded; nothing is timed.
#include "LiveDisplay.h"
#include "LiveRun.h"
#include "TestKit.h"
#include "control/Instances.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cairo.h>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <regex>

using namespace pevra;
using namespace pevra::testkit;

namespace {

/// The stand-in device's screen width in points (an iPhone 16).
constexpr double screenPoints = 393;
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

/// Dark pixels (text on the light screen) cut to their bounding box.
struct Ink {
    int width = 0, height = 0;
    std::vector<char> on;
    bool at(int x, int y) const { return x < width && y < height && on[size_t(y) * size_t(width) + size_t(x)]; }
};

/// The ink of an RGB surface's rectangle (in pixels).
Ink inkOf(cairo_surface_t* s, int x0, int y0, int w, int h) {
    cairo_surface_flush(s);
    const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    auto dark = [&](int x, int y) {
        uint32_t p;
        std::memcpy(&p, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
        return ((p >> 16 & 0xFF) * 299 + (p >> 8 & 0xFF) * 587 + (p & 0xFF) * 114) / 1000 < 128;
    };
    for (int y = std::max(0, y0); y < std::min(sh, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(sw, x0 + w); ++x)
            if (dark(x, y)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    Ink ink;
    if (right < 0) return ink;
    ink.width = right - left + 1, ink.height = bottom - top + 1;
    ink.on.resize(size_t(ink.width) * size_t(ink.height));
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) ink.on[size_t(y - top) * size_t(ink.width) + size_t(x - left)] = dark(x, y);
    return ink;
}

/// `text` drawn black on white the way the device's toolkit draws text: its fonts and options, laid
/// out in points and scaled to pixels.
Ink rendered(const std::string& text, double points, int weight, double scale) {
    const int w = int(points * scale * double(text.size()) + 64), h = int(points * scale * 2 + 64);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_scale(cr, scale, scale);
    // The toolkit's font options: unhinted, grey antialiasing.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    PangoContext* context = pango_cairo_create_context(cr);
    pango_cairo_context_set_font_options(context, options);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* d = pango_font_description_from_string("Inter, DejaVu Sans");
    pango_font_description_set_absolute_size(d, points * PANGO_SCALE);
    pango_font_description_set_weight(d, PangoWeight(weight));
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, 16, 16);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(d);
    g_object_unref(layout);
    g_object_unref(context);
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    Ink ink = inkOf(s, 0, 0, w, h);
    cairo_surface_destroy(s);
    return ink;
}

/// How far two inks coincide, aligned at their top left: shared dark pixels over all dark pixels.
double overlap(const Ink& a, const Ink& b) {
    size_t both = 0, either = 0;
    for (int y = 0; y < std::max(a.height, b.height); ++y)
        for (int x = 0; x < std::max(a.width, b.width); ++x) {
            bool p = a.at(x, y), q = b.at(x, y);
            both += p && q;
            either += p || q;
        }
    return either ? double(both) / double(either) : 0;
}

/// The size in points (a whole or half one, judged from the ink's height) and the weight at which
/// `text` drawn here matches `ink` best.
std::pair<double, int> fittedFont(const std::string& text, const Ink& ink, double scale) {
    std::pair<double, int> best{0, 400};
    double bestOverlap = -1;
    for (int weight : {400, 500, 600, 700}) {
        const Ink probe = rendered(text, 30, weight, scale);
        if (probe.height == 0) continue;
        const double size = std::round(60.0 * ink.height / probe.height) / 2;
        for (double s : {size - 0.5, size, size + 0.5})
            if (double o = overlap(rendered(text, s, weight, scale), ink); o > bestOverlap) bestOverlap = o, best = {s, weight};
    }
    return best;
}

/// The frame, in points, of the element the tree lists with `label`.
std::optional<std::array<double, 4>> frameOf(const std::string& tree, const std::string& label) {
    static const std::regex frame(R"(\[([0-9.]+),([0-9.]+) ([0-9.]+)\xC3\x97([0-9.]+)\])");
    for (const auto& line : Text::split(tree, '\n')) {
        std::smatch m;
        if (Text::contains(line, "\"" + label + "\"") && std::regex_search(line, m, frame))
            return std::array<double, 4>{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
    }
    return std::nullopt;
}

/// A screenshot of the booted device taken with the simulator tool, as a person takes one.
std::shared_ptr<cairo_surface_t> screenshot(const std::string& path) {
    LiveRun io(binaryDir() + "/standin/root/usr/bin/xcrun", {"simctl", "io", "booted", "screenshot", path});
    EXPECT_EQ(io.finish(120), 0) << io.output();
    return std::shared_ptr<cairo_surface_t>(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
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

    // Stopped, the run says the device stays booted, and its command shuts it down as typed.
    job.stop(*run);
    static const std::regex shutDown("to shut it down: (.*)\n");
    std::smatch typed;
    const std::string last = run->output();
    ASSERT_TRUE(std::regex_search(last, typed, shutDown)) << last;
    LiveRun down("/bin/bash", {"-c", typed[1].str()});
    EXPECT_EQ(down.finish(120), 0) << down.output();
    EXPECT_TRUE(Text::startsWith(down.output(), "shut down iPhone 16")) << down.output();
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
    // The next step names the title the copy has now.
    EXPECT_TRUE(Text::contains(run->output(), "next: edit " + view + " (the title \"My list\", say) and save;")) << run->output();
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
    const auto before = screenshot(job.home.home() + "/before.png");
    const std::string treeBefore = job.ctl({"ui"})["tree"].get<std::string>();
    Files::writeAtomically(view, retitled);
    ASSERT_TRUE(run->waitFor(hot, 300)) << run->output();
    auto ui = job.ctl({"ui"});
    EXPECT_TRUE(Text::contains(ui.dump(), "My list"));
    EXPECT_TRUE(Text::contains(ui.dump(), "oat"));

    // The screenshot shows it too: the title's pixels changed, and their ink is the new text as the
    // device's fonts draw it (size and weight fitted to the old title), not the old one.
    const auto was = frameOf(treeBefore, "To-dos"), is = frameOf(ui["tree"].get<std::string>(), "My list");
    ASSERT_TRUE(was && is) << treeBefore << ui.dump();
    ASSERT_EQ(cairo_surface_status(before.get()), CAIRO_STATUS_SUCCESS);
    const double scale = cairo_image_surface_get_width(before.get()) / screenPoints;
    const double left = std::min((*was)[0], (*is)[0]), top = std::min((*was)[1], (*is)[1]);
    const double right = std::max((*was)[0] + (*was)[2], (*is)[0] + (*is)[2]);
    const double bottom = std::max((*was)[1] + (*was)[3], (*is)[1] + (*is)[3]);
    auto ink = [&](cairo_surface_t* s) {
        return inkOf(s, int(left * scale), int(top * scale), int((right - left) * scale) + 1, int((bottom - top) * scale) + 1);
    };
    const Ink old = ink(before.get());
    ASSERT_GT(old.height, 0);
    Ink now;
    EXPECT_TRUE(eventually(
        [&] {
            auto after = screenshot(job.home.home() + "/after.png");
            now = cairo_surface_status(after.get()) == CAIRO_STATUS_SUCCESS ? ink(after.get()) : Ink{};
            return now.height > 0 && overlap(old, now) < 0.9;
        },
        waitSeconds(60)));
    job.env.set("FONTCONFIG_FILE", sourceDir() + "/standin/uikit/fonts.conf");
    const auto [size, weight] = fittedFont("To-dos", old, scale);
    EXPECT_GT(overlap(rendered("To-dos", size, weight, scale), old), 0.7) << size << " " << weight;
    const double asNew = overlap(rendered("My list", size, weight, scale), now),
                 asOld = overlap(rendered("To-dos", size, weight, scale), now);
    EXPECT_GT(asNew, 0.7) << size << " " << weight;
    EXPECT_GT(asNew, asOld + 0.3) << asNew << " " << asOld;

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

    // Saved while nothing runs: the next start builds it in before the launch, so the first screen
    // shows it and never the old build.
    Files::writeAtomically(view, Text::replacingAll(retitled, "\"My list\"", "\"Relaunched list\""));
    auto again = job.start();
    ASSERT_TRUE(again->waitFor("see the app: ", startLimit)) << again->output();
    EXPECT_TRUE(Text::contains(again->output(), "1 file(s) were saved after the build; building them in first"))
        << again->output();
    const std::string first = job.ctl({"ui"}).dump();
    EXPECT_TRUE(Text::contains(first, "Relaunched list")) << first;
    EXPECT_FALSE(Text::contains(first, "My list")) << first;
    job.stop(*again);
}

// A new stored property in a view on screen is shown through the view's fresh copy at once: for a
// row view built by the list's body, and for the app's root view, whose old body hands over to its
// copy (which builds the row that gained the property, so the row still shows it).
TEST(MainJob, ANewStoredPropertyKeepsTheAppRunning) {
    MainJob job;
    auto run = job.start();
    ASSERT_TRUE(run->waitFor("see the app: ", startLimit)) << run->output();
    auto edit = [&](const std::string& path, const std::vector<std::pair<std::string, std::string>>& changes) {
        std::string text = *Files::read(path);
        for (const auto& [from, to] : changes) {
            ASSERT_TRUE(Text::contains(text, from)) << from;
            text = Text::replacingAll(text, from, to);
        }
        Files::writeAtomically(path, text);
    };
    auto shows = [&](const std::string& label) {
        return eventually([&] { return Text::contains(job.ctl({"ui"}).dump(), label); }, waitSeconds(60));
    };
    edit(job.sample + "/SampleTodos/TodoRow.swift",
         {{"    let onToggle: () -> Void\n", "    let onToggle: () -> Void\n    var mark = \"Soon: \"\n"},
          {"Text(item.title)", "Text(mark + item.title)"}});
    ASSERT_TRUE(run->waitFor("\u26A1\uFE0E hot reloaded TodoRow.swift in ", 300)) << run->output();
    EXPECT_TRUE(shows("Soon: Buy oat milk")) << job.ctl({"ui"}).dump() << run->output();

    const size_t before = run->output().size();
    edit(job.sample + "/SampleTodos/ContentView.swift",
         {{"    @State private var hideDone = false\n", "    @State private var hideDone = false\n    @State private var taps = 0\n"},
          {"\"To-dos\"", "\"Chores\""}});
    ASSERT_TRUE(run->waitFor("\u26A1\uFE0E hot reloaded ContentView.swift in ", 300)) << run->output();
    EXPECT_TRUE(shows("Chores")) << job.ctl({"ui"}).dump() << run->output();
    EXPECT_TRUE(shows("Soon: Buy oat milk")) << job.ctl({"ui"}).dump();
    EXPECT_FALSE(Text::contains(run->output().substr(before), "app crashed")) << run->output();
    job.stop(*run);
}

// Members added live to the root view, then a stored property in the row view it builds: the row's
// copy goes live beside the added members and the app keeps running; a relaunch replays both edits.
// A row edit that stops the app while it draws is reported as such, named, left out of the
// relaunched app (which keeps the other edits) and offered to a rebuild; the next good save of the
// row goes live again.
TEST(MainJob, ARowLayoutChangeAfterAddedMembersAndAnEditThatCrashes) {
    MainJob job;
    auto run = job.start();
    ASSERT_TRUE(run->waitFor("see the app: ", startLimit)) << run->output();
    auto edit = [&](const std::string& path, const std::vector<std::pair<std::string, std::string>>& changes) {
        std::string text = *Files::read(path);
        for (const auto& [from, to] : changes) {
            ASSERT_TRUE(Text::contains(text, from)) << from;
            text = Text::replacingAll(text, from, to);
        }
        Files::writeAtomically(path, text);
    };
    auto shows = [&](const std::vector<std::string>& labels) {
        return eventually(
            [&] {
                const std::string ui = job.ctl({"ui"}).dump();
                return std::all_of(labels.begin(), labels.end(), [&](const std::string& l) { return Text::contains(ui, l); });
            },
            waitSeconds(60));
    };
    const std::string view = job.sample + "/SampleTodos/ContentView.swift";
    const std::string row = job.sample + "/SampleTodos/TodoRow.swift";
    edit(view, {{"                    Toggle(\"Hide finished\", isOn: $hideDone)\n",
                 "                    Toggle(\"Hide finished\", isOn: $hideDone)\n"
                 "                    Button(\"Clear \\(doneCount()) done\", action: clearDone)\n"},
                {"    private func toggle(",
                 "    private func doneCount() -> Int {\n        items.filter { $0.isDone }.count\n    }\n\n"
                 "    private func clearDone() {\n        items.removeAll { $0.isDone }\n    }\n\n    private func toggle("}});
    ASSERT_TRUE(run->waitFor("\u26A1\uFE0E hot reloaded ContentView.swift in ", 300)) << run->output();
    EXPECT_TRUE(shows({"Clear 1 done"})) << job.ctl({"ui"}).dump() << run->output();

    edit(row, {{"    let onToggle: () -> Void\n", "    let onToggle: () -> Void\n    var mark = \"Soon: \"\n"},
               {"Text(item.title)", "Text(mark + item.title)"}});
    ASSERT_TRUE(run->waitFor("\u26A1\uFE0E hot reloaded TodoRow.swift in ", 300)) << run->output();
    EXPECT_TRUE(shows({"Soon: Buy oat milk", "Clear 1 done"})) << job.ctl({"ui"}).dump() << run->output();
    EXPECT_EQ(job.ctl({"status"})["state"], "ready");

    // A relaunch replays both edits into the new process.
    size_t before = run->output().size();
    job.ctl({"relaunch"});
    ASSERT_TRUE(run->waitUntil(
        [&](const std::string& out) { return Text::contains(out.substr(before), "\u26A1\uFE0E hot reloaded ContentView.swift, TodoRow.swift in "); },
        300))
        << run->output().substr(before);
    EXPECT_TRUE(shows({"Soon: Buy oat milk", "Clear 1 done"})) << job.ctl({"ui"}).dump() << run->output();
    for (const char* fault : {"trying whole-file injection", "app exited", "app crashed", "\u2716"})
        EXPECT_FALSE(Text::contains(run->output(), fault)) << fault << "\n" << run->output();

    // The row now traps while it draws: the app quits inside the reload, and that edit stays out.
    before = run->output().size();
    edit(row, {{"Text(mark + item.title)", "Text(mark + item.title + String([Character]()[item.title.count]))"}});
    ASSERT_TRUE(run->waitFor("not reloading TodoRow.swift into the fresh process", 300)) << run->output().substr(before);
    const std::string crashed = run->output().substr(before);
    // The console shows the crashed thread's frames, plainly: no colours, registers or image list.
    EXPECT_TRUE(Text::contains(crashed, "crashed:")) << crashed;
    for (const char* noise : {"\x1b[", "Registers", "Images ("}) EXPECT_FALSE(Text::contains(crashed, noise)) << noise;
    EXPECT_FALSE(Text::contains(crashed, "\u26A1\uFE0E hot reloaded TodoRow.swift")) << crashed;
    EXPECT_TRUE(Text::contains(crashed, "\u26A0\uFE0E the app quit while taking the edit of TodoRow.swift; that edit stays out "
                                        "of the app until pevra ctl rebuild or a new save of it"))
        << crashed;
    EXPECT_TRUE(Text::contains(crashed, "\u23F8 changes waiting for a rebuild: TodoRow.swift: its edit stopped the app")) << crashed;
    EXPECT_TRUE(shows({"Buy oat milk", "Clear 1 done"})) << job.ctl({"ui"}).dump() << run->output();
    EXPECT_FALSE(Text::contains(job.ctl({"ui"}).dump(), "Soon: ")) << job.ctl({"ui"}).dump();
    auto history = job.ctl({"status"});
    EXPECT_EQ(history["state"], "ready") << history.dump();

    // Fixed, the row goes live again in the relaunched app.
    before = run->output().size();
    edit(row, {{"Text(mark + item.title + String([Character]()[item.title.count]))", "Text(mark + item.title)"}});
    ASSERT_TRUE(run->waitUntil(
        [&](const std::string& out) { return Text::contains(out.substr(before), "\u26A1\uFE0E hot reloaded TodoRow.swift in "); }, 300))
        << run->output().substr(before);
    EXPECT_TRUE(shows({"Soon: Buy oat milk", "Clear 1 done"})) << job.ctl({"ui"}).dump() << run->output();
    job.stop(*run);
}

// Where a display answers, `make run` opens the Simulator window on the running device, and a click
// on a row's checkbox in the window toggles it in the app.
TEST(MainJob, TheSimulatorWindowShowsTheDeviceAndTakesClicks) {
    if (!Files::exists("/usr/bin/Xvfb") || !Files::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/deps.d/app.txt)";
    MainJob job;
    LiveDisplay xvfb("1024x1024x24");
    ASSERT_FALSE(xvfb.name.empty()) << "no Xvfb came up";
    const std::string display = xvfb.name;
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
        waitSeconds(180)))  // Qt's first window on a loaded machine with software drawing
        << run->output() << "\nwindow processes:\n" << Text::joined(processesMentioning("Simulator.app"), "\n")
        << "\nwindow log:\n" << Files::read(job.home.home() + "/Library/Logs/Pevra-standin/simulator-window.log").value_or("");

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
