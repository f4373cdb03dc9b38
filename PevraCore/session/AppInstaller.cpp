/*
 * Gets a built app into a simulator with as little copying as it can, and shows an earlier build
 * while a long first one runs. putBuildOnDevice tries the cheapest way first: copy the rebuilt
 * products, keep a bundle that already matches, sync file by file, and only then install. The
 * in-place ways start from installedBundle, whose cached folder is shared with the preview's
 * background task under a lock. The preview reports back through previewInstalled, which lets the
 * next install try the sync. putBuildOnDevice does not stop a preview itself, so cancelPreview has
 * to run before it.
 */
#include "session/AppInstaller.h"

#include <filesystem>
#include <future>
#include <thread>
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/Paths.h"
#include "platform/ProcessLedger.h"
#include "session/Builder.h"
#include "livestate/ProjectWalk.h"
#include "platform/Shell.h"
#include "support/Files.h"
#include "support/SerialQueue.h"
#include "support/LocaleTime.h"
#include "support/Parallel.h"
#include "support/Text.h"
#include "xcode/XcodeDerivedData.h"

namespace pevra {

namespace {

namespace fs = std::filesystem;
using Event = SessionTypes::Event;
using State = SessionTypes::State;
using SteadyClock = std::chrono::steady_clock;

struct Facts {
    int64_t size = 0;
    timespec modified{};
};

// Every regular file below the bundle by relative path, hidden ones too; links are not followed,
// so a walk never leaves the bundle.
std::map<std::string, Facts> bundleFiles(const std::string& bundle) {
    std::map<std::string, Facts> out;
    // Relative paths are cut at the root's length plus one slash, so the root must not end in a
    // slash itself: "/b/App.app" has 10 characters, and "/b/App.app/Info.plist" from position 11
    // on is "Info.plist".
    std::string root = bundle;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    ProjectWalk::files(root, {false, nullptr}, [&](const std::string& path, const struct stat& st) {
        out.emplace(path.substr(root.size() + 1), Facts{int64_t(st.st_size), st.st_mtim});
        return true;
    });
    return out;
}

double seconds(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

// Replaces the destination by a copy of `from` through a temporary file beside it.
std::optional<std::string> replaceFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    if (ec) return ec.message();
    // The temporary file lies in the destination's folder, so the rename stays on one file system
    // and swaps the file in one step: a reader finds the old file or the new one, not a
    // half-written one.
    std::string temp = to + ".pevra-new";
    fs::remove(temp, ec);
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) return ec.message();
    fs::rename(temp, to, ec);
    if (ec) {
        fs::remove(temp, ec);
        return ec.message();
    }
    return std::nullopt;
}

}  // namespace

AppInstaller::AppInstaller(SessionValues& values, const SessionTypes::Limits& limits, Builder& builder, StepLog& stepLog)
    : values_(values), limits_(limits), builder_(builder), stepLog_(stepLog) {}

std::optional<std::string> AppInstaller::installedBundle() const {
    auto dev = values_.device();
    auto app = values_.settings();
    if (!dev || !app) return std::nullopt;
    // The closing slash keeps the prefix test to whole folders; without it a folder whose name
    // merely begins with this udid would pass. Both sides are made canonical, so links in either
    // path do not spoil the test.
    const std::string inside = Paths::canonical(Paths::simulatorDevices() + "/" + dev->udid) + "/";
    // Only a bundle inside the device's own folder is ours to change or delete in.
    auto usable = [&](const std::string& bundle) {
        return Text::startsWith(bundle, inside) && Files::exists(bundle + "/Info.plist");
    };
    // A launch asks several times and the simulator tool takes a process start to answer; the folder
    // only moves on a reinstall, which removes the old one or goes through `forgetInstalledBundle`.
    {
        std::lock_guard g(installedLock_);
        // Keyed by device and bundle id, so a change of either misses the cache without anyone
        // having to forget it.
        if (installed_ && (*installed_)[0] == dev->udid && (*installed_)[1] == app->bundleIdentifier) {
            std::string bundle = Paths::canonical((*installed_)[2]);
            if (usable(bundle)) return bundle;
            installed_.reset();
        }
    }
    // The lock is not held here, so a slow answer does not block the preview's task in
    // forgetInstalledBundle.
    auto path = Simulator::appContainer(*dev, app->bundleIdentifier);
    if (!path || path->empty() || path->front() != '/' || !Text::endsWith(*path, ".app")) return std::nullopt;
    std::string bundle = Paths::canonical(*path);
    if (!usable(bundle)) return std::nullopt;
    std::lock_guard g(installedLock_);
    installed_ = {dev->udid, app->bundleIdentifier, bundle};
    return bundle;
}

void AppInstaller::forgetInstalledBundle() const {
    std::lock_guard g(installedLock_);
    installed_.reset();
}

// Nothing is undone on failure: files copied before the failing one stay in the bundle, and
// putBuildOnDevice goes on to the checks that look at every file.
bool AppInstaller::updateInstalledApp(const std::vector<std::string>& products) {
    auto installed = installedBundle();
    if (!installed) return false;
    std::string built = Paths::standardized(values_.settings()->productPath);
    for (const auto& product : products) {
        std::string path = Paths::standardized(product);
        // Products built outside the app bundle have no place in it and are passed over, not
        // treated as failures. With "/d/App.app" as the built bundle, "/d/App.app/Frameworks/Kit"
        // goes to "Frameworks/Kit" in the installed one.
        if (!Text::startsWith(path, built + "/")) continue;
        std::string rel = path.substr(built.size() + 1);
        if (auto error = replaceFile(path, *installed + "/" + rel)) {
            forgetInstalledBundle();
            values_.send(Event::info("could not update " + rel + " in place (" + *error + "); reinstalling"));
            return false;
        }
    }
    return true;
}

bool AppInstaller::installedAppIsCurrent() {
    auto installed = installedBundle();
    if (!installed) return false;
    auto built = bundleFiles(Paths::standardized(values_.settings()->productPath));
    if (built.empty()) return false;
    auto have = bundleFiles(*installed);
    // Equal counts, together with every built path being found below, mean that both bundles hold
    // the same set of paths, so a leftover file in the installed one is noticed too.
    if (have.size() != built.size()) return false;
    // Every file counts: a changed resource must not stay stale on the device.
    for (const auto& [rel, facts] : built) {
        auto it = have.find(rel);
        if (it == have.end() || it->second.size != facts.size) return false;
        // An installed file may be newer than the built one, or up to a second older: for a file
        // built at 100.5, one from 99.6 passes and one from 99.4 does not.
        if (seconds(it->second.modified) < seconds(facts.modified) - 1) return false;
    }
    return true;
}

// Compares bytes rather than times, so it also serves a bundle that came from a different build
// run.
std::optional<AppInstaller::Synced> AppInstaller::syncInstalledApp() {
    auto start = SteadyClock::now();
    auto lapStart = start;
    std::vector<std::string> laps;
    auto lap = [&](const char* name) {
        auto now = SteadyClock::now();
        laps.push_back(fmt::format("{} {}ms", name,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(now - lapStart).count()));
        lapStart = now;
    };
    auto installed = installedBundle();
    if (!installed) return std::nullopt;
    lap("find");
    std::string builtPath = Paths::standardized(values_.settings()->productPath);
    // The two walks overlap: each waits mostly on the file system.
    auto walking = std::async(std::launch::async, [&] { return bundleFiles(*installed); });
    auto built = bundleFiles(builtPath);
    auto have = walking.get();
    // With no built files, the removal loop below would delete every file of the installed bundle.
    if (built.empty()) return std::nullopt;
    lap("list");
    std::vector<std::string> names;
    for (const auto& [rel, facts] : built) names.push_back(rel);
    // One char per file instead of vector<bool>, which packs neighbouring flags together: the
    // parallel workers write different elements at the same time.
    std::vector<char> changed(names.size(), 0);
    Parallel::forEach(int(names.size()), [&](int i) {
        auto it = have.find(names[i]);
        changed[i] = it == have.end() || it->second.size != built.at(names[i]).size ||
                     !BuildSupport::sameBytes(builtPath + "/" + names[i], *installed + "/" + names[i]);
    });
    lap("compare");
    int count = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!changed[i]) continue;
        if (auto error = replaceFile(builtPath + "/" + names[i], *installed + "/" + names[i])) {
            forgetInstalledBundle();
            values_.send(Event::info("could not update " + names[i] + " in place (" + *error + "); installing"));
            return std::nullopt;
        }
        ++count;
    }
    // Files the build does not have go last, once every copy has succeeded. A removal that fails
    // is ignored, and removals are not part of the count.
    for (const auto& [rel, facts] : have) {
        if (built.count(rel)) continue;
        std::error_code ec;
        fs::remove(*installed + "/" + rel, ec);
    }
    lap("copy");
    return Synced{count, Text::joined(laps, ", ")};
}

void AppInstaller::showXcodeBuild(std::shared_ptr<WaitGroup> after) {
    auto app = values_.settings();
    auto dev = values_.device();
    if (!app || !dev) return;
    auto candidate = previewApp(*app);
    if (!candidate) return;
    values_.send(Event::info(candidate->source + " is from " + LocaleTime::mediumDateShortTime(candidate->built) +
                             "; if this build takes a while, that one goes on the phone meanwhile"));
    // Entered before the task is queued, so a cancelPreview right after this call already finds
    // the preview busy and waits for it.
    previewing.enter();
    const double delay = values_.checkoutFolder() ? builder_.buildLimits.previewDelayWorktree : builder_.buildLimits.previewDelay;
    const double poll = builder_.buildLimits.previewPoll;
    const double installLimit = limits_.previewInstall, launchLimit = limits_.previewLaunch;
    // The delay counts from here, so the wait for `after` uses it up too: with a delay of 20 s and
    // a boot of 15 s, about 5 s of polling remain.
    const auto entered = std::chrono::steady_clock::now();
    // The task touches this object only while it holds the session, which owns it.
    std::weak_ptr<const void> owner = values_.owner;
    auto handle = previewHandle_;
    GlobalPool::async([this, owner, after, delay, poll, installLimit, launchLimit, entered, handle,
                       candidate = *candidate, udid = dev->udid, bundle = app->bundleIdentifier] {
        if (after) after->wait();
        // Holds the session just long enough to read its state. Nothing means the session is gone;
        // that ends the polling and compares unequal to `building`, so no install starts.
        auto state = [&]() -> std::optional<State> {
            if (auto keep = owner.lock()) return values_.state();
            return std::nullopt;
        };
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count() < delay) {
            auto s = state();
            if (!s || (*s != State::preparing && *s != State::building)) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(poll));
        }
        try {
            if (state() == State::building) {
                Shell::Options o;
                o.handle = handle;
                o.timeout = installLimit;
                auto installed = Shell::xcrun({"simctl", "install", udid, candidate.path}, o);
                if (auto keep = owner.lock()) forgetInstalledBundle();
                // Asked again because the install takes time: the build may have ended meanwhile,
                // and the earlier app must not be launched over its result.
                if (installed.ok() && !handle->cancelled() && state() == State::building) {
                    o.timeout = launchLimit;
                    auto launched = Shell::xcrun({"simctl", "launch", udid, bundle}, o);
                    // It runs on after this call ("<bundle>: <pid>"): recorded, so that a Pevra killed
                    // before its launch replaced it does not leave it running.
                    if (auto pid = Simulator::launchedPid(launched.out, bundle)) ProcessLedger::add(*pid);
                    if (launched.ok() && !handle->cancelled())
                        if (auto keep = owner.lock()) {
                            previewInstalled = true;
                            values_.send(Event::xcodeBuildShown(candidate.built, candidate.source));
                        }
                }
            }
        } catch (...) {
            // Showing the earlier build is a courtesy; the real build goes on.
        }
        // Placed after the catch, so an install or launch that throws still releases whoever waits
        // in cancelPreview. When the session is gone, the wait group is gone with it and must not
        // be touched.
        if (auto keep = owner.lock()) previewing.leave();
    });
}

// The cancel comes before the wait, or the wait could last as long as a running install. Once this
// returns, the task has left and does nothing more on the device.
void AppInstaller::cancelPreview() {
    if (!previewing.busy()) return;
    previewHandle_->cancel();
    previewing.wait();
}

std::optional<AppInstaller::PreviewCandidate> AppInstaller::previewApp(const AppBuildSettings& app) const {
    std::vector<PreviewCandidate> candidates;
    const auto c = values_.container();
    const std::string root = XcodeDerivedData::root();
    const auto dateFrom1970 = BuildSupport::dateFrom1970;
    if (c)
        if (auto built = XcodeDerivedData::simulatorApp(c->path, app.productPath, root))
            candidates.push_back({built->path, dateFrom1970(built->built), "Xcode's build"});

    if (auto checkout = values_.checkoutFolder()) {
        auto states = values_.checkoutStateDirs();
        if (builder_.xcodeBuild() && !states.empty() && Text::startsWith(app.productPath, builder_.xcodeBuild()->derivedData + "/")) {
            // The same product below the checkout's build folder: "/t/DD/Build/App.app" with
            // derived data "/t/DD" and state folder "/c/s" becomes
            // "/c/s/DerivedData/Build/App.app".
            const std::string theirs =
                states.front() + "/DerivedData" + app.productPath.substr(builder_.xcodeBuild()->derivedData.size());
            auto built = Files::modificationTime(theirs);
            if (Files::exists(theirs + "/Info.plist") && built)
                candidates.push_back({theirs, dateFrom1970(*built), "Your checkout's build"});
        }
        const std::string folder = values_.config().folder;
        // The project's path is moved from the task's folder onto the checkout:
        // "/t/ios/App.xcodeproj" with folder "/t" and checkout "/c" gives "/c/ios/App.xcodeproj".
        if (c && Text::startsWith(c->path, folder + "/"))
            if (auto built = XcodeDerivedData::simulatorApp(*checkout + c->path.substr(folder.size()), app.productPath, root))
                candidates.push_back({built->path, dateFrom1970(built->built), "Xcode's build"});
    }

    std::optional<PreviewCandidate> best;
    // Only a strictly newer build replaces the best one, so on equal dates the candidate added
    // first stays.
    for (const auto& candidate : candidates)
        if (!best || candidate.built > best->built) best = candidate;
    return best;
}

void AppInstaller::putBuildOnDevice(const SimDevice& dev, const AppBuildSettings& app,
                                    const std::optional<std::vector<std::string>>& updatedProducts) {
    if (updatedProducts && !updatedProducts->empty() && updateInstalledApp(*updatedProducts)) {
        size_t n = updatedProducts->size();
        values_.send(Event::info(fmt::format("updated {} {} in the installed app", n, n == 1 ? "binary" : "binaries")));
    } else if (installedAppIsCurrent()) {
        values_.send(Event::info("the installed app is the built one; not reinstalling"));
    } else {
        std::optional<Synced> synced;
        // The sync is tried only where an earlier build of this app is expected on the device;
        // otherwise, or when it gives up, `synced` stays empty and the install runs.
        if (previewInstalled || builder_.borrowed())
            stepLog_.timed("update the installed app in place", [&] { synced = syncInstalledApp(); });
        if (synced)
            values_.send(Event::info(fmt::format("the app on the phone was an earlier build of this one; updated {} of its "
                                                 "files in place ({})",
                                                 synced->files, synced->timing)));
        else
            stepLog_.timed("install", [&] {
                // An install may move the bundle to a new folder.
                forgetInstalledBundle();
                Simulator::install(dev, app.productPath);
                forgetInstalledBundle();
            });
    }
    // Cleared whichever branch ran, so the flag speaks for one install only.
    previewInstalled = false;
}

}  // namespace pevra
