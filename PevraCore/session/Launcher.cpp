/*
 * Puts a built app on a simulator, starts it with the runtime library and waits for that library
 * to connect back. installAndLaunchLocked runs the path in order: boot if needed, install, end the
 * old app, renew the link's token, launch, wait for the hello. The link's and the console's
 * threads come in through callbacks that first lock the session's weak owner, then store guarded
 * values, signal `connected` or queue work. A launch without a hello does not throw; it is
 * counted, and the second in a row restarts the simulator and launches again.
 */
#include "session/Launcher.h"

#include <algorithm>
#include <utility>
#include <thread>

#include <fmt/format.h>
#include <signal.h>

#include "platform/ProcessLedger.h"
#include "session/AppInstaller.h"
#include "session/Builder.h"
#include "session/DeviceControl.h"
#include "livestate/FileTable.h"
#include "link/RuntimeLinkWire.h"
#include "livestate/SessionBasics.h"
#include "livestate/StepLog.h"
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
using Event = SessionTypes::Event;
using State = SessionTypes::State;
using Config = SessionTypes::Config;

int64_t millisSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

std::string joined(const std::vector<std::string>& parts) { return Text::joined(parts, ", "); }

}  // namespace


Launcher::Launcher(SessionValues& values, const SessionTypes::Limits& limits, std::shared_ptr<RuntimeLink> link,
                   std::shared_ptr<RunHandle> buildHandle, Builder& builder, AppInstaller& installer, FileTable& files,
                   StepLog& stepLog, DeviceControl& device)
    : values_(values), limits_(limits), link_(std::move(link)), buildHandle_(std::move(buildHandle)),
      builder_(builder), installer_(installer), files_(files), stepLog_(stepLog), device_(device) {}

// The count remembers a signal that nobody waits for yet, so a hello arriving before waitForHello
// starts waiting is not lost.
void Launcher::Signal::signal() {
    {
        std::lock_guard g(m);
        ++count;
    }
    cv.notify_one();
}

// The predicate absorbs spurious wakeups, and a negative time counts as zero: wait(0) still
// succeeds when a signal is already pending. Each success uses up one signal.
bool Launcher::Signal::wait(double seconds) {
    std::unique_lock l(m);
    if (!cv.wait_for(l, std::chrono::duration<double>(std::max(0.0, seconds)), [&] { return count > 0; }))
        return false;
    --count;
    return true;
}

void Launcher::Signal::reset() {
    std::lock_guard g(m);
    count = 0;
}

void Launcher::startLink() {
    link_->start();
    // The link's thread touches this object only while it holds the session.
    std::weak_ptr<const void> owner = values_.owner;
    link_->setOnConnect([this, owner](const JSONValue& hello) {
        auto keep = owner.lock();
        if (!keep) return;
        auto pid = hello.find("pid");
        // A hello without an integer pid still counts as a connection; helloPid then keeps its
        // value, which is 0 since the launch reset it.
        bool known = pid != hello.end() && pid->is_number_integer();
        if (known) {
            helloPid = pid->get<int32_t>();
            // The app outlives a killed Pevra on the simulator: the next one ends it.
            ProcessLedger::add(helloPid.load());
        }
        {
            // Stored before `connected` is signalled below, because the waiting launch reads the
            // report as soon as its wait ends. A hello that cannot be read leaves the default
            // report.
            std::lock_guard g(helloLock_);
            preloadReport_ = linkwire::Hello::fromJSON(hello).value_or(linkwire::Hello{}).preloaded;
        }
        values_.send(Event::info("app runtime connected (pid " + (known ? std::to_string(pid->get<int64_t>()) : "?") + ")"));
        connected.signal();
    });
}

void Launcher::bootSimulator(const SimDevice& device, const std::shared_ptr<RunHandle>& handle) {
    Config c = values_.config();
    // Pevra's own clones boot lighter; a device whose state cannot be read is trimmed too.
    if (device.isPevraOwned() && SimulatorServices::supports(device.runtime) &&
        Simulator::isBooted(device.udid) != std::optional<bool>(true)) {
        // Worked out on the first boot that needs it and then reused, so later boots skip the look
        // through the folder.
        if (c.lightSimulators && !servicesPlan_)
            servicesPlan_ = SimulatorServices::plan(SimulatorServices::namesUsed(c.folder, 20000));
        // Called even with light simulators off, then without a plan.
        auto note = SimulatorServices::prepare(device, c.lightSimulators ? servicesPlan_ : std::nullopt);
        if (note) values_.send(Event::info(*note));
    }
    std::weak_ptr<const void> owner = values_.owner;
    Simulator::boot(device, handle, [this, owner](const std::string& line) {
        if (auto keep = owner.lock()) values_.send(Event::info(line));
    });
}

// Returns false both when there is no new checkout build to move to and when the relaunch throws;
// `record` is filled only on success. A relaunch whose hello never came does not throw, so it
// counts as a success here.
bool Launcher::reborrowLocked(ReloadRecord& record) {
    values_.assertLocked();
    if (!builder_.moveToCheckoutBuild(limits_.reborrow, limits_.reborrowPoll)) return false;
    auto start = std::chrono::steady_clock::now();
    try {
        installAndLaunchLocked(std::nullopt);
    } catch (const std::exception& e) {
        values_.send(Event::warning(std::string("couldn't relaunch on the checkout's new build: ") + e.what()));
        // The borrowed build could not be launched, so the builder lets go of it before the caller
        // carries on.
        builder_.dropBorrowed();
        return false;
    }
    values_.setState(State::ready);
    builder_.freezeInterfaces();
    builder_.refreshSnapshots();
    record.outcome = ReloadRecord::Outcome::relaunched;
    // The time covers install, launch and the wait for the hello; 12.34 seconds reads as "12.3s".
    record.detail = fmt::format("the checkout rebuilt, so this task runs on its new build (relaunched in {:.1f}s); what "
                                "this task changed reloads into it",
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
}

// Throws before changing any state when the device or the settings are missing. On return the
// state is still launching, and the caller moves it on, as reborrowLocked does. waitForHello may
// call this again from within, after restarting the simulator.
void Launcher::installAndLaunchLocked(const std::optional<std::vector<std::string>>& updatedProducts) {
    values_.assertLocked();
    auto dev = values_.device();
    auto app = values_.settings();
    if (!dev || !app) throw PevraError("no device or build settings to launch with");
    const Config cfg = values_.config();

    // An earlier build still going on the device would race the install.
    installer_.cancelPreview();
    // While this state holds, appEndedLocked does not report an exit, so an app that ends during
    // the launch is left for waitForHello to deal with.
    values_.setState(State::launching);
    bootIfShutDown(*dev);
    installer_.putBuildOnDevice(*dev, *app, updatedProducts);
    Simulator::terminate(*dev, app->bundleIdentifier);
    device_.startUpright();

    // A start that failed before its launch never opened the link; the app needs it all the same.
    if (link_->port() == 0) startLink();
    // A new token first, so no hello of an earlier launch is accepted after the reset.
    std::string token = link_->newToken();
    connected.reset();
    // Cleared so that appEndedLocked cannot take the previous launch's process for this one.
    helloPid = 0;
    missedEarly.clear();
    {
        std::lock_guard g(helloLock_);
        preloadReport_ = JSONValue::array();
    }
    values_.send(Event::info("launching " + app->bundleIdentifier));
    auto launchStart = SteadyClock::now();
    auto env = launchEnvironment(token);

    // The console's and the exit's threads touch this object only while they hold the session.
    std::weak_ptr<const void> owner = values_.owner;
    // The exit callback has to name its process, but that exists only once launch returns, so it
    // reads this shared slot later. The slot is weak, so the callback does not keep the process
    // alive.
    auto launched = std::make_shared<std::weak_ptr<Subprocess>>();
    auto onLine = [this, owner](const std::string& line) {
        if (auto keep = owner.lock()) takeConsoleLine(line);
    };
    auto ended = [this, owner, launched](int status) {
        auto keep = owner.lock();
        if (!keep) return;
        // appEndedLocked needs the work queue, while this callback runs on another thread. The
        // owner is locked again inside, because the session may go away while the task is queued.
        values_.workQueue->async([this, owner, launched, status] {
            if (auto alive = owner.lock()) appEndedLocked(launched->lock(), status);
        });
    };
    auto process = Simulator::launch(*dev, app->bundleIdentifier, cfg.runtimeDylib, env, onLine, ended);
    *launched = process;
    // On false a stop came first and keepApp has already ended the process, so there is nothing to
    // clean up before throwing.
    if (!keepApp(std::move(process))) throw PevraError("stopped");
    // Set before the wait, which uses it to look only for crash reports of this launch.
    launchDate = std::chrono::system_clock::now();
    console.setCrash(std::nullopt);
    values_.send(Event::relaunchApplies(std::nullopt));
    waitForHello(*dev, *app, launchStart);
    JSONValue report;
    {
        std::lock_guard g(helloLock_);
        report = preloadReport_;
    }
    missedEarly = files_.dropEarlyImagesNotTaken(report);
}

// The quick check has three answers: booted, shut down or unknown. Only an unknown one goes to the
// full device list, and a device missing from that list is not booted here.
void Launcher::bootIfShutDown(const SimDevice& dev) {
    auto booted = Simulator::isBooted(dev.udid);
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
        values_.send(Event::info("the simulator was shut down; booting it"));
        bootSimulator(dev, buildHandle_);
    }
}

std::map<std::string, std::string> Launcher::launchEnvironment(const std::string& token) {
    std::map<std::string, std::string> env;
    env[std::string(linkwire::envPort)] = std::to_string(link_->port());
    env[std::string(linkwire::envToken)] = token;
    JSONValue dirs = JSONValue::array();
    dirs.push_back(values_.stateDir());
    // On a borrowed build the app also gets the checkout's state folders, listed after the
    // session's own.
    if (builder_.borrowed())
        for (const auto& d : values_.checkoutStateDirs()) dirs.push_back(d);
    env["PEVRA_STATE_DIRS"] = dirs.dump();

    // Every launch starts from what its build and its preloaded images give the new process.
    JSONValue preload = files_.resetForLaunch();
    if (preload.empty()) return env;
    try {
        std::vector<std::string> files, names;
        for (const auto& file : files_.preloaded()) {
            // Relies on the table listing as preloaded only files that have a launchImage; the
            // optional is dereferenced without a check.
            const auto& image = *files_.fileState(file).launchImage;
            files.push_back(Files::lastComponent(file));
            names.insert(names.end(), image.names.begin(), image.names.end());
        }
        // The right side is evaluated first, so if dump throws, no preload entry reaches the
        // environment and the handler below starts from a clean map.
        env[std::string(linkwire::envPreload)] = preload.dump();
        values_.send(Event::info("loading " + joined(files) + " before the app starts (" + joined(names) + ")"));
    } catch (const std::exception&) {
        // A text that cannot be encoded: nothing is preloaded.
        for (const auto& file : files_.preloaded()) files_.fileState(file).clearLive();
        files_.clearPreloaded();
    }
    return env;
}

void Launcher::takeConsoleLine(const std::string& line) {
    console.take(line);
    values_.send(Event::appConsole(line));
}

void Launcher::AppConsole::take(const std::string& line) {
    std::lock_guard g(lock_);
    lines_.push_back(line);
    if (lines_.size() > 3000) lines_.erase(lines_.begin(), lines_.begin() + 500);
    if (SessionBasics::looksLikeError(line)) {
        errors_.push_back(line);
        if (errors_.size() > 40) errors_.erase(errors_.begin(), errors_.begin() + 10);
    }
}

std::vector<std::string> Launcher::AppConsole::lines() const {
    std::lock_guard g(lock_);
    return lines_;
}

std::vector<std::string> Launcher::AppConsole::errors() const {
    std::lock_guard g(lock_);
    return errors_;
}

std::optional<std::string> Launcher::AppConsole::crash() const {
    std::lock_guard g(lock_);
    return crash_;
}

void Launcher::AppConsole::setLines(std::vector<std::string> lines) {
    std::lock_guard g(lock_);
    lines_ = std::move(lines);
}

void Launcher::AppConsole::clearErrors() {
    std::lock_guard g(lock_);
    errors_.clear();
}

void Launcher::AppConsole::setCrash(std::optional<std::string> crash) {
    std::lock_guard g(lock_);
    crash_ = std::move(crash);
}

void Launcher::appEndedLocked(const std::shared_ptr<Subprocess>& process, int status) {
    values_.assertLocked();
    // An end that arrives late, after a newer launch or a stop replaced the app, no longer matches
    // the current process and is ignored. The pointer is null when the process object is already
    // gone.
    if (!process || process != currentApp()) return;
    // The console process can end while the app runs on; only a live hello says so.
    if (link_->isConnected() && BuildSupport::processLives(helloPid.load())) {
        values_.send(Event::info(fmt::format("console detached (status {}); app still running", status)));
        return;
    }
    double since = std::chrono::duration<double>(std::chrono::system_clock::now() - launchDate).count();
    // A quit this soon after launch is blamed on the early images, so the next launch does without
    // them. This comes before the state check, so it applies even where the exit itself goes
    // unreported.
    if (const auto preloaded = files_.preloaded(); !preloaded.empty() && since < limits_.earlyImagesGrace) {
        std::vector<std::string> files;
        for (const auto& p : preloaded) files.push_back(Files::lastComponent(p));
        values_.send(Event::warning("the app quit soon after starting with " + joined(files) +
                            " loaded early; the next launch loads them after it starts instead"));
        files_.clearLaunchImages();
        files_.clearPreloaded();
    }
    State st = values_.state();
    // A launch or rebuild is already replacing the app and a stopped session wants no relaunch, so
    // the exit is not news in these states.
    if (st == State::launching || st == State::rebuilding || st == State::stopped) return;
    exitedAt = std::chrono::system_clock::now();
    values_.setState(State::appExited);
    values_.send(Event::warning(fmt::format("app exited (status {}). The next save relaunches it.", status)));
    // Name, date and delay are copied here because the pool task below runs off the work queue.
    auto name = values_.settings() ? values_.settings()->productName : std::string();
    auto after = launchDate;
    double delay = limits_.crashReportDelay;
    std::weak_ptr<const void> owner = values_.owner;
    GlobalPool::async([this, owner, name, after, delay] {
        // The report may appear only some time after the exit. The session is locked after this
        // sleep, not before, so the wait does not keep a finished session alive.
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        auto live = owner.lock();
        if (!live || values_.isStopped()) return;
        auto report = CrashReports::latest(name, after);
        if (!report) return;
        console.setCrash(report);
        values_.send(Event::error("app crashed:\n" + *report));
    });
}

std::shared_ptr<Subprocess> Launcher::currentApp() const {
    std::lock_guard g(appLock_);
    return app_;
}

// Leaves null behind, which waitForHello takes as the sign that a stop came.
std::shared_ptr<Subprocess> Launcher::takeApp() {
    std::lock_guard g(appLock_);
    return std::exchange(app_, nullptr);
}

bool Launcher::keepApp(std::shared_ptr<Subprocess> process) {
    {
        std::lock_guard g(appLock_);
        // The stop marks itself before it takes the app, so one of the two always ends it.
        if (!values_.isStopped()) {
            app_ = std::move(process);
            return true;
        }
    }
    // Ended after appLock_ is released, so currentApp and takeApp need not wait for it.
    if (process) process->terminate();
    return false;
}

void Launcher::waitForHello(const SimDevice& dev, const AppBuildSettings& app, SteadyClock::time_point launchStart) {
    // The relaunch comes back into waitForHello, so the callers must bound it. Misses 1, 2 and 3
    // in a row set launchFailures to 1, 2 and 3, and only the value 2 restarts; restartedForCache
    // allows one cache restart until a hello clears it.
    auto restart = [&] {
        Shell::Options o;
        o.timeout = 60;
        try {
            Shell::xcrun({"simctl", "shutdown", dev.udid}, o);
        } catch (const std::exception&) {
            // A device that will not shut down fails the boot below, which says why.
        }
        bootSimulator(dev, buildHandle_);
        installAndLaunchLocked(std::nullopt);
    };

    auto deadline = SteadyClock::now() + std::chrono::duration<double>(limits_.launchHello);
    bool checked = false;
    while (SteadyClock::now() < deadline) {
        if (values_.isStopped()) return;  // a stop ends the wait within one slice
        if (connected.wait(limits_.launchCheck)) {
            stepLog_.add("launch", millisSince(launchStart));
            launchFailures = 0;
            restartedForCache = false;
            return;
        }
        // The crash reports are searched once. After that the loop goes on waiting for the hello
        // until the deadline, since the console process can end while the app runs on.
        if (checked) continue;
        auto running = currentApp();
        if (!running) return;  // a stop took it
        if (running->isRunning()) continue;
        checked = true;
        std::this_thread::sleep_for(std::chrono::duration<double>(limits_.launchCheck));
        std::optional<std::string> report;
        // Up to ten looks with nine pauses between them; the tenth leaves without sleeping. A stop
        // ends the search early.
        for (int look = 0; look < 10 && !values_.isStopped(); ++look) {
            report = CrashReports::latest(app.productName, launchDate);
            if (report || look == 9) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(limits_.launchCheck));
        }
        if (report && CrashReports::isSimulatorCacheCrash(*report) && !restartedForCache) {
            // Set before the restart, because the nested launch runs this same check.
            restartedForCache = true;
            stepLog_.add("launch", millisSince(launchStart));
            values_.send(Event::info("the simulator is refusing to start the app (it dies in dyld_sim before any of its code "
                             "runs, which follows a crash loop or a broken cache); restarting the simulator"));
            restart();
            return;
        }
    }
    if (values_.isStopped()) return;
    // Reached only when the deadline passed without a hello, so failed launches are timed too.
    stepLog_.add("launch", millisSince(launchStart));
    ++launchFailures;
    values_.send(Event::warning(fmt::format("app launched but the runtime did not connect within {}s", limits_.launchHello)));
    if (launchFailures == 2) {
        values_.send(Event::info("restarting the simulator to clear a stuck launch"));
        restart();
    }
}

}  // namespace pevra
