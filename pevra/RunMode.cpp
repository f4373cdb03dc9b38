#include "RunMode.h"

#include "CommandLine.h"
#include "EngineWiring.h"
#include "agents/DevEnvironment.h"
#include "agents/MainQueue.h"
#include "control/ControlServer.h"
#include "control/SessionOperations.h"
#include "control/SessionRegistry.h"
#include "simulator/Simulator.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "support/PevraError.h"
#include "platform/ProcessLedger.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace pevra::cli {

namespace {

namespace fs = std::filesystem;

std::mutex& outputLock() {
    static std::mutex lock;
    return lock;
}

/// One line, written and flushed whole, so lines from different threads never mix.
void printStamped(const std::string& text) {
    std::string line = stamp() + text + "\n";
    std::lock_guard lock(outputLock());
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}


std::string filesOf(const Session::ReloadRecord& r) {
    std::vector<std::string> names;
    for (const auto& f : r.files) names.push_back(Files::lastComponent(f));
    return Text::joined(names, ", ");
}

std::string reloadLine(const Session::ReloadRecord& r) {
    using O = Session::ReloadRecord::Outcome;
    const std::string files = filesOf(r);
    const std::string ms = std::to_string(r.durationMs);
    switch (r.outcome) {
        case O::hot: {
            std::string line = "  \u26A1\uFE0E hot reloaded " + files + " in " + ms + "ms \u2014 " + r.detail;
            if (!r.replaced.empty()) line += "  [" + Text::joined(r.replaced, ", ") + "]";
            return line;
        }
        case O::rebuilt: return "  \u267B\uFE0E " + files + " in " + ms + "ms";
        case O::relaunched: return "  \u21BB " + files + " in " + ms + "ms";
        case O::failed: return "  \u2716 " + files + ": " + r.detail + "\n" + r.diagnostics.value_or("");
        case O::nothing: return "  \u00B7 " + files + ": " + r.detail;
        case O::needsRebuild: return "  \u23F8 " + files + ": " + r.detail;
    }
    return {};
}

/// Set once a stop signal is taken from the loop's descriptor, before it is read.
std::atomic<bool> stopSignalTaken{false};

/// Whether a stop signal arrived: taken by the loop, or still pending. A stop at the terminal
/// reaches the whole process group, so a tool of ours may die of it before the loop reads it; a
/// start that fails that way is the stop, not a failure.
bool stopSignalArrived() {
    if (stopSignalTaken) return true;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return false;
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

/// The main thread's loop: work posted from any thread, and the stop signals.
class MainLoop {
public:
    MainLoop() : wake_(::eventfd(0, EFD_CLOEXEC)) {}
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(fn));
        }
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    /// Serves posts until a stop signal arrives; gives that signal.
    int run(int signals) {
        for (;;) {
            pollfd fds[2] = {{wake_, POLLIN, 0}, {signals, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return SIGTERM;
            }
            if (fds[1].revents & POLLIN) {
                stopSignalTaken = true;
                signalfd_siginfo info{};
                if (::read(signals, &info, sizeof info) == sizeof info) return static_cast<int>(info.ssi_signo);
            }
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                (void)!::read(wake_, &count, sizeof count);
                std::deque<std::function<void()>> batch;
                {
                    std::lock_guard lock(mutex_);
                    batch.swap(work_);
                }
                for (auto& fn : batch) fn();
            }
        }
    }

private:
    int wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

/// Starts the session; the engine's start may not be there in every build of the library.
template <class S>
void startSession(S& session) {
    if constexpr (requires { session.start(); }) session.start();
    else throw PevraError("this build of Pevra cannot start a session");
}

/// With the full simulator the device is shown as the platform shows it: the Simulator
/// application of the Xcode in use, opened in the background, where a display exists.
void showSimulatorWindow() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
    // The chosen Xcode's, else the one xcode-select names.
    auto app = Simulator::simulatorApp();
    if (!app)
        if (auto developer = DevEnvironment::selectedDeveloperDir())
            if (std::string candidate = *developer + "/Applications/Simulator.app"; Files::exists(candidate))
                app = candidate;
    if (!app) return;
    try {
        Shell::Options o;
        o.timeout = 30;
        Shell::run("/usr/bin/open", {"-a", *app, "--background"}, o);
    } catch (const std::exception&) {
        // The session runs on without the window.
    }
}

}  // namespace

std::optional<RunOptions> parseRunArguments(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    RunOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--scheme" || a == "--device") {
            std::optional<std::string> value;
            if (i + 1 < args.size()) value = args[++i];
            (a == "--scheme" ? o.scheme : o.device) = value;
        } else if (a == "--auto-rebuild") {
            o.autoRebuild = true;
        } else if (a == "--full-simulator") {
            o.fullSimulator = true;
        } else if (a.starts_with("--")) {
            // A mistyped option is no folder.
            return std::nullopt;
        } else {
            o.folder = a;
        }
    }
    if (!o.folder) return std::nullopt;
    return o;
}

std::vector<std::string> runtimeCandidates(const std::string& executable, const std::string& cwd) {
    // The library built with this engine comes first: a project's own dist/ must not shadow it.
    std::vector<std::string> out;
    fs::path dir = fs::path(executable).parent_path();
    for (int i = 0; i < 6; ++i) {
        out.push_back((dir / runtimeLibraryPath).string());
        dir = dir.parent_path();
    }
    out.push_back((fs::path(cwd) / runtimeLibraryPath).string());
    return out;
}

Session::Config sessionConfig(const RunOptions& options, const std::string& runtimeDylib) {
    std::error_code ec;
    std::string folder = fs::absolute(*options.folder, ec).lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    Session::Config config(folder, options.scheme, options.device, runtimeDylib);
    config.autoReload = true;
    config.autoRebuild = options.autoRebuild;
    config.testSnapshotDelay = 0;
    config.returnToScreen = false;
    config.tryOtherSchemes = false;
    config.lightSimulators = !options.fullSimulator;
    config.rebuildAction = "pevra ctl rebuild";
    return config;
}

std::optional<std::string> eventLine(const Session::Event& e) {
    using K = Session::Event::Kind;
    switch (e.kind) {
        case K::info: return "  " + e.text;
        case K::warning: return "  \u26A0\uFE0E " + e.text;
        case K::error: return "  \u2716 " + e.text;
        case K::appConsole: return "  app \u2502 " + e.text;
        case K::reload:
            if (!e.record) return std::nullopt;
            return reloadLine(*e.record);
        case K::state: return "  \u25B8 " + std::string(SessionTypes::rawValue(e.state));
        case K::progress:
            if (e.text.empty()) return std::nullopt;
            return "    \u2026 " + e.text;
        case K::agentActivity: return std::nullopt;
        case K::schemeChanged: return "  scheme \u2192 " + e.text;
        case K::xcodeBuildShown:
            return "  showing " + Text::lowercased(e.text) + " from " + LocaleTime::mediumDateShortTime(e.date) +
                   " while Pevra builds";
        case K::rotated:
        case K::appearance: return std::nullopt;
        case K::rebuildNeeded:
            if (!e.pending) return "  \u23F8 no rebuild needed any more";
            return "  \u23F8 changes waiting for a rebuild: " + Text::joined(e.pending->reasons(), "; ");
        case K::relaunchApplies:
            if (!e.files) return std::nullopt;
            return "  \u21BB a relaunch starts the app with the new " + Text::joined(*e.files, ", ");
        case K::holding:
            if (!e.held) return "  \u23F8 hold released";
            return "  \u23F8 holding " + std::to_string(e.held->files.size()) + " saved file(s) until the change is complete";
        case K::projectMissing:
            if (!e.path) return "  the project is back";
            return "  \u26A0\uFE0E " + Files::lastComponent(*e.path) + " is gone; waiting for it to come back";
    }
    return std::nullopt;
}

std::string shellQuoted(const std::string& path) {
    bool plain = !path.empty() && path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                          "0123456789/._-+:@%,=") == std::string::npos;
    if (plain) return path;
    return "'" + Text::replacingAll(path, "'", "'\\''") + "'";
}

void blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runCommand(const std::vector<std::string>& args) {
    auto options = parseRunArguments(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
    if (!options) usage();

    std::error_code ec;
    const std::string here = fs::canonical("/proc/self/exe", ec).string();
    std::string library;
    for (const auto& c : runtimeCandidates(here, fs::current_path(ec).string()))
        if (Files::exists(c)) {
            library = c;
            break;
        }
    if (library.empty()) {
        std::puts("runtime dylib not found; run Scripts/build-runtime.sh");
        return 1;
    }

    // Blocked before any thread of ours starts, so the signals reach only the loop's descriptor.
    blockStopSignals();
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    int signals = ::signalfd(-1, &stops, SFD_CLOEXEC);

    static MainLoop loop;
    MainQueue::setPoster([](std::function<void()> fn) { loop.post(std::move(fn)); });
    // What a killed Pevra left running (its app on a simulator, its agents) ends before this run
    // picks a simulator.
    ProcessLedger::endLeftovers();

    auto session = Session::create(sessionConfig(*options, library));
    // A project another live Pevra process holds is refused before anything of ours is up: no
    // control port to announce, and nothing of the running session's to overwrite or remove.
    try {
        session->takeProjectLock();
    } catch (const std::exception& e) {
        printStamped(std::string("  \u2716 ") + e.what());
        return 1;
    }
    auto registry = std::make_shared<SessionRegistry>();
    registry->gitHub = controlGitHubAccess();
    SessionOperations::install(*registry);
    registry->add(session);
    auto control = ControlServer::create(registry);
    control->setKind("cli");
    session->setOnEvent([](const Session::Event& event) {
        if (auto text = eventLine(event)) printStamped(*text);
        else {
            std::lock_guard lock(outputLock());
            std::fflush(stdout);
        }
    });

    try {
        control->start();
    } catch (const std::exception& e) {
        printStamped(std::string("  \u2716 ") + e.what());
        session->releaseProjectLock();
        return 1;
    }
    printStamped(fmt::format("  control port {}; MCP: claude mcp add pevra -- {} mcp", control->port(), shellQuoted(here)));

    // Set once a stop signal arrived: a start that then ends in error is the stop, not a failure.
    static std::atomic<bool> stopping{false};
    static std::mutex startLock;
    static std::condition_variable startEnded;
    static bool started = false;
    // Detached: the start ends the process itself on failure; otherwise it ends before the run loop does.
    std::thread([session, control] {
        try {
            startSession(*session);
            printStamped("  ready. edit Swift files to hot reload; ctrl-c to stop.");
            if (!session->config().lightSimulators) showSimulatorWindow();
        } catch (const std::exception& e) {
            if (!stopping && !stopSignalArrived()) {
                printStamped(std::string("  \u2716 ") + e.what());
                // A failed start still ends the app, the device hold and the project lock.
                loop.post([session, control] {
                    session->stop(false);
                    control->stop();
                    std::fflush(stdout);
                    std::_Exit(1);
                });
            }
        }
        std::lock_guard lock(startLock);
        started = true;
        startEnded.notify_all();
    }).detach();

    loop.run(signals);
    stopping = true;
    // The app is ended before we are: a person (or a test) looking right after the exit finds none.
    session->stop(true);
    registry->remove(session);  // and what the session's requests left in the scratch folder
    control->stop();
    // A stop during the start cancels it; its last tool run is let finish so nothing outlives us.
    {
        std::unique_lock lock(startLock);
        startEnded.wait_for(lock, std::chrono::seconds(30), [] { return started; });
    }
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace pevra::cli
