// The real `Pevra` on an X server of its own, in a private home, with a git copy of the sample app
// and one worktree task made by the app's own store: typing a message and Return starts the task
// with the real compiler, the stand-in agent edits the app and waits for the reload, and the
// window (read through --probe-dir) shows the conversation while the phone's picture changes.
#include "LiveRun.h"
#include "control/Instances.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Text.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace pevra;
using namespace pevra::testkit;

namespace {

/// Xvfb on a display number of its own.
struct Display {
    std::unique_ptr<LiveRun> server;
    std::string name;
    // Makes up to five attempts and leaves `name` empty if none succeeds, which the test checks
    // before it goes on. On success `name` has the form DISPLAY takes, such as ":4712".
    Display() {
        for (int attempt = 0; attempt < 5 && name.empty(); ++attempt) {
            // A number from 4600 to 5499, far above the low ones that desktop sessions use. A lock
            // file in /tmp means that the number is taken, and the attempt is spent without
            // starting a server.
            const int number = 4600 + int(std::random_device{}() % 900);
            if (Files::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
            auto run = std::make_unique<LiveRun>(
                "/usr/bin/Xvfb", std::vector<std::string>{":" + std::to_string(number), "-screen", "0",
                                                          "1600x1000x24", "-nolisten", "tcp"});
            // The socket's appearance is the sign that clients can connect. Until then the process
            // is held only by `run`, so a server that does not come up is dropped at the end of
            // this attempt.
            if (eventually([&] { return Files::exists("/tmp/.X11-unix/X" + std::to_string(number)); }, waitSeconds(20))) {
                server = std::move(run);
                name = ":" + std::to_string(number);
            }
        }
    }
};

// Runs a program to its end and gives its exit status, or -1 when finish() yields none, so a
// caller that expects 0 fails in that case too. The output is handed over whatever the status, for
// use in failure messages.
int run(const std::string& program, const std::vector<std::string>& args,
        const std::optional<std::string>& folder = std::nullopt, std::string* output = nullptr) {
    LiveRun r(program, args, folder);
    const int status = r.finish(waitSeconds(120)).value_or(-1);
    if (output) *output = r.output();
    return status;
}

/// The window as the probe wrote it: its picture and its texts.
struct Probe {
    QImage image;
    QJsonArray texts;
    bool has(const QString& text) const {
        for (const auto& t : texts)
            if (t.toObject()["text"].toString().contains(text)) return true;
        return false;
    }
    // The first item of that name decides; nullopt means that no item has it, which the test uses
    // to tell whether the placeholder is on show.
    std::optional<QRectF> rectOf(const QString& objectName) const {
        for (const auto& t : texts)
            if (t.toObject()["objectName"].toString() == objectName) {
                auto r = t.toObject()["rect"].toArray();
                return QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble());
            }
        return std::nullopt;
    }
    // An item that is missing and one whose text is empty both give an empty string.
    QString textOf(const QString& objectName) const {
        for (const auto& t : texts)
            if (t.toObject()["objectName"].toString() == objectName) return t.toObject()["text"].toString();
        return {};
    }
    std::string dump() const { return QJsonDocument(texts).toJson().toStdString(); }
};

// Asks the running app for probes through a shared folder: each take() writes `request` and waits
// for the next numbered JSON file. The count starts at 1 and must keep step with the app's own
// numbering, so use one Prober for one app run, on a fresh folder.
class Prober {
public:
    explicit Prober(std::string dir) : dir_(std::move(dir)) { Files::createDirectories(dir_); }
    std::optional<Probe> take() {
        const std::string json = dir_ + "/" + std::to_string(++n_) + ".json";
        Files::writeAtomically(dir_ + "/request", "");
        // Only the JSON is waited for; the picture of the same number is read straight afterwards,
        // so it has to be in place by then.
        if (!eventually([&] { return Files::exists(json); }, waitSeconds(30))) return std::nullopt;
        Probe p;
        p.image = QImage(QString::fromStdString(dir_ + "/" + std::to_string(n_) + ".png"));
        auto bytes = Files::read(json);
        p.texts = QJsonDocument::fromJson(QByteArray::fromStdString(bytes.value_or(""))).array();
        return p;
    }
    /// Probes until `condition` holds (bounded); the last probe.
    std::optional<Probe> until(const std::function<bool(const Probe&)>& condition, double limit) {
        // The last probe comes back even when the time ran out before the condition held, so
        // callers must test the condition again. It is nullopt when the last take() got no answer.
        std::optional<Probe> last;
        eventually([&] {
            last = take();
            return last && condition(*last);
        }, limit);
        return last;
    }

private:
    std::string dir_;
    int n_ = 0;
};

/// How many sampled pixels differ between two pictures inside `area`.
int changedPixels(const QImage& a, const QImage& b, QRect area) {
    // Looks at every third pixel of every third row, about one in nine, so a count of 50 stands
    // for some 450 real pixels. Clipping to both pictures keeps pixel() in range, and an area
    // outside either of them counts 0.
    int changed = 0;
    area = area.intersected(a.rect()).intersected(b.rect());
    for (int y = area.top(); y < area.bottom(); y += 3)
        for (int x = area.left(); x < area.right(); x += 3)
            if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
    return changed;
}

}  // namespace

TEST(TaskScreenApp, TypingAMessageStartsTheTaskAndTheAgentChangesTheApp) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // Declared before the app's process, so it is destroyed after it and the app does not lose its
    // X server first.
    Display display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("SampleTodos");
    std::filesystem::copy(sourceDir() + "/Examples/SampleTodos", p.folder, std::filesystem::copy_options::recursive);
    // The identity goes with each command, so the commit does not depend on the machine's git
    // settings. Git takes -c only before the subcommand, hence the insertion at the front.
    const std::vector<std::string> who = {"-c", "user.name=Person", "-c", "user.email=person@example.com"};
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), who.begin(), who.end());
        std::string out;
        EXPECT_EQ(run("/usr/bin/git", args, p.folder, &out), 0) << out;
    };
    git({"init", "-q", "-b", "main"});
    // Has to follow init, which creates .git, and come before `add -A`, which would otherwise
    // commit a .pevra.json in the folder.
    Files::writeAtomically(p.folder + "/.git/info/exclude", ".pevra.json\n");
    git({"add", "-A"});
    git({"commit", "-qm", "sample"});

    // The agent's turn: a word, an edit of the task's copy, a wait for the reload, "Done.".
    const std::string scenario = p.home.home() + "/scenario.json";
    // The steps are in playing order: "Done." comes after the wait for the reload, so the test can
    // take it as the sign that the new picture is due. "My To-dos" is the mark searched for in the
    // files later.
    Files::writeAtomically(scenario, JSONValue{{"turns", {{{"steps", {
        {{"text", "Making the title bigger."}},
        {{"tool", {{"id", "t1"}, {"name", "Edit"}, {"input", {{"file_path", "SampleTodos/ContentView.swift"},
            {"old_string", ".navigationTitle(\"To-dos\")"}, {"new_string", ".navigationTitle(\"My To-dos\")"}}}}}},
        {{"mcp", {{"server", "pevra"}, {"tool", "pevra_wait_for_reload"}, {"arguments", JSONValue::object()}}}},
        {{"text", "Done."}},
        {{"result", {{"total_cost_usd", 0.1}}}}}}}}}}.dump());
    Files::writeAtomically(p.home.home() + "/.claude.json", R"({"oauthAccount":{"emailAddress":"dev@example.com"}})");
    Files::createDirectories(p.home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), (p.home.home() + "/.local/bin/claude").c_str()), 0);

    // Set before the app is launched, because a process gets its environment when it starts.
    // xdotool finds the same X server through DISPLAY, and the software backend lets Qt Quick draw
    // without a GPU.
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    env.set("PEVRA_STANDIN_SCENARIO", scenario);
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    const std::string probes = p.home.home() + "/probes";
    // Made before the app starts, since its constructor creates the folder passed as --probe-dir.
    Prober probe(probes);
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", probes});
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();

    // One worktree task, made by the app's store; it is selected and shown.
    auto made = p.ctl({"newtask", "folder=" + p.folder});
    ASSERT_EQ(made["ok"], true) << made.dump() << app->output();
    auto shown = probe.until([](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, waitSeconds(60));
    ASSERT_TRUE(shown && shown->rectOf("placeholder")) << (shown ? shown->dump() : "") << app->output();
    // The picture from before any typing, kept for the comparison after the agent's edit.
    const QImage before = shown->image;

    std::string window;
    ASSERT_EQ(run("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "Pevra"}, std::nullopt, &window), 0) << window;
    // xdotool prints one window id per line; the first is used for all later input.
    window = std::string(Text::trim(Text::split(window, '\n').front()));
    auto xdo = [&](std::vector<std::string> args) {
        std::string out;
        EXPECT_EQ(run("/usr/bin/xdotool", args, std::nullopt, &out), 0) << out;
    };
    auto clickAt = [&](QPointF at) {
        // With --window the position counts from the window's own corner, so the probe's
        // rectangles are used without adding the window's place on the screen.
        xdo({"mousemove", "--window", window, std::to_string(int(at.x())), std::to_string(int(at.y())), "click", "1"});
    };
    clickAt(shown->rectOf("placeholder")->center());
    xdo({"type", "--window", window, "--delay", "20", "Make the title bigger"});
    xdo({"key", "--window", window, "Return"});

    // The task starts (the real compiler builds it), the message reaches the agent, and its reply
    // arrives with the tool steps.
    auto done = probe.until([](const Probe& pr) { return pr.has("Done."); }, waitSeconds(600));
    ASSERT_TRUE(done && done->has("Done.")) << (done ? done->dump() : "") << app->output();
    EXPECT_TRUE(done->has("Make the title bigger"));
    EXPECT_TRUE(done->has("steps"));
    bool edited = false;
    // The search covers the whole private home, so the test does not depend on where the worktree
    // is put. Folders that may not be read are skipped instead of throwing.
    for (const auto& e : std::filesystem::recursive_directory_iterator(p.home.home(),
             std::filesystem::directory_options::skip_permission_denied)) {
        if (e.path().filename() != "ContentView.swift") continue;
        if (Text::contains(Files::read(e.path().string()).value_or(""), "My To-dos")) edited = true;
    }
    EXPECT_TRUE(edited) << "no copy of ContentView.swift was edited";
    // Checked apart from the search above, which stops at no particular copy: the project's own
    // file must still have the old title.
    EXPECT_FALSE(Text::contains(Files::read(p.folder + "/SampleTodos/ContentView.swift").value_or(""), "My To-dos"))
        << "the edit belongs to the task's worktree";
    const int w = before.width();
    // The strip runs from 470 to 10 pixels short of the right edge and leaves out 60 at the top
    // and bottom: in a window 1400 wide, x goes from 930 to 1389. New messages left of it do not
    // count as a change.
    EXPECT_GT(changedPixels(before, done->image, QRect(w - 470, 60, 460, before.height() - 120)), 50)
        << "the phone's picture did not change";

    // Up in the empty box brings the message back; Ctrl+J after a click elsewhere refocuses it.
    clickAt(done->rectOf("placeholder").value_or(shown->rectOf("placeholder").value()).center());
    xdo({"key", "--window", window, "Up"});
    auto recalled = probe.until([](const Probe& pr) { return pr.textOf("messageBox") == "Make the title bigger"; },
                                waitSeconds(20));
    ASSERT_TRUE(recalled) << app->output();
    EXPECT_EQ(recalled->textOf("messageBox"), "Make the title bigger") << recalled->dump();
    if (auto title = recalled->rectOf("taskTitle")) clickAt(title->center());
    xdo({"key", "--window", window, "ctrl+j"});
    // Typed with no click in the box, so the mark can only end up there if the keyboard focus is
    // in it.
    xdo({"type", "--window", window, "!"});
    auto refocused = probe.until([](const Probe& pr) { return pr.textOf("messageBox").endsWith("!"); }, waitSeconds(20));
    ASSERT_TRUE(refocused);
    EXPECT_TRUE(refocused->textOf("messageBox").endsWith("!")) << refocused->dump();

    // The app has to answer SIGTERM by closing in an orderly way, with status 0; the signal's
    // default action would just end the process.
    app->signal(SIGTERM);
    EXPECT_EQ(app->finish(waitSeconds(120)), 0) << app->output();
}
