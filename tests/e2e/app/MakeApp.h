#pragma once
// `make app` as a newcomer runs it: the script it runs (scripts/app.sh) in a fresh home with an
// environment that has no display, session bus or runtime folder, the app's window read through
// --probe-dir and driven on the virtual display the script says it made.
#include "LiveRun.h"
#include "LiveWindow.h"
#include "support/Files.h"
#include "support/Text.h"

#include <csignal>
#include <regex>

namespace pevra::apptest {

/// A person's machine before their first `make app`: a home with nothing in it and an environment
/// without a display, a session bus, a runtime folder or anything of the tests'.
struct FreshMachine {
    testkit::TempDir dir;
    std::string home = dir.path() + "/home";
    testkit::ScopedEnv env;
    FreshMachine() {
        Files::createDirectories(home + "/tmp");
        env.set("HOME", home);
        // Its own scratch folder: the app's single-instance socket is not another test's.
        env.set("TMPDIR", home + "/tmp");
        for (const char* name : {"PEVRA_TOOL_ROOT", "PEVRA_STANDIN_SCENARIO", "PEVRA_STANDIN_BROWSER", "PEVRA_TEST",
                                 "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                                 "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND",
                                 "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
                                 "EMAIL", "REAL_GITHUB", "REAL_AGENTS"})
            env.set(name, std::nullopt);
    }
    /// Whatever of a run is still there: processes naming the home (but the devices' daemons, which
    /// stay booted on purpose), and the virtual display.
    std::vector<std::string> leftovers(const std::string& display) const {
        std::vector<std::string> out;
        for (const auto& p : testkit::processesMentioning(home))
            if (!Text::contains(p, "simdaemon")) out.push_back(p);
        if (!display.empty() && Files::exists("/tmp/.X" + display.substr(1) + "-lock")) out.push_back("Xvfb " + display);
        return out;
    }
};

/// scripts/app.sh started in the machine's home, once it has said where the app runs.
struct MakeApp {
    FreshMachine& machine;
    std::string probes = machine.home + "/probes";
    std::unique_ptr<testkit::LiveRun> app;
    std::string display;

    explicit MakeApp(FreshMachine& m) : machine(m) {
        app = std::make_unique<testkit::LiveRun>(
            "/bin/bash", std::vector<std::string>{testkit::sourceDir() + "/scripts/app.sh", testkit::binaryDir(), "--probe-dir", probes},
            testkit::sourceDir());
        if (!app->waitFor("app: Ctrl-C", testkit::waitSeconds(60))) return;
        std::smatch found;
        const std::string said = app->output();
        if (std::regex_search(said, found, std::regex("virtual display (:[0-9]+)"))) display = found[1];
    }
    /// Ends what a failed run left, by the processes' ids, so no display or server outlives it.
    ~MakeApp() {
        for (const auto& p : testkit::processesMentioning(machine.home))
            if (!Text::contains(p, "simdaemon")) ::kill(std::stoi(p.substr(0, p.find(' '))), SIGKILL);
        if (!display.empty())
            if (auto lock = Files::read("/tmp/.X" + display.substr(1) + "-lock"))
                if (int pid = std::atoi(std::string(Text::trim(*lock)).c_str()); pid > 0) ::kill(pid, SIGTERM);
        testkit::LiveRun down(testkit::binaryDir() + "/standin/root/usr/bin/xcrun", {"simctl", "shutdown", "all"});
        down.finish(120);
    }
    bool started() const { return !display.empty(); }
    std::string output() const { return app->output(); }
    /// The app's own process, as the script started it.
    pid_t appPid() const {
        for (const auto& p : testkit::processesMentioning(probes))
            if (Text::contains(p, " " + testkit::binaryDir() + "/Pevra ")) return std::stoi(p.substr(0, p.find(' ')));
        return 0;
    }
};

}  // namespace pevra::apptest
