// The real `Pevra` on an X server of its own with the stand-in agent, simulator and compiler: the
// agent's edit reads "Edited ContentView.swift" with its reload chip in the window, read through
// --probe-dir.
#include "LiveRun.h"
#include "control/Instances.h"
#include "platform/Defaults.h"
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

// Starts an X server and owns it for as long as the object lives. It makes up to five attempts,
// and name stays empty if none succeeds, so callers must check it first.
struct Display {
    std::unique_ptr<LiveRun> server;
    std::string name;
    Display() {
        for (int attempt = 0; attempt < 5 && name.empty(); ++attempt) {
            // The remainder is 0 to 899, which gives display numbers 5500 to 6399; picking at
            // random makes runs side by side unlikely to meet.
            const int number = 5500 + int(std::random_device{}() % 900);
            // A lock file means the number is taken; skipping it still uses up one attempt.
            if (Files::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
            auto run = std::make_unique<LiveRun>(
                "/usr/bin/Xvfb", std::vector<std::string>{":" + std::to_string(number), "-screen", "0",
                                                          "1600x1000x24", "-nolisten", "tcp"});
            // The socket is the sign that clients can connect. Only then is the process kept;
            // otherwise run is destroyed at the end of the round and another number is tried.
            if (eventually([&] { return Files::exists("/tmp/.X11-unix/X" + std::to_string(number)); }, waitSeconds(20))) {
                server = std::move(run);
                name = ":" + std::to_string(number);
            }
        }
    }
};

// Runs a program to its end. If it doesn't finish in time the result is -1, which no exit status
// equals, and the output is filled in on failure too, so callers can print it.
int run(const std::string& program, const std::vector<std::string>& args,
        const std::optional<std::string>& folder = std::nullopt, std::string* output = nullptr) {
    LiveRun r(program, args, folder);
    const int status = r.finish(waitSeconds(120)).value_or(-1);
    if (output) *output = r.output();
    return status;
}

// One snapshot of the window: an array of objects with text, objectName and rect. Lookups by name
// return the first match.
struct Probe {
    QJsonArray texts;
    bool has(const QString& text) const {
        for (const auto& t : texts)
            if (t.toObject()["text"].toString().contains(text)) return true;
        return false;
    }
    // The rect is stored as x, y, width, height: [10, 20, 100, 40] has its center at (60, 40),
    // which is where a click would go.
    std::optional<QRectF> rectOf(const QString& objectName) const {
        for (const auto& t : texts)
            if (t.toObject()["objectName"].toString() == objectName) {
                auto r = t.toObject()["rect"].toArray();
                return QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble());
            }
        return std::nullopt;
    }
    // Gives an empty string both for an absent item and for one without text; use rectOf to tell
    // whether an item is there.
    QString textOf(const QString& objectName) const {
        for (const auto& t : texts)
            if (t.toObject()["objectName"].toString() == objectName) return t.toObject()["text"].toString();
        return {};
    }
    std::string dump() const { return QJsonDocument(texts).toJson().toStdString(); }
};

// Talks to the app through files: each request written to the folder is answered by the next
// numbered JSON file. The count must keep step with the app's, so use one Prober for each app run
// and folder.
class Prober {
public:
    explicit Prober(std::string dir) : dir_(std::move(dir)) { Files::createDirectories(dir_); }
    // The number goes up before the request, so the first answer is 1.json. On a timeout it has
    // already moved on, and the next call waits for the following file. An answer that can't be
    // parsed becomes a snapshot without texts.
    std::optional<Probe> take() {
        const std::string json = dir_ + "/" + std::to_string(++n_) + ".json";
        Files::writeAtomically(dir_ + "/request", "");
        if (!eventually([&] { return Files::exists(json); }, waitSeconds(30))) return std::nullopt;
        Probe p;
        p.texts = QJsonDocument::fromJson(QByteArray::fromStdString(Files::read(json).value_or(""))).array();
        return p;
    }
    // Takes snapshots until one meets the condition. When time runs out it still returns the last
    // one, for the failure message, so a returned value doesn't mean success and callers test the
    // condition again.
    std::optional<Probe> until(const std::function<bool(const Probe&)>& condition, double limit) {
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

JSONValue editStep(const std::string& id, const std::string& from, const std::string& to) {
    return {{"tool", {{"id", id}, {"name", "Edit"},
                      {"input", {{"file_path", "SampleTodos/ContentView.swift"}, {"old_string", from}, {"new_string", to}}}}}};
}

JSONValue waitStep() {
    return {{"mcp", {{"server", "pevra"}, {"tool", "pevra_wait_for_reload"}, {"arguments", JSONValue::object()}}}};
}

}  // namespace

TEST(StatusApp, TheAgentsEditReadsAsOneStepWithItsReloadChip) {
    if (!QFileInfo::exists("/usr/bin/Xvfb") || !QFileInfo::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // Declared before the app, and so destroyed after it: the app never outlives its X server,
    // even when an ASSERT ends the test early.
    Display display;
    ASSERT_FALSE(display.name.empty()) << "no X server";
    LiveProject p("SampleTodos");
    std::filesystem::copy(sourceDir() + "/Examples/SampleTodos", p.folder, std::filesystem::copy_options::recursive);
    // Passed on each call so that the commit doesn't depend on a git identity set up on the
    // machine. Git accepts -c only ahead of the subcommand, hence the insertion at the front.
    const std::vector<std::string> who = {"-c", "user.name=Person", "-c", "user.email=person@example.com"};
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), who.begin(), who.end());
        std::string out;
        EXPECT_EQ(run("/usr/bin/git", args, p.folder, &out), 0) << out;
    };
    git({"init", "-q", "-b", "main"});
    // Needs the .git folder from init and must precede add -A, so that .pevra.json is neither
    // committed nor listed as a new file.
    Files::writeAtomically(p.folder + "/.git/info/exclude", ".pevra.json\n");
    git({"add", "-A"});
    git({"commit", "-qm", "sample"});

    // The turn: an edit (its first wait may find the first build still running, so it waits again).
    const std::string title = ".navigationTitle(\"To-dos\")", mine = ".navigationTitle(\"My To-dos\")";
    const std::string scenario = p.home.home() + "/scenario.json";
    Files::writeAtomically(scenario, JSONValue{{"turns", {
        {{"steps", {editStep("t1", title, mine), waitStep(), waitStep(), {{"text", "Done."}}, {{"result", {{"total_cost_usd", 0.1}}}}}}}}}}.dump());
    Files::writeAtomically(p.home.home() + "/.claude.json", R"({"oauthAccount":{"emailAddress":"dev@example.com"}})");
    Files::createDirectories(p.home.home() + "/.local/bin");
    ASSERT_EQ(::symlink((binaryDir() + "/standin/agents/claude").c_str(), (p.home.home() + "/.local/bin/claude").c_str()), 0);

    // Set before the launch, since a process gets its environment when it starts. The xdotool
    // calls further down need the same DISPLAY.
    ScopedEnv env;
    env.set("DISPLAY", display.name);
    env.set("QT_QPA_PLATFORM", "xcb");
    env.set("QT_QUICK_BACKEND", "software");
    env.set("PEVRA_STANDIN_SCENARIO", scenario);
    Files::createDirectories(p.home.home() + "/tmp");
    env.set("TMPDIR", p.home.home() + "/tmp");
    // Past the first run: its sheet would take the clicks meant for the conversation.
    Defaults::standard().set("onboardingDone", true);
    const std::string probes = p.home.home() + "/probes";
    Prober probe(probes);
    auto app = std::make_unique<LiveRun>(PEVRA_APP_BINARY, std::vector<std::string>{"--probe-dir", probes});
    // The control file is the sign that the app has come up far enough for the ctl command below.
    ASSERT_TRUE(eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, waitSeconds(60)))
        << app->output();
    auto made = p.ctl({"newtask", "folder=" + p.folder});
    ASSERT_EQ(made["ok"], true) << made.dump() << app->output();
    auto shown = probe.until([](const Probe& pr) { return pr.rectOf("placeholder").has_value(); }, waitSeconds(60));
    ASSERT_TRUE(shown && shown->rectOf("placeholder")) << (shown ? shown->dump() : "") << app->output();

    std::string window;
    // --sync waits for a matching window to exist. The search prints one id per line and may match
    // several, so the first is used.
    ASSERT_EQ(run("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "Pevra"}, std::nullopt, &window), 0) << window;
    window = std::string(Text::trim(Text::split(window, '\n').front()));
    auto xdo = [&](std::vector<std::string> args) {
        std::string out;
        EXPECT_EQ(run("/usr/bin/xdotool", args, std::nullopt, &out), 0) << out;
    };
    auto clickAt = [&](QPointF at) {
        xdo({"mousemove", "--window", window, std::to_string(int(at.x())), std::to_string(int(at.y())), "click", "1"});
    };
    // The click gives the message field the keyboard before the typing starts. If the snapshot
    // lacks the placeholder, its place in the first one is used, which was checked above.
    auto say = [&](const Probe& from, const std::string& text) {
        clickAt(from.rectOf("placeholder").value_or(shown->rectOf("placeholder").value()).center());
        xdo({"type", "--window", window, "--delay", "20", text});
        xdo({"key", "--window", window, "Return"});
    };

    // The edit: the header reads it with its reload chip.
    say(*shown, "Make the title bigger");
    // Waits for the chip as well as the closing text, as the two needn't appear together.
    auto done = probe.until([](const Probe& pr) { return pr.has("Done.") && !pr.textOf("stepsChip").isEmpty(); },
                            waitSeconds(600));
    ASSERT_TRUE(done && done->has("Done.")) << (done ? done->dump() : "") << app->output();
    EXPECT_EQ(done->textOf("stepsLine"), "Edited ContentView.swift") << done->dump();
    const QString chip = done->textOf("stepsChip");
    // Which text shows depends on how far the build was when the edit landed, so three outcomes
    // are accepted. An empty chip matches none of them, which also catches a wait that ran out.
    EXPECT_TRUE(chip.startsWith("hot") || chip == "waiting for the build" || chip == "no change") << chip.toStdString();

    app->signal(SIGTERM);
    // Its exit status is the app's shutdown's, checked by the task screen's own live test.
    app->finish(waitSeconds(120));
}
