/*
 * Puts the build on the simulator, starts the app and watches it until it connects or ends.
 * installAndLaunchLocked drives the steps in order: boot, bring the bundle up to date, end the old
 * app, renew the link token, launch, then wait for the hello. Console lines and the end of the
 * process arrive through callbacks that hold the session weakly. The work queue handles the end,
 * stateLock guards the console and crash records, and runLock guards the app process against a
 * stop. waitForHello may restart the simulator and run the whole launch again from inside itself.
 */
#include "session/Session.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <signal.h>

#include "session/RuntimeLinkWire.h"
#include "simbridge/SimBridge.h"
#include "platform/CrashReports.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

namespace pevra {

namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t millisSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

std::string joined(const std::vector<std::string>& parts) { return Text::joined(parts, ", "); }

}  // namespace

bool BuildSupport::processLives(int32_t pid) {
    // Signal 0 only asks whether the process can be signalled. Zero and negative numbers are
    // refused first, since kill would take them as process groups.
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    // Read without streams: a process that ends during the read makes it fail, not throw.
    auto stat = Files::read("/proc/" + std::to_string(pid) + "/stat");
    // No stat text can mean that the process ended during the read, so the question is put again.
    if (!stat) return ::kill(pid, 0) == 0;
    const std::string& text = *stat;
    // The program name stands in parentheses and may hold some itself, so the last one counts: in
    // "42 (a) b) Z 1" the state letter is two places after it.
    auto close = text.rfind(')');
    // A zombie has ended; only its parent has not collected it yet.
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}


// Throws when there is no device, no build settings or a stop got in first. With updatedProducts
// given, those binaries are tried in place before the other ways of updating the app.
void Session::installAndLaunchLocked(const std::optional<std::vector<std::string>>& updatedProducts) {
    assertLocked();
    auto dev = device();
    auto app = settings();
    if (!dev || !app) throw PevraError("no device or build settings to launch with");
    const Config cfg = config();

    // An earlier build still going on the device would race the install.
    if (previewing.busy()) {
        previewHandle->cancel();
        previewing.wait();
    }
    setState(State::launching);
    bootIfShutDown(*dev);
    putBuildOnDevice(*dev, *app, updatedProducts);
    Simulator::terminate(*dev, app->bundleIdentifier);
    device_.startUpright();

    // A new token first, so no hello of an earlier launch is accepted after the reset.
    std::string token = link->newToken();
    connected.reset();
    helloPid = 0;
    send(Event::info("launching " + app->bundleIdentifier));
    auto launchStart = SteadyClock::now();
    auto env = launchEnvironment(token);

    std::weak_ptr<Session> weak = weak_from_this();
    // The end callback must exist before the process it reports on, so it reads the process from
    // this shared slot, filled in once launch returns. The slot is weak, so the callback does not
    // keep the process alive.
    auto launched = std::make_shared<std::weak_ptr<Subprocess>>();
    auto console = [weak](const std::string& line) {
        if (auto self = weak.lock()) self->takeConsoleLine(line);
    };
    auto ended = [weak, launched](int status) {
        auto self = weak.lock();
        if (!self) return;
        // Queued rather than handled on the callback's thread, because appEndedLocked requires the
        // session's lock.
        self->workQueue->async([weak, launched, status] {
            if (auto s = weak.lock()) s->appEndedLocked(launched->lock(), status);
        });
    };
    auto process = Simulator::launch(*dev, app->bundleIdentifier, cfg.runtimeDylib, env, console, ended);
    *launched = process;
    // A stop that came during the launch makes this fail; keepApp has then already terminated the
    // new process.
    if (!keepApp(std::move(process))) throw PevraError("stopped");
    launchDate = std::chrono::system_clock::now();
    {
        std::lock_guard g(stateLock);
        _lastCrash.reset();
    }
    send(Event::relaunchApplies(std::nullopt));
    waitForHello(*dev, *app, launchStart);
}

void Session::bootIfShutDown(const SimDevice& dev) {
    auto booted = Simulator::isBooted(dev.udid);
    // Booted state has three answers. Only a definite false boots at once; an unknown one is
    // settled from the device list, and a device missing from that list is not booted.
    bool mustBoot = booted == std::optional<bool>(false);
    if (!booted) {
        try {
            for (const auto& d : Simulator::allDevices())
                if (d.udid == dev.udid) mustBoot = !d.isBooted();
        } catch (const std::exception&) {
            // The device list is unreadable: launch without booting; the launch reports a dead device.
        }
    }
    if (mustBoot) {
        send(Event::info("the simulator was shut down; booting it"));
        bootSimulator(dev, buildHandle);
    }
}

// Tries the cheapest way first: the named binaries, then nothing if the bundle already matches,
// then a file by file sync, then a full install. A failed step falls through to the next, so a
// partly updated bundle is still put right.
void Session::putBuildOnDevice(const SimDevice& dev, const AppBuildSettings& app,
                               const std::optional<std::vector<std::string>>& updatedProducts) {
    if (updatedProducts && !updatedProducts->empty() && updateInstalledApp(*updatedProducts)) {
        size_t n = updatedProducts->size();
        send(Event::info(fmt::format("updated {} {} in the installed app", n, n == 1 ? "binary" : "binaries")));
    } else if (installedAppIsCurrent()) {
        send(Event::info("the installed app is the built one; not reinstalling"));
    } else {
        std::optional<Synced> synced;
        // The sync is tried only when a preview was installed or the builder is borrowed;
        // otherwise a mismatch goes straight to the install.
        if (previewInstalled || builder_.borrowed())
            stepLog_.timed("update the installed app in place", [&] { synced = syncInstalledApp(); });
        if (synced)
            send(Event::info(fmt::format("the app on the phone was an earlier build of this one; updated {} of its files "
                                         "in place ({})",
                                         synced->files, synced->timing)));
        else
            stepLog_.timed("install", [&] {
                // An install may move the bundle to a new folder.
                forgetInstalledBundle();
                Simulator::install(dev, app.productPath);
                forgetInstalledBundle();
            });
    }
    // Cleared only once the device holds this build; an install that throws leaves the flag as it
    // was.
    previewInstalled = false;
}

std::map<std::string, std::string> Session::launchEnvironment(const std::string& token) {
    std::map<std::string, std::string> env;
    env[std::string(linkwire::envPort)] = std::to_string(link->port());
    env[std::string(linkwire::envToken)] = token;
    JSONValue dirs = JSONValue::array();
    dirs.push_back(stateDir());
    if (builder_.borrowed())
        for (const auto& d : checkoutStateDirs()) dirs.push_back(d);
    env["PEVRA_STATE_DIRS"] = dirs.dump();

    // Every launch starts from what its build and its preloaded images give the new process.
    JSONValue preload = files_.resetForLaunch();
    if (preload.empty()) return env;
    try {
        std::vector<std::string> files, names;
        for (const auto& file : files_.preloaded()) {
            // Every preloaded file must have a launch image by now, as it is dereferenced
            // unchecked.
            const auto& image = *files_.fileState(file).launchImage;
            files.push_back(Files::lastComponent(file));
            names.insert(names.end(), image.names.begin(), image.names.end());
        }
        // The dump throws on text that is not valid UTF-8. It runs before the assignment creates
        // the key and before the event is sent, so a failure leaves neither behind.
        env[std::string(linkwire::envPreload)] = preload.dump();
        send(Event::info("loading " + joined(files) + " before the app starts (" + joined(names) + ")"));
    } catch (const std::exception&) {
        // A text that cannot be encoded: nothing is preloaded.
        for (const auto& file : files_.preloaded()) files_.fileState(file).clearLive();
        files_.clearPreloaded();
    }
    return env;
}

void Session::takeConsoleLine(const std::string& line) {
    {
        std::lock_guard g(stateLock);
        _consoleLines.push_back(line);
        if (_consoleLines.size() > 3000) _consoleLines.erase(_consoleLines.begin(), _consoleLines.begin() + 500);
        if (looksLikeError(line)) {
            _consoleErrors.push_back(line);
            if (_consoleErrors.size() > 40) _consoleErrors.erase(_consoleErrors.begin(), _consoleErrors.begin() + 10);
        }
    }
    send(Event::appConsole(line));
}

void Session::appEndedLocked(const std::shared_ptr<Subprocess>& process, int status) {
    assertLocked();
    // An end reported for an earlier launch, or for a process already released, must not change
    // the state of the current one.
    if (!process || process != currentApp()) return;
    // The console process can end while the app runs on; only a live hello says so.
    if (link->isConnected() && processLives(helloPid.load())) {
        send(Event::info(fmt::format("console detached (status {}); app still running", status)));
        return;
    }
    double since = std::chrono::duration<double>(std::chrono::system_clock::now() - launchDate).count();
    // This comes before the state check, so a quick quit turns off early loading even when the
    // state below makes the method return.
    if (const auto preloaded = files_.preloaded(); !preloaded.empty() && since < limits.earlyImagesGrace) {
        std::vector<std::string> files;
        for (const auto& p : preloaded) files.push_back(Files::lastComponent(p));
        send(Event::warning("the app quit soon after starting with " + joined(files) +
                            " loaded early; the next launch loads them after it starts instead"));
        files_.clearLaunchImages();
        files_.clearPreloaded();
    }
    State st = state();
    // In these states the end is expected or belongs to a launch or rebuild in progress, which
    // sets the state itself.
    if (st == State::launching || st == State::rebuilding || st == State::stopped) return;
    exitedAt = std::chrono::system_clock::now();
    setState(State::appExited);
    send(Event::warning(fmt::format("app exited (status {}). The next save relaunches it.", status)));
    auto name = settings() ? settings()->productName : std::string();
    auto after = launchDate;
    double delay = limits.crashReportDelay;
    std::weak_ptr<Session> weak = weak_from_this();
    // The wait for the report runs on the global pool to leave the work queue free. Name and
    // launch date are copied, so a relaunch meanwhile does not shift the search, and the session
    // is locked only after the sleep, so the wait does not keep it alive.
    GlobalPool::async([weak, name, after, delay] {
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        auto live = weak.lock();
        if (!live || live->isStopped()) return;
        auto report = CrashReports::latest(name, after);
        if (!report) return;
        {
            std::lock_guard g(live->stateLock);
            live->_lastCrash = report;
        }
        live->send(Event::error("app crashed:\n" + *report));
    });
}

std::shared_ptr<Subprocess> Session::currentApp() const {
    std::lock_guard g(runLock);
    return appProcess;
}

bool Session::keepApp(std::shared_ptr<Subprocess> process) {
    {
        std::lock_guard g(runLock);
        // The stop marks itself before it takes the app, so one of the two always ends it.
        if (!isStopped()) {
            appProcess = std::move(process);
            return true;
        }
    }
    // Reached only when the stop came first. The process is ended after runLock is released, so
    // the lock is not held during the call.
    if (process) process->terminate();
    return false;
}

void Session::waitForHello(const SimDevice& dev, const AppBuildSettings& app, SteadyClock::time_point launchStart) {
    // Nests a full launch, including another waitForHello, so callers must return right after it.
    // Passing no products makes the new launch compare the whole bundle.
    auto restart = [&] {
        Shell::Options o;
        o.timeout = 60;
        try {
            Shell::xcrun({"simctl", "shutdown", dev.udid}, o);
        } catch (const std::exception&) {
            // A device that will not shut down fails the boot below, which says why.
        }
        bootSimulator(dev, buildHandle);
        installAndLaunchLocked(std::nullopt);
    };

    auto deadline = SteadyClock::now() + std::chrono::duration<double>(limits.launchHello);
    bool checked = false;
    while (SteadyClock::now() < deadline) {
        if (isStopped()) return;  // a stop ends the wait within one slice
        if (connected.wait(limits.launchCheck)) {
            stepLog_.add("launch", millisSince(launchStart));
            launchFailures = 0;
            restartedForCache = false;
            return;
        }
        // The ended process is examined once; after that the loop only waits for a hello until the
        // deadline.
        if (checked) continue;
        auto running = currentApp();
        if (!running) return;  // a stop took it
        if (running->isRunning()) continue;
        checked = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(limits.launchCheck));
        std::optional<std::string> report;
        // A report can appear some time after the process ends, so this looks up to ten times with
        // a pause between looks, and stops early on a stop.
        for (int look = 0; look < 10 && !isStopped(); ++look) {
            report = CrashReports::latest(app.productName, launchDate);
            if (report || look == 9) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(limits.launchCheck));
        }
        // The flag allows one such restart until a hello clears it; otherwise a device that keeps
        // crashing would nest launches without end.
        if (report && CrashReports::isSimulatorCacheCrash(*report) && !restartedForCache) {
            restartedForCache = true;
            stepLog_.add("launch", millisSince(launchStart));
            send(Event::info("the simulator is refusing to start the app (it dies in dyld_sim before any of its code "
                             "runs, which follows a crash loop or a broken cache); restarting the simulator"));
            restart();
            return;
        }
    }
    if (isStopped()) return;
    stepLog_.add("launch", millisSince(launchStart));
    ++launchFailures;
    send(Event::warning(fmt::format("app launched but the runtime did not connect within {}s", limits.launchHello)));
    // Equality, not "at least": the second failure in a row restarts, and if the nested launch
    // fails too the count is 3 and no further restart follows. A hello sets it back to 0.
    if (launchFailures == 2) {
        send(Event::info("restarting the simulator to clear a stuck launch"));
        restart();
    }
}

}  // namespace pevra
