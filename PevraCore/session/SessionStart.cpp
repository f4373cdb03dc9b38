/*
 * Takes a session from a project folder to a running app that is watched for changes. Preparation
 * finds the container and lists its schemes and simulators; the start then takes the project lock,
 * holds a simulator, loads or makes a build while that simulator boots, builds in late edits and
 * launches. The start runs as one block on the work queue, while a stop may come from another
 * thread, so it checks for one between long steps. What it took after a stop must be given back by
 * the start itself, and its errors reach the caller by rethrowing.
 */
#include "session/Session.h"

#include <algorithm>

#include <fmt/format.h>

#include "compile/DirectJobs.h"
#include "compile/FileInjection.h"
#include "compile/JobStore.h"
#include "session/AppInstaller.h"
#include "session/CompilerWarmUp.h"
#include "session/Launcher.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"
#include "xcode/XcodeDerivedData.h"

namespace pevra {

// The session's own value types and helpers, named as its members name them.
using namespace SessionTypes;
using namespace BuildSupport;
using namespace RebuildSupport;

namespace {

// The shared package checkouts folder of the container (not created).
std::string packagesDir(const XcodeContainer& container, const SessionValues& values) {
    // The folder is named after the container without its extension: /a/App.xcodeproj gives App. A
    // name whose sole dot comes first is kept whole.
    std::string name = Files::lastComponent(container.path);
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    std::string dir = Paths::applicationSupport() + "/Pevra/SourcePackages/" + name;
    if (auto note = XcodeDerivedData::adoptPackages(container.path, dir, XcodeDerivedData::root()))
        values.send(SessionTypes::Event::info(*note));
    return dir;
}

}  // namespace

// Finds the container and ranks its schemes. The failures it detects itself set the state to
// failed before throwing, and a folder or project that has gone is also reported as missing.
Session::Prepared Session::prepare() {
    bool wasStarting = starting_;
    setState(State::preparing);
    const Config cfg = config();
    auto found = XcodeContainer::discover(cfg.folder);
    if (!found) {
        setState(State::failed);
        // A folder that exists but holds no project is a plain error; the missing report is for a
        // folder that has gone.
        if (Files::exists(cfg.folder)) throw PevraError("no .xcodeproj or .xcworkspace in " + cfg.folder);
        values_.reportMissing(cfg.folder, /*again=*/true);
        throw PevraError("The project folder isn't at " + cfg.folder + " any more. Open it from where it is now.");
    }
    setContainer(*found);
    if (auto missing = missingProject()) {
        setState(State::failed);
        values_.reportMissing(*missing, /*again=*/true);
        std::string name = Files::lastComponent(found->path);
        if (Text::endsWith(*missing, "project.pbxproj"))
            throw PevraError(name + " is missing its project.pbxproj file, so there's nothing to build. Restore it from "
                                    "version control, or open the project from where it is now.");
        throw PevraError(name + " isn't there any more. Open the project from where it is now.");
    }
    // Withdraws an earlier missing report now that the project has been found.
    values_.reportMissing(std::nullopt);
    Prepared out;
    out.schemes = found->rankedSchemes(stateDir(), packagesDir(*found, values_), buildHandle);
    out.devices = Simulator::devices();
    // Called from start, the state has to stay at preparing, since the start is still under way.
    if (!wasStarting) setState(State::idle);
    return out;
}

// Returns what the fast rebuild relinked, or nullopt when nothing was built in. A rebuild that
// declines or throws doesn't stop the launch. Borrowed builds are left out, as are edits to files
// other than Swift sources.
std::optional<std::vector<std::string>> Session::rebuildEditsBeforeLaunchLocked(bool launchingCurrentBuild) {
    if (!launchingCurrentBuild || builder_.borrowed()) return std::nullopt;
    std::vector<std::string> edits;
    for (const auto& path : builder_.editsSinceBuild())
        if (Text::endsWith(path, ".swift")) edits.push_back(path);
    if (edits.empty()) return std::nullopt;
    send(Event::info(std::to_string(edits.size()) + " file(s) were saved after the build; building them in first"));
    try {
        if (fastRebuildLocked(edits)) {
            // Set again after the rebuild attempt, here and on the fall-through below, so the
            // launch goes on in the launching state either way.
            setState(State::launching);
            return fastRebuild_.links().lastRelinked;
        }
    } catch (const std::exception& e) {
        send(Event::warning(std::string("couldn't build them in first (") + e.what() + "); they reload once the app runs"));
    }
    setState(State::launching);
    return std::nullopt;
}

// Blocks the caller until the app runs or the start fails, so it must not be called from the work
// queue itself. The exception is carried out of the block and rethrown on the calling thread.
void Session::start() {
    std::exception_ptr error;
    workQueue->sync([&] {
        // What the start takes after a stop has released everything, it gives back itself.
        bool tookLock = false;
        bool projectRead = false;
        std::optional<SimDevice> held;
        auto giveBack = [&] {
            if (tookLock) releaseProjectLock();
            if (held) Simulator::release(*held);
        };
        try {
            starting_ = true;
            setState(State::preparing);
            takeProjectLock();
            // Set after the lock is taken: if taking it throws, there is nothing to give back.
            tookLock = true;
            send(Event::progress("Reading the project…"));
            if (!container()) prepare();
            XcodeContainer box = *container();
            std::string packages = packagesDir(box, values_);
            auto schemes = box.rankedSchemes(stateDir(), packages, buildHandle);
            if (schemes.empty()) throw PevraError("no schemes in " + box.path);
            const Config cfg = config();
            // A configured scheme wins over the ranking and isn't checked against the list.
            setScheme(cfg.scheme.value_or(schemes.front()));
            send(Event::info("project " + box.path + "  scheme " + scheme()));

            SimDevice dev = Simulator::pickAndHold(cfg.device);
            // Recorded at once, so a stop noticed at a later step still gets the simulator
            // released.
            held = dev;
            setDevice(dev);
            // The runtime's last dotted part is shown: com.apple.CoreSimulator.SimRuntime.iOS-17-0
            // gives iOS-17-0.
            auto dot = dev.runtime.rfind('.');
            send(Event::info("simulator " + dev.name + " (" + (dot == std::string::npos ? "" : dev.runtime.substr(dot + 1)) + ")"));
            if (isStopped()) throw PevraError("stopped");

            // Shared ownership, because a failing build can leave this block while the boot task
            // is still using both.
            auto bootGroup = std::make_shared<WaitGroup>();
            auto bootError = std::make_shared<std::exception_ptr>();
            if (dev.state == "Booted") {
                bootSimulator(dev, buildHandle);
            } else {
                // Entered before the task is queued; otherwise the wait below could pass before
                // the boot had begun.
                bootGroup->enter();
                std::weak_ptr<Session> weak = weak_from_this();
                GlobalPool::async([weak, dev, bootGroup, bootError] {
                    if (auto self = weak.lock()) {
                        try {
                            self->bootSimulator(dev, self->buildHandle);
                        } catch (...) {
                            *bootError = std::current_exception();
                        }
                    }
                    // Reached even when the session is gone or the boot threw, as a missed leave
                    // would block the wait for good.
                    bootGroup->leave();
                });
            }

            builder_.readBuildSettings(box, schemes, packages, dev);
            send(Event::progress(""));
            // From here on, a failed start still watches the sources.
            projectRead = true;

            const bool current = builder_.loadOrBuild([&] { installer_.showXcodeBuild(bootGroup); });

            std::vector<std::string> jobKeys, templateKeys;
            for (const auto& m : modules()) {
                jobKeys.push_back(FileInjection::jobsKey(m));
                templateKeys.push_back(DirectJobs::key(m));
            }
            JobStore::keep(stateDir() + "/jobs.json", jobKeys, templateKeys);

            warmUp_.start();
            launcher_.startLink();
            // While the simulator boots.
            const auto rebuilt = rebuildEditsBeforeLaunchLocked(current);
            if (isStopped()) throw PevraError("stopped");

            // A zero wait just polls, so the progress line appears only if the boot is still
            // running.
            if (!bootGroup->wait(0)) {
                std::string name = dev.name;
                if (auto at = name.find(Simulator::ownedSuffix); at != std::string::npos) name.resize(at);
                send(Event::progress("Starting " + name + "…"));
                // The boot gives up by its own limits, and a stop cancels it through the handle.
                bootGroup->wait();
                send(Event::progress(""));
            }
            // Read after the wait, when the boot task has finished writing it.
            if (*bootError) std::rethrow_exception(*bootError);
            if (isStopped()) throw PevraError("stopped");

            launcher_.installAndLaunchLocked(rebuilt);
            if (isStopped()) throw PevraError("stopped");
            builder_.freezeInterfaces();
            startWatching();
            setState(State::ready);
            starting_ = false;
        } catch (...) {
            // Cleared on failure as on success, because prepare reads it to decide whether to
            // return to idle.
            starting_ = false;
            if (isStopped()) {
                // The stop released what it saw; what was taken after it goes back here.
                giveBack();
            } else {
                setState(State::failed);
                // A build or launch that failed is mended by a save: the session watches for it,
                // and the rebuild it makes launches as any other.
                if (projectRead) {
                    try {
                        startWatching();
                    } catch (const std::exception&) {
                        // Without a watcher the start's own error is still the one to report.
                    }
                }
            }
            // The inner handler has ended by now, so this is the start's own error again and not
            // the watcher's.
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
}

}  // namespace pevra
