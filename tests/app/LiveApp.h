#pragma once
// A person's machine for the real `Pevra`: a fresh home (with the stand-in Xcode, and claude where
// a person installs it, when the test wants it), an X server of its own, the app started there with
// a probe folder, the person's hands on its window, and its own pictures of the window.
#include "LiveWindow.h"
#include "tasks/TaskRecord.h"
#include "control/Instances.h"
#include "platform/Defaults.h"
#include "support/Json.h"
#include "TestKit.h"

#include <QFileInfo>

#include <xcb/xcb.h>

#include <filesystem>
#include <unistd.h>

namespace pevra::apptest {

/// The stand-in claude on the person's machine.
enum class Agent { none, signedOut, signedIn };

/// What the home holds before the app first starts.
struct LiveSetup {
    /// The project's folder, relative to the home; nothing is put there.
    std::string project = "Developer/SampleTodos";
    /// The stand-in claude in ~/.local/bin, with or without an account.
    Agent agent = Agent::none;
    /// The stand-in claude's script (an empty one: every turn answers "You said: …").
    JSONValue scenario = JSONValue::object();
    /// The person's own git identity in ~/.gitconfig, which their merges carry.
    bool gitIdentity = false;
    /// The X server's screen.
    std::string screen = "1600x1000x24";
};

/// How the app is started.
struct Launch {
    /// With --probe-dir (a folder of its own each start, whose pictures count from 1 again).
    bool probes = true;
    /// With --watchdog: the GUI thread's stalls in "diag".
    bool watchdog = false;
};

/// How long the app may take to come up and answer on a loaded machine.
inline double upLimit() { return testkit::waitSeconds(60); }

/// The stand-in claude's step that edits the sample's ContentView.swift from `from` to `to`.
inline JSONValue agentEdit(const std::string& id, const std::string& from, const std::string& to) {
    return {{"tool",
             {{"id", id},
              {"name", "Edit"},
              {"input", {{"file_path", "SampleTodos/ContentView.swift"}, {"old_string", from}, {"new_string", to}}}}}};
}

/// The sample app copied to `folder` (its parents made).
inline void copySample(const std::string& folder) {
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    std::filesystem::copy(testkit::sourceDir() + "/Examples/SampleTodos", folder, std::filesystem::copy_options::recursive);
}

/// Makes `folder` a git repository on main with everything in it committed, as a person's project
/// usually is; `excluded` (when given) goes to .git/info/exclude first.
inline void commitAll(const std::string& folder, const std::string& excluded) {
    const std::vector<std::string> who = {"-c", "user.name=Person", "-c", "user.email=person@example.com"};
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), who.begin(), who.end());
        std::string out;
        EXPECT_EQ(runProgram("/usr/bin/git", args, folder, &out), 0) << Text::joined(args, " ") << ": " << out;
    };
    git({"init", "-q", "-b", "main"});
    if (!excluded.empty()) Files::writeAtomically(folder + "/.git/info/exclude", excluded);
    git({"add", "-A"});
    git({"commit", "-qm", "sample"});
}

/// The sample app copied to `folder` as a git repository with everything committed.
inline void sampleRepository(const std::string& folder, const std::string& excluded = ".pevra.json\n") {
    copySample(folder);
    commitAll(folder, excluded);
}

struct LiveApp {
    LiveDisplay display;
    testkit::LiveProject project;  // the project's folder in the home; HOME and the tool root set
    std::string home = project.home.home();
    testkit::ScopedEnv env;
    Prober probe{home + "/probes"};
    XInput input{display.name};
    std::unique_ptr<AppRun> app;

    explicit LiveApp(const LiveSetup& setup = {}) : display(setup.screen), project(setup.project) {
        if (setup.agent != Agent::none) {
            Files::createDirectories(home + "/.local/bin");
            EXPECT_EQ(::symlink((testkit::binaryDir() + "/standin/agents/claude").c_str(), (home + "/.local/bin/claude").c_str()), 0);
            Files::writeAtomically(home + "/.claude.json", setup.agent == Agent::signedIn
                                                               ? R"({"oauthAccount":{"emailAddress":"dev@example.com"}})"
                                                               : "{}");
        }
        play(setup.scenario);
        if (setup.gitIdentity)
            Files::writeAtomically(home + "/.gitconfig", "[user]\n\tname = Dev Person\n\temail = dev@example.com\n");
        env.set("DISPLAY", display.name);
        env.set("QT_QPA_PLATFORM", "xcb");
        env.set("QT_QUICK_BACKEND", "software");
        env.set("PEVRA_STANDIN_SCENARIO", home + "/scenario.json");
        // Links and documents leave through xdg-open: the stand-in records them in the home, where
        // a test sees what a click opened.
        Files::createDirectories(home + "/bin");
        EXPECT_EQ(::symlink((testkit::binaryDir() + "/standin/root/usr/bin/xdg-open").c_str(), (home + "/bin/xdg-open").c_str()), 0);
        env.set("PATH", home + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
        // A scratch folder of its own, so this app is not the single instance another test runs.
        Files::createDirectories(home + "/tmp");
        env.set("TMPDIR", home + "/tmp");
    }
    /// The stand-in claude's script for the agents started from now on.
    void play(const JSONValue& scenario) const { Files::writeAtomically(home + "/scenario.json", scenario.dump()); }
    static bool canRun() { return QFileInfo::exists("/usr/bin/Xvfb") && QFileInfo::exists("/usr/bin/xdotool"); }

    /// Starts the app.
    void launch(const Launch& how = {}) {
        if (how.probes && launches > 0) probe.startOver(home + "/probes-" + std::to_string(launches + 1));
        ++launches;
        std::vector<std::string> args;
        if (how.probes) args = {"--probe-dir", probe.dir()};
        if (how.watchdog) args.push_back("--watchdog");
        app.reset();  // the last run's end first: its log is checked as it goes
        app = std::make_unique<AppRun>(pevra::testkit::built(PEVRA_APP_BINARY), args);
    }
    int launches = 0;
    /// Whether the app serves control requests (bounded), as `pevra ctl` needs.
    bool serving(double limit = upLimit()) const {
        return testkit::eventually([&] { return Files::exists(Instances::supportDir() + "/control.json"); }, limit);
    }
    /// Starts the app on its X server and waits until it serves control requests; else what it printed.
    ::testing::AssertionResult start(const Launch& how = {}, double limit = upLimit()) {
        if (display.name.empty()) return ::testing::AssertionFailure() << "no X server";
        launch(how);
        if (serving(limit)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the app did not come up\n" << app->output();
    }
    /// A new task of the project, made by the app's store (`prompt`: its first message, if any).
    ::testing::AssertionResult newTask(const std::string& prompt = {}) const {
        std::vector<std::string> args = {"newtask", "folder=" + project.folder};
        if (!prompt.empty()) args.push_back("prompt=" + prompt);
        const JSONValue made = project.ctl(args);
        if (made.is_object() && made.contains("ok") && made["ok"] == true) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no new task: " << made.dump() << "\n" << output();
    }
    /// Waits for the app's own window (bounded) and puts the person's hands on it.
    bool windowShows(double limit = testkit::waitSeconds(30)) {
        return input.findWindow(limit, app ? std::optional<long>(app->pid()) : std::nullopt);
    }
    /// Ends the app as Quit does; its status.
    int quit(double limit = testkit::waitSeconds(120)) {
        if (!app) return -1;
        app->signal(SIGTERM);
        return app->finish(limit).value_or(-1);
    }
    /// What the app printed so far.
    std::string output() const { return app ? app->output() : std::string(); }

    /// The window's picture from the app's own "appshot" (what `pevra ctl appshot` writes), kept
    /// under `keepAs` when given; a null picture when the app did not answer within `limit`.
    QImage windowShot(const QString& keepAs = {}, double limit = testkit::waitSeconds(120)) {
        const std::string path = home + "/appshot-" + std::to_string(++shots) + ".png";
        testkit::LiveRun shot(project.pevra, {"ctl", "appshot", "path=" + path}, project.folder);
        const QImage image = shot.finish(limit) == 0 ? QImage(QString::fromStdString(path)) : QImage();
        if (!keepAs.isEmpty()) keep(image, keepAs);
        return image;
    }
    int shots = 0;
    /// The reply of `pevra ctl` typed in `folder` (the project's when empty) whatever its status,
    /// or null when it was no JSON.
    JSONValue reply(const std::vector<std::string>& args, const std::string& folder = {},
                    double limit = testkit::waitSeconds(300)) const {
        std::vector<std::string> all = {"ctl"};
        all.insert(all.end(), args.begin(), args.end());
        testkit::LiveRun run(project.pevra, all, folder.empty() ? project.folder : folder);
        run.finish(limit);
        return Json::parse(run.output()).value_or(JSONValue());
    }

    /// The worktree of the project's last task that has one, once the store has written its
    /// tasks file (it answers before the file is on disk; a loaded machine may write it later);
    /// empty when there is none.
    std::string taskWorktree(double limit = upLimit()) const {
        std::string worktree;
        testkit::eventually(
            [&] {
                worktree.clear();
                for (const auto& r : TasksFile::decode(Files::read(TasksFile::path(project.folder)).value_or("[]")))
                    if (r.worktree) worktree = *r.worktree;
                return !worktree.empty();
            },
            limit);
        return worktree;
    }

    std::string defaultsFile() const { return home + "/Library/Preferences/" + Defaults::standardDomain + ".json"; }
    JSONValue defaults() const {
        auto all = Json::parse(Files::read(defaultsFile()).value_or("{}")).value_or(JSONValue::object());
        return all.is_object() ? all : JSONValue::object();
    }
    /// Writes keys of the app's defaults as another program would; the app follows the file.
    void setDefaults(const JSONValue& values) const {
        auto all = defaults();
        all.update(values);
        Files::createDirectories(home + "/Library/Preferences");
        Files::writeAtomically(defaultsFile(), all.dump());
    }
    void setDefault(const std::string& key, const JSONValue& value) const { setDefaults({{key, value}}); }
    /// Past the first run and the tour, which would cover the window.
    void pastFirstRun() const { setDefaults({{"onboardingDone", true}, {"tourSeen", true}, {"tourDone", true}}); }
    /// The project as the person left it last time: in the list and selected.
    void openedBefore() const {
        setDefaults({{"recentProjects", JSONValue::array({project.folder})}, {"selectedProject", project.folder}});
    }

    /// Starts the app as a person who used it before (past the first run, the project opened last
    /// time) and waits for its window.
    ::testing::AssertionResult startAsBefore() {
        pastFirstRun();
        openedBefore();
        if (auto started = start(); !started) return started;
        if (!windowShows()) return ::testing::AssertionFailure() << "no window\n" << output();
        return ::testing::AssertionSuccess();
    }
    /// The project's home, where no task's screen shows: asked for once the launch has shown the
    /// project (its home, or a task's screen had one been selected).
    ::testing::AssertionResult showProjectHome(double limit = testkit::waitSeconds(60)) {
        if (!probe.reaches([](const Probe& pr) { return pr.rectOf("placeholder") || pr.rectOf("composerEditor"); }, limit))
            return ::testing::AssertionFailure() << "the project never showed\n" << output();
        if (project.ctl({"select", "folder=" + project.folder, "task=home"})["ok"] != true)
            return ::testing::AssertionFailure() << "the home could not be selected\n" << output();
        if (!probe.reaches([](const Probe& pr) { return pr.rectOf("composerEditor").has_value(); }, limit))
            return ::testing::AssertionFailure() << "the home's composer never showed\n" << output();
        return ::testing::AssertionSuccess();
    }

    /// The probe's text plus the app's output, for failure messages.
    std::string shown(const std::optional<Probe>& pr) const {
        return (pr ? pr->dump() : std::string("no probe")) + output();
    }
};

/// Takes the keyboard from every window of `display`, as when the person last clicked another
/// program's window: only the app's own doing can bring it back, where no window manager runs.
inline void dropKeyboard(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: done
    }
    xcb_disconnect(c);
}

/// The mean brightness of a picture (0 to 255), sampled.
inline int brightness(const QImage& image) {
    long sum = 0, n = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7, ++n) sum += qGray(image.pixel(x, y));
    return n ? int(sum / n) : 0;
}

}  // namespace pevra::apptest
