// Building the person's app with xcodebuild, recording from its log what later direct rebuilds
// replay, and the build's companions: progress lines, touching sources, cleaning, and showing an
// earlier build while a slow first build runs.
#include "session/Builder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>

#include "platform/Host.h"
#include "livestate/ProjectWalk.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

namespace {

constexpr int kTouchLimit = 201;
constexpr size_t kShownErrorLines = 20;

Builder::Date now() { return std::chrono::system_clock::now(); }

void writeQuietly(const std::string& path, const std::string& text) {
    try {
        Files::writeAtomically(path, text);
    } catch (...) {
        // A missing log or record only costs a later rebuild its shortcut.
    }
}

// T supplies decodeList, which turns the text into a list. A file that cannot be read gives
// nullopt, which callers treat as having no earlier records.
template <typename T>
std::optional<std::vector<T>> decodeFile(const std::string& path) {
    auto text = Files::read(path);
    if (!text) return std::nullopt;
    return T::decodeList(*text);
}

// Sources under these folders are build products. A build can write them while it runs, so a
// modification time after the build's start does not show an edit by the person.
bool isBuildFolderFile(const std::string& path) {
    return Text::contains(path, "/DerivedData/") || Text::contains(path, "/Intermediates.noindex/");
}

// Newer records replace earlier ones of the same module name, and `seen` gathers the names found
// in the logs of this build. The move takes effect inside the assignment, after the key has been
// looked up, so the name is still intact when it is read.
void mergeRecords(std::map<std::string, ModuleCompileInfo>& byName, std::set<std::string>& seen,
                  const BuildLog::Records& found) {
    for (auto& record : BuildSupport::compileRecords(found.modules)) {
        seen.insert(record.moduleName);
        byName[record.moduleName] = std::move(record);
    }
}

// Keyed by output path, so a later link of the same product replaces the earlier one. The steps
// are moved out, so `found.links` must not be read afterwards.
void mergeLinks(std::map<std::string, BuildLog::LinkStep>& byOutput, BuildLog::Records& found) {
    for (auto& step : found.links) byOutput[step.output] = std::move(step);
}

}  // namespace

Builder::Builder(SessionValues& values, FileTable& files, SourceSnapshots& snapshots, BuildRecords& records,
                 ModuleImports& imports, std::shared_ptr<RunHandle> handle)
    : values_(values), files_(files), snapshots_(snapshots), records_(records), imports_(imports),
      handle_(std::move(handle)) {}

std::optional<std::string> Builder::lastBuildDiagnostics() const {
    std::lock_guard g(diagnosticsLock_);
    return lastBuildDiagnostics_;
}

void Builder::setLastBuildDiagnostics(std::optional<std::string> text) {
    std::lock_guard g(diagnosticsLock_);
    lastBuildDiagnostics_ = std::move(text);
}

// The records are replaced first because the adopted files are then checked against the new list;
// `modules` itself has been moved from by then.
void Builder::setModules(std::vector<ModuleCompileInfo> modules) {
    records_.setModules(std::move(modules));
    files_.dropAdoptedListedBy(records_.modules());
}

// Walks from the folder that holds the container and gives each accepted source the current time,
// so that xcodebuild sees it as changed and compiles its module again. Without a container it does
// nothing.
void Builder::touchOneSourcePerTarget() {
    auto c = values_.container();
    if (!c) return;
    int touched = 0;
    // Skipped folders hold other tasks' worktrees and build products; records_.links are not followed.
    ProjectWalk::files(Files::deletingLastComponent(c->path), {false, &BuildSupport::skippedFolders()},
                       [&](const std::string& path, const struct stat&) {
                           // Returning true goes on with the walk without counting the file.
                           if (!Text::endsWith(path, ".swift") || Text::contains(path, "DerivedData") ||
                               Text::contains(path, ".build/"))
                               return true;
                           ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
                           // The 200th touched file gives 200 < 201 and the walk goes on; the
                           // 201st gives false and ends it.
                           return ++touched < kTouchLimit;
                       });
}

// links.json, assets.json, resources.json and the links-recorded marker are not in this list, so
// the next build still merges the earlier link steps and does not repeat the recording run.
void Builder::cleanBuildFolder() {
    for (const char* name :
         {"DerivedData", "modules.json", "snapshots.json", "thunks", "build.log", "jobs.json", "build-resources.json"})
        Files::removeAll(values_.stateDir() + "/" + name);
}

// Works on a copy taken through the locked getter, so the text is parsed without holding the lock.
std::optional<BuildIssue> Builder::lastIssue() const {
    auto diagnostics = lastBuildDiagnostics();
    if (!diagnostics) return std::nullopt;
    return BuildIssue::first(*diagnostics);
}

// Runs xcodebuild, merges the steps in its log over those stored by earlier builds, and writes the
// result back to the state folder. It throws when the settings are unknown, when the build fails
// or when no compile command can be found. The stamp is removed near the start and written again
// as the very last step, so an exception in between leaves the recorded build marked as not
// current.
void Builder::buildLocked(bool initial, bool record) {
    values_.assertLocked();
    if (beforeBuild) beforeBuild();

    values_.setState(initial ? SessionTypes::State::building : SessionTypes::State::rebuilding);
    buildStarted_ = now();
    invalidateBuildStamp();
    // The stamp is the start of the last run whose output is recorded: a file saved after it
    // counts as an edit, one touched before it does not.
    Date runStart = *buildStarted_;

    const auto app = values_.settings();
    if (!app || !xcodeBuild_) throw PevraError("the build settings are not known yet");
    values_.send(SessionTypes::Event::info("building " + app->targetName + " \u2192 " + app->bundleIdentifier));

    // The duration uses the steady clock, which changes to the system time do not disturb.
    // buildStarted_ needs the system clock because it is compared with file modification times.
    const auto began = std::chrono::steady_clock::now();
    // Guards the two line lists and lastProgress, which the line callback shares with the failure
    // path below.
    std::mutex linesLock;
    std::vector<std::string> allLines;
    std::vector<std::string> errorLines;
    std::optional<Clock::TimePoint> lastProgress;
    const double every = buildLimits.progressEvery;

    std::string output;
    try {
        output = xcodeBuild_->build(handle_, [&](const std::string& line) {
            std::optional<std::string> text;
            {
                std::lock_guard g(linesLock);
                allLines.push_back(line);
                if (Text::contains(line, "error:")) errorLines.push_back(line);
                const auto t = Clock::current().now();
                // Progress is throttled, and lines that come too soon are dropped, not kept for
                // later. If `every` were 0.5 and a text went out at 10.0, a line at 10.5 would
                // still be dropped and one at 10.6 could pass. A line that yields no progress text
                // leaves the interval untouched.
                if (!lastProgress || t - *lastProgress > Clock::seconds(every)) {
                    text = BuildSupport::progressLine(line);
                    if (text) lastProgress = t;
                }
            }
            // Sent after linesLock is released, so whatever handles the event does not hold up the
            // next line.
            if (text) values_.send(SessionTypes::Event::progress(*text));
        });
    } catch (const std::exception& e) {
        // No output was returned, so the log is written from the lines collected so far. With 35
        // error lines, the first 20 are sent as events, and the exception then goes on to the
        // caller.
        std::lock_guard g(linesLock);
        setLastBuildDiagnostics(e.what());
        writeQuietly(buildLogPath(), Text::joined(allLines, "\n"));
        values_.send(SessionTypes::Event::error("build failed"));
        for (size_t i = 0; i < errorLines.size() && i < kShownErrorLines; ++i) values_.send(SessionTypes::Event::error(errorLines[i]));
        throw;
    }

    values_.send(SessionTypes::Event::progress(""));
    setLastBuildDiagnostics(std::nullopt);
    files_.clearLaunchImages();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    values_.send(SessionTypes::Event::info(fmt::format("build ok in {:.1f}s", took)));
    writeQuietly(buildLogPath(), output);

    // An incremental build logs just the modules it compiled, so the stored records are loaded
    // first and the new ones laid over them. With A and B stored and a log that compiles B, byName
    // holds the old A and the new B, while `seen` holds only B.
    std::map<std::string, ModuleCompileInfo> byName;
    if (auto previous = decodeFile<ModuleCompileInfo>(values_.stateDir() + "/modules.json"))
        for (const auto& r : *previous) byName[r.moduleName] = r.withPlainPaths();
    std::set<std::string> seen;
    // The log is read once for every kind of record.
    auto found = BuildLog::readRecords(output);
    mergeRecords(byName, seen, found);

    auto ignore = [](const std::string&) {};
    // Nothing is stored and the build had nothing to compile, so its log holds no commands to
    // learn from.
    if (byName.empty()) {
        values_.send(SessionTypes::Event::info("no compile commands recorded yet; forcing a recompile"));
        touchOneSourcePerTarget();
        // Taken after the touching: with an earlier start, the files just touched would be newer
        // than the stamp and count as edits.
        runStart = now();
        std::string again = xcodeBuild_->build(handle_, ignore);
        auto foundAgain = BuildLog::readRecords(again);
        records_.recordFoundModuleCopies(std::move(foundAgain.moduleCopies));
        mergeRecords(byName, seen, foundAgain);
    }
    if (byName.empty()) throw PevraError("could not recover Swift compile commands from the build log");

    // Copies the records out of byName instead of moving them, because the map is measured and
    // merged into again below and this may run a second time.
    auto storeModules = [&] {
        std::vector<ModuleCompileInfo> sorted;
        for (const auto& [name, r] : byName) sorted.push_back(r);  // by name already
        setModules(std::move(sorted));
        writeQuietly(values_.stateDir() + "/modules.json", ModuleCompileInfo::encodeList(records_.modules()));
    };
    storeModules();

    std::map<std::string, BuildLog::LinkStep> byOutput;
    if (auto previous = decodeFile<BuildLog::LinkStep>(values_.stateDir() + "/links.json"))
        for (auto& step : *previous) byOutput[step.output] = std::move(step);
    mergeLinks(byOutput, found);

    const std::string recordedMarker = values_.stateDir() + "/links-recorded";
    // Asks for a recording run when fewer link steps than half the modules are known, in whole
    // numbers: with 9 modules the bound is 4, so 3 links start it and 4 do not. A single module
    // gives a bound of 0, which never starts it.
    if ((initial || record) && !Files::exists(recordedMarker) && byOutput.size() < byName.size() / 2) {
        values_.send(SessionTypes::Event::progress("Recording the build once, so later rebuilds can skip xcodebuild\u2026"));
        touchOneSourcePerTarget();
        // Also taken after the touching, but it becomes runStart only once the recording build has
        // returned; if that build throws, the stamp keeps the time of the earlier run.
        const Date recordingStart = now();
        try {
            std::string recording = xcodeBuild_->build(handle_, ignore);
            runStart = recordingStart;
            auto foundRecording = BuildLog::readRecords(recording);
            records_.recordFoundModuleCopies(std::move(foundRecording.moduleCopies));
            mergeRecords(byName, seen, foundRecording);
            mergeLinks(byOutput, foundRecording);
            storeModules();
        } catch (...) {
            // The build as it is stays good; later rebuilds just cannot skip xcodebuild yet.
        }
        values_.send(SessionTypes::Event::progress(""));
    }
    // Written whether the recording ran, failed or was not called for. Once the marker exists,
    // later builds skip the recording.
    writeQuietly(recordedMarker, "");

    // Just the modules with a compile step in this build's logs are passed on; those known only
    // from modules.json did not run.
    std::vector<ModuleCompileInfo> ran;
    for (const auto& m : records_.modules())
        if (seen.count(m.moduleName)) ran.push_back(m);
    records_.driverRecords().afterXcodebuild(ran);

    // The map yields the steps by output path. Sorting by `order` restores the link order, and the
    // stable sort leaves steps of equal order sorted by path.
    std::vector<BuildLog::LinkStep> sortedLinks;
    for (auto& [out, step] : byOutput) sortedLinks.push_back(std::move(step));
    std::stable_sort(sortedLinks.begin(), sortedLinks.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    records_.links = std::move(sortedLinks);
    writeQuietly(values_.stateDir() + "/links.json", BuildLog::LinkStep::encodeList(records_.links));

    // The stored steps are read only into an empty list, so they cannot replace those already in
    // memory. They go in before the steps found in this log are recorded.
    if (records_.assetSteps.empty())
        if (auto stored = decodeFile<BuildLog::AssetStep>(values_.stateDir() + "/assets.json")) records_.assetSteps = std::move(*stored);
    records_.recordFoundAssetSteps(std::move(found.assetCatalogs));
    if (records_.resourceSteps.empty())
        if (auto stored = decodeFile<BuildLog::ResourceStep>(values_.stateDir() + "/resources.json"))
            records_.resourceSteps = std::move(*stored);
    records_.recordFoundResourceSteps(std::move(found.resources));
    records_.recordFoundModuleCopies(std::move(found.moduleCopies));
    imports_.forget();

    std::vector<std::string> names;
    for (const auto& m : records_.modules()) names.push_back(m.moduleName + " (" + std::to_string(m.sourceFiles.size()) + " files)");
    values_.send(SessionTypes::Event::info("modules: " + Text::joined(names, ", ")));

    // Must be set before refreshSnapshots, which hands buildStarted_ to the snapshots.
    buildStarted_ = runStart;
    refreshSnapshots();
    stampBuild(runStart);
}

// Lists each path once, even when several modules share a source: the modules' files come first,
// in module order, then the moved files that still exist on disk.
void Builder::refreshSnapshots(bool builtNow) {
    std::vector<std::string> files;
    std::set<std::string> seen;
    for (const auto& m : records_.modules())
        for (const auto& f : m.sourceFiles)
            if (seen.insert(f).second) files.push_back(f);
    for (const auto& [path, file] : files_.records())
        if (file.movedFrom && Files::exists(path) && seen.insert(path).second) files.push_back(path);
    snapshots_.refresh(std::move(files), borrowed_.has_value(), buildStarted_, builtNow);
}

// The wait comes first because editsSinceBuild also reads from the snapshots which files differ
// from the borrowed build.
void Builder::keepSnapshotsForOwnBuild() {
    snapshots_.wait();
    snapshots_.writeWithEdits(editsSinceBuild());
}

// Without a known build start there is nothing to compare with, so the list is empty. Otherwise a
// file counts when its modification time is strictly later: with a start of 1000.0, a save at
// 1000.0 is left out and one at 1000.5 is listed. Files whose time cannot be read are left out.
std::vector<std::string> Builder::editsSinceBuild() {
    if (!buildStarted_) return {};
    const double since = BuildSupport::secondsSince1970(*buildStarted_);
    std::vector<std::string> newer;
    std::set<std::string> seen;
    for (const auto& m : records_.modules())
        for (const auto& f : m.sourceFiles) {
            if (isBuildFolderFile(f) || !seen.insert(f).second) continue;
            auto t = Files::modificationTime(f);
            if (t && *t > since) newer.push_back(f);
        }
    // Files the session compiles live beside the build (new or moved ones) are edits too: a fresh
    // process would otherwise run without them while their saves look current.
    for (const auto& [_, files] : files_.adopted())
        for (const auto& f : files) {
            if (isBuildFolderFile(f) || !seen.insert(f).second) continue;
            auto t = Files::modificationTime(f);
            if (t && *t > since) newer.push_back(f);
        }
    std::vector<std::string> out;
    // A file that both differs and was saved later is listed once, in its later place: differing
    // files A and B with newer files C and A give B, C, A.
    const std::set<std::string> differs = snapshots_.borrowedDiffers();
    for (const auto& f : differs)  // sorted already
        if (std::find(newer.begin(), newer.end(), f) == newer.end()) out.push_back(f);
    out.insert(out.end(), newer.begin(), newer.end());
    return out;
}

// Tries the session's scheme first and falls back to others only when the configuration allows it
// and the error says that the scheme does not build an app. Any other error reaches the caller at
// once.
void Builder::readBuildSettings(const XcodeContainer& box, const std::vector<std::string>& schemes,
                                const std::string& packages, const SimDevice& dev) {
    const SessionTypes::Config cfg = values_.config();
    std::string derived = values_.stateDir() + "/DerivedData";
    std::string destination = "platform=iOS Simulator,id=" + dev.udid;
    XcodeBuild build(box, values_.scheme(), derived, destination);
    build.sharedPackagesDir = packages;
    build.sourceRoot = cfg.folder;
    // Stored before the settings are read, so it holds the first scheme's build even if this
    // method throws.
    xcodeBuild_ = build;
    values_.send(SessionTypes::Event::progress("Reading build settings for " + values_.scheme() + "…"));
    try {
        values_.setSettings(build.settings(values_.stateDir(), values_.checkoutStateDirs(), handle_));
    } catch (const std::exception& first) {
        bool found = false;
        if (cfg.tryOtherSchemes && BuildSupport::isNotAnAppScheme(first.what())) {
            int tried = 0;
            for (const auto& candidate : schemes) {
                if (candidate == values_.scheme()) continue;
                // At most four other schemes are tried, and the current one is skipped without
                // being counted. With five others, the fifth finds `tried` at 4 and ends the loop.
                if (tried++ == 4) break;
                values_.send(SessionTypes::Event::info(values_.scheme() + " doesn't build an app; trying " + candidate));
                values_.send(SessionTypes::Event::progress("Reading build settings for " + candidate + "…"));
                XcodeBuild other(box, candidate, derived, destination);
                other.sharedPackagesDir = packages;
                try {
                    values_.setSettings(other.settings(values_.stateDir(), {}, handle_));
                } catch (const std::exception&) {
                    continue;
                }
                // The scheme and the build switch together, after the candidate's settings were
                // read; a candidate that fails changes neither.
                values_.setScheme(candidate);
                xcodeBuild_ = other;
                values_.send(SessionTypes::Event::schemeChanged(candidate));
                found = true;
                break;
            }
        }
        // The inner handlers have ended by now, so this rethrows `first`, not the error of the
        // last candidate.
        if (!found) throw;
    }
}

}  // namespace pevra
