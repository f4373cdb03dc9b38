// Building the person's app with xcodebuild, recording from its log what later direct rebuilds
// replay, and the build's companions: progress lines, touching sources, cleaning, and showing an
// earlier build while a slow first build runs.
#include "session/Session.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>

#include "platform/Host.h"
#include "session/ProjectWalk.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {

// The visitor in touchOneSourcePerTarget returns false once its count reaches this number, so the
// 200th file lets the walk go on and the 201st ends it.
constexpr int kTouchLimit = 201;
constexpr size_t kShownErrorLines = 20;

Session::Date now() { return std::chrono::system_clock::now(); }

// Also called from the catch block of buildLocked, where an exception thrown here would replace
// the build error that is about to be rethrown.
void writeQuietly(const std::string& path, const std::string& text) {
    try {
        Files::writeAtomically(path, text);
    } catch (...) {
        // A missing log or record only costs a later rebuild its shortcut.
    }
}

// Gives no value when the file cannot be read, so callers treat a first run as having nothing
// stored. T must offer a static decodeList.
template <typename T>
std::optional<std::vector<T>> decodeFile(const std::string& path) {
    auto text = Files::read(path);
    if (!text) return std::nullopt;
    return T::decodeList(*text);
}

/// The last path component of the first piece that begins with a slash (else of the whole line).
std::string fileOf(const std::vector<std::string>& pieces, std::string_view line) {
    // For "Ld /out/App normal" the pieces are "Ld", "/out/App" and "normal"; the second is the
    // first with a leading slash, so the result is "App".
    for (const auto& piece : pieces)
        if (Text::startsWith(piece, "/")) return Files::lastComponent(piece);
    return Files::lastComponent(line);
}

std::string moduleOf(const std::vector<std::string>& pieces) {
    for (size_t i = 1; i < pieces.size(); ++i)
        if (!Text::endsWith(pieces[i], "Compilation") && pieces[i] != "\\") return pieces[i];
    return {};
}

// A newly found record replaces the one held under the same module name, while modules absent from
// this log keep theirs. The names also go into `seen`, which lets buildLocked tell modules
// compiled now from those carried over.
void mergeRecords(std::map<std::string, ModuleCompileInfo>& byName, std::set<std::string>& seen,
                  const BuildLog::Steps& found) {
    for (auto& record : Session::compileRecords(found)) {
        // Must come before the move below, after which the record's name can no longer be relied
        // on.
        seen.insert(record.moduleName);
        byName[record.moduleName] = std::move(record);
    }
}

// Keyed by output path, so linking the same product again replaces its earlier step instead of
// adding a second one.
void mergeLinks(std::map<std::string, BuildLog::LinkStep>& byOutput, const BuildLog::Steps& found) {
    for (auto& step : BuildLog::links(found)) byOutput[step.output] = std::move(step);
}

}  // namespace

std::vector<ModuleCompileInfo> BuildSupport::compileRecords(std::string_view log) {
    return compileRecords(BuildLog::readSteps(log));
}

std::vector<ModuleCompileInfo> BuildSupport::compileRecords(const BuildLog::Steps& found) {
    std::vector<ModuleCompileInfo> out;
    // A log may hold compile steps for several architectures. Only those matching this host's
    // simulator are kept, so merging by module name cannot pick a record for another one.
    for (auto& record : BuildLog::modules(found))
        if (record.arch == Host::simulatorArch()) out.push_back(record.withPlainPaths());
    return out;
}

// Turns one log line into a short message, or no value when the line is not a step worth showing.
// buildLocked restarts its progress interval only when a message comes back.
std::optional<std::string> BuildSupport::progressLine(std::string_view raw) {
    const std::string_view line = Text::trim(raw, " \t");
    auto starts = [&](std::string_view p) { return Text::startsWith(line, p); };
    std::vector<std::string> pieces = Text::split(line, ' ');
    if (starts("SwiftCompile ") || starts("CompileSwift ")) return "compiling " + fileOf(pieces, line);
    // The log writes this step with a plain space or with a backslash before the space, so both
    // prefixes are tested; moduleOf copes with either form.
    if (starts("SwiftDriver ") || starts("SwiftDriver\\ Compilation ")) return "compiling module " + moduleOf(pieces);
    if (starts("CompileC ")) return "compiling " + fileOf(pieces, line);
    if (starts("Ld ")) return "linking " + fileOf(pieces, line);
    // There is no trailing space in this prefix, so longer step names that begin the same way
    // match too.
    if (starts("CompileAssetCatalog")) return "compiling assets";
    if (starts("CompileStoryboard") || starts("CompileXIB")) return "compiling " + fileOf(pieces, line);
    if (starts("ProcessInfoPlistFile")) return "processing Info.plist";
    if (starts("Resolve Package Graph") || starts("Resolved source packages")) return "resolving packages";
    if (starts("CodeSign ")) return "signing";
    if (starts("Copy ") || starts("CpResource")) return "copying resources";
    return std::nullopt;
}

// Sets the times of Swift sources near the project to the present, so that xcodebuild compiles
// them again and prints the commands buildLocked wants to record. File contents stay as they are.
// Does nothing without a container.
void Session::touchOneSourcePerTarget() {
    auto c = container();
    if (!c) return;
    int touched = 0;
    // Skipped folders hold other tasks' worktrees and build products; links are not followed.
    ProjectWalk::files(Files::deletingLastComponent(c->path), {false, &skippedFolders()},
                       [&](const std::string& path, const struct stat&) {
                           // Returning true here goes on to the next file without counting this
                           // one towards the limit.
                           if (!Text::endsWith(path, ".swift") || Text::contains(path, "DerivedData") ||
                               Text::contains(path, ".build/"))
                               return true;
                           ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
                           return ++touched < kTouchLimit;
                       });
}

// Removes build products and the records listed here, but not links.json, links-recorded,
// assets.json or resources.json. The next buildLocked therefore still merges the stored link steps
// and still finds the marker that stops a second recording run. Fields in memory are not reset.
void Session::cleanBuildFolder() {
    for (const char* name :
         {"DerivedData", "modules.json", "snapshots.json", "thunks", "build.log", "jobs.json", "build-resources.json"})
        Files::removeAll(stateDir_ + "/" + name);
}

// The diagnostics are set when the main xcodebuild run in buildLocked fails and reset when it
// succeeds, so after a good run there is no issue to report.
std::optional<BuildIssue> Session::lastIssue() const {
    if (!lastBuildDiagnostics) return std::nullopt;
    return BuildIssue::first(*lastBuildDiagnostics);
}

Session::Date BuildSupport::savedDate(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Date(std::chrono::seconds(-62135596800));  // year 1
    auto at = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
    // Moving a file into place or copying it with its times kept can leave an old modification
    // time, but the status change time is fresh. Taking the later of the two lets such a file
    // count as newly saved.
    auto later = std::max(at(st.st_mtim), at(st.st_ctim));
    return Date(std::chrono::duration_cast<Date::duration>(later));
}

// FNV-1a, so a hash recorded by one process still matches in the next.
int64_t BuildSupport::textHash(std::string_view text) {
    // Parsed as unsigned because the upper half of the 64-bit range would make a signed parse
    // throw. The cast then maps those values to negatives, for example ffffffffffffffff to -1,
    // which is harmless as hashes are only compared for equality.
    return static_cast<int64_t>(std::stoull(Shell::stableHash64(text), nullptr, 16));
}

// Lists the source paths whose text on disk still hashes to the value stored with their launch
// image. A good build empties launchImages, so the list is empty until new images are added.
std::vector<std::string> Session::preloadedCurrent() const {
    std::vector<std::string> out;
    for (const auto& [path, image] : launchImages) {
        // A pruned or deleted library cannot be preloaded, so its file is not current.
        if (!Files::exists(image.dylib)) continue;
        auto text = Files::read(path);
        // A file that cannot be read or is not valid UTF-8 is left out, as if it had been edited.
        if (text && Text::isValidUTF8(*text) && textHash(*text) == image.textHash) out.push_back(path);
    }
    return out;
}

// Runs xcodebuild, then merges the steps in its log with those stored earlier and saves the result
// for direct rebuilds. The caller must hold the session lock. `initial` selects the announced
// state, and either flag permits the extra recording run. Failures of the main run are reported as
// events and then rethrown.
void Session::buildLocked(bool initial, bool record) {
    assertLocked();
    aheadGroup.wait();
    settlePendingDriversLocked(false);

    setState(initial ? State::building : State::rebuilding);
    buildStarted = now();
    // The old stamp goes before any work starts, and a new one is written only by the last
    // statement. A build that throws in between therefore does not reach the new stamp.
    invalidateBuildStamp();
    // The stamp is the start of the last run whose output is recorded: a file saved after it
    // counts as an edit, one touched before it does not.
    Date runStart = *buildStarted;

    const auto app = settings();
    if (!app || !xcodeBuild) throw PevraError("the build settings are not known yet");
    send(Event::info("building " + app->targetName + " \u2192 " + app->bundleIdentifier));

    const auto began = std::chrono::steady_clock::now();
    // Guards the line lists and the progress time, which the output callback changes while the
    // build runs.
    std::mutex linesLock;
    std::vector<std::string> allLines;
    std::vector<std::string> errorLines;
    std::optional<Clock::TimePoint> lastProgress;
    const double every = buildLimits.progressEvery;

    std::string output;
    try {
        output = xcodeBuild->build(buildHandle, [&](const std::string& line) {
            std::optional<std::string> text;
            {
                std::lock_guard g(linesLock);
                allLines.push_back(line);
                if (Text::contains(line, "error:")) errorLines.push_back(line);
                const auto t = Clock::current().now();
                // The first recognised line is shown at once, later ones only after the interval.
                // With an interval of 1 second and a message at 0.0, a line at 0.4 is dropped, an
                // unrecognised one at 1.2 changes nothing, and a recognised one at 1.3 is shown.
                if (!lastProgress || t - *lastProgress > Clock::seconds(every)) {
                    text = progressLine(line);
                    if (text) lastProgress = t;
                }
            }
            // Sent after the lock is released, so handling the event cannot hold up or deadlock
            // the collecting of lines.
            if (text) send(Event::progress(*text));
        });
    } catch (const std::exception& e) {
        std::lock_guard g(linesLock);
        lastBuildDiagnostics = e.what();
        // `output` was never assigned because build threw, so the log is put together from the
        // lines collected so far.
        writeQuietly(buildLogPath(), Text::joined(allLines, "\n"));
        send(Event::error("build failed"));
        for (size_t i = 0; i < errorLines.size() && i < kShownErrorLines; ++i) send(Event::error(errorLines[i]));
        throw;
    }

    send(Event::progress(""));
    lastBuildDiagnostics.reset();
    launchImages.clear();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    send(Event::info(fmt::format("build ok in {:.1f}s", took)));
    writeQuietly(buildLogPath(), output);

    // An incremental build logs only the modules it compiled again. Starting from the stored
    // records keeps the commands of the unchanged ones.
    std::map<std::string, ModuleCompileInfo> byName;
    if (auto previous = decodeFile<ModuleCompileInfo>(stateDir_ + "/modules.json"))
        for (const auto& r : *previous) byName[r.moduleName] = r.withPlainPaths();
    std::set<std::string> seen;
    // The log is read once for every kind of step; the views point into `output`.
    const auto found = BuildLog::readSteps(output);
    mergeRecords(byName, seen, found);

    auto ignore = [](const std::string&) {};
    if (byName.empty()) {
        send(Event::info("no compile commands recorded yet; forcing a recompile"));
        touchOneSourcePerTarget();
        // Taken after the touching and before the build. An earlier time would make the files just
        // touched look like edits made since the build.
        runStart = now();
        std::string again = xcodeBuild->build(buildHandle, ignore);
        const auto foundAgain = BuildLog::readSteps(again);
        recordFoundModuleCopies(foundAgain);
        mergeRecords(byName, seen, foundAgain);
    }
    if (byName.empty()) throw PevraError("could not recover Swift compile commands from the build log");

    // Captures byName by reference, so calling it again after the recording run stores the merged
    // records.
    auto storeModules = [&] {
        std::vector<ModuleCompileInfo> sorted;
        for (const auto& [name, r] : byName) sorted.push_back(r);  // by name already
        setModules(std::move(sorted));
        writeQuietly(stateDir_ + "/modules.json", ModuleCompileInfo::encodeList(modules()));
    };
    storeModules();

    std::map<std::string, BuildLog::LinkStep> byOutput;
    if (auto previous = decodeFile<BuildLog::LinkStep>(stateDir_ + "/links.json"))
        for (auto& step : *previous) byOutput[step.output] = std::move(step);
    mergeLinks(byOutput, found);

    const std::string recordedMarker = stateDir_ + "/links-recorded";
    // The extra run happens only when links are known for fewer than half the modules. With 10
    // modules, 4 links trigger it and 5 do not; with 1 module the integer division gives 0, so it
    // cannot trigger.
    if ((initial || record) && !Files::exists(recordedMarker) && byOutput.size() < byName.size() / 2) {
        send(Event::progress("Recording the build once, so later rebuilds can skip xcodebuild\u2026"));
        touchOneSourcePerTarget();
        const Date recordingStart = now();
        try {
            std::string recording = xcodeBuild->build(buildHandle, ignore);
            // Set only once the recording run has succeeded. If it throws, the stamp keeps the
            // start of the earlier run whose output was recorded.
            runStart = recordingStart;
            const auto foundRecording = BuildLog::readSteps(recording);
            recordFoundModuleCopies(foundRecording);
            mergeRecords(byName, seen, foundRecording);
            mergeLinks(byOutput, foundRecording);
            storeModules();
        } catch (...) {
            // The build as it is stays good; later rebuilds just cannot skip xcodebuild yet.
        }
        send(Event::progress(""));
    }
    // Written whether the recording run succeeded, failed or was not needed, so that a slow extra
    // build is not tried again each time.
    writeQuietly(recordedMarker, "");

    // Only modules compiled during this call are passed on; those known merely from modules.json
    // are left out.
    std::vector<ModuleCompileInfo> ran;
    for (const auto& m : modules())
        if (seen.count(m.moduleName)) ran.push_back(m);
    openDriverRecords().afterXcodebuild(ran);

    std::vector<BuildLog::LinkStep> sortedLinks;
    for (auto& [out, step] : byOutput) sortedLinks.push_back(std::move(step));
    // The map yields steps by output path, and the stable sort keeps that order among equals.
    // Steps A, B and C with orders 2, 1 and 2 become B, A, C.
    std::stable_sort(sortedLinks.begin(), sortedLinks.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    links = std::move(sortedLinks);
    writeQuietly(stateDir_ + "/links.json", BuildLog::LinkStep::encodeList(links));

    // Stored steps are loaded only when memory holds none, and before the new ones are recorded,
    // because an incremental log may not mention steps that had nothing to do.
    if (assetSteps.empty())
        if (auto stored = decodeFile<BuildLog::AssetStep>(stateDir_ + "/assets.json")) assetSteps = std::move(*stored);
    recordFoundAssetSteps(found);
    if (resourceSteps.empty())
        if (auto stored = decodeFile<BuildLog::ResourceStep>(stateDir_ + "/resources.json"))
            resourceSteps = std::move(*stored);
    recordFoundResourceSteps(found);
    recordFoundModuleCopies(found);
    moduleImports.clear();

    std::vector<std::string> names;
    for (const auto& m : modules()) names.push_back(m.moduleName + " (" + std::to_string(m.sourceFiles.size()) + " files)");
    send(Event::info("modules: " + Text::joined(names, ", ")));

    // Moves the start time forward if an extra run replaced the first one, so that the field
    // agrees with the stamp written below.
    buildStarted = runStart;
    refreshSnapshots();
    stampBuild(runStart);
}

// Offers an earlier build on the simulator while the real one is still running. Returns quietly if
// settings, device or a suitable earlier build is missing; otherwise the waiting and installing
// happen on a background thread.
void Session::showXcodeBuild(std::shared_ptr<WaitGroup> after) {
    auto app = settings();
    auto dev = device();
    if (!app || !dev) return;
    auto candidate = previewApp(*app);
    if (!candidate) return;
    send(Event::info(candidate->source + " is from " + LocaleTime::mediumDateShortTime(candidate->built) +
                     "; if this build takes a while, that one goes on the phone meanwhile"));
    // Entered before the task is queued, so anyone waiting on this group cannot miss it. The task
    // leaves the group at its end, also after a failed install.
    previewing.enter();
    const double delay = checkoutFolder() ? buildLimits.previewDelayWorktree : buildLimits.previewDelay;
    const double poll = buildLimits.previewPoll;
    // The delay counts from here, so time spent waiting for `after` is part of it. With a delay of
    // 30 seconds and a wait of 20, only 10 seconds of polling remain.
    const auto entered = std::chrono::steady_clock::now();
    // The task holds the session weakly and locks it only for brief moments, so a long wait or
    // install does not keep a closed session alive.
    std::weak_ptr<Session> weak = weak_from_this();
    auto handle = previewHandle;
    GlobalPool::async([weak, after, delay, poll, entered, handle, candidate = *candidate, udid = dev->udid,
                       bundle = app->bundleIdentifier] {
        if (after) after->wait();
        auto state = [&]() -> std::optional<State> {
            if (auto self = weak.lock()) return self->state();
            return std::nullopt;
        };
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - entered).count() < delay) {
            auto s = state();
            // Stops waiting as soon as the session is gone or has left both states, since there is
            // then no running build to bridge.
            if (!s || (*s != State::preparing && *s != State::building)) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(poll));
        }
        double installLimit = 120, launchLimit = 60;
        if (auto self = weak.lock()) {
            installLimit = self->limits.previewInstall;
            launchLimit = self->limits.previewLaunch;
        }
        try {
            // A session still preparing when the delay ends gets no preview, and neither does one
            // that is gone, because an empty optional does not equal a state.
            if (state() == State::building) {
                Shell::Options o;
                o.handle = handle;
                o.timeout = installLimit;
                auto installed = Shell::xcrun({"simctl", "install", udid, candidate.path}, o);
                // Done even when the install failed or was cancelled, because what is on the
                // device is then no longer certain.
                if (auto self = weak.lock()) self->forgetInstalledBundle();
                // Installing can take long enough for the real build to finish. Checking again
                // avoids launching the older app once the build is over.
                if (installed.ok() && !handle->cancelled() && state() == State::building) {
                    o.timeout = launchLimit;
                    auto launched = Shell::xcrun({"simctl", "launch", udid, bundle}, o);
                    if (launched.ok() && !handle->cancelled())
                        if (auto self = weak.lock()) {
                            self->previewInstalled = true;
                            self->send(Event::xcodeBuildShown(candidate.built, candidate.source));
                        }
                }
            }
        } catch (...) {
            // Showing the earlier build is a courtesy; the real build goes on.
        }
        if (auto self = weak.lock()) self->previewing.leave();
    });
}

}  // namespace pevra
