// Whether the recorded build can be launched as it is, loading its records, the build stamp and
// the digests of the project's resource files.
#include "session/Builder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compile/JobStore.h"
#include "platform/Paths.h"
#include "livestate/ProjectWalk.h"
#include "support/Digest.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "platform/FileWatcher.h"
#include "support/PevraError.h"
#include "support/PropertyList.h"
#include "support/Text.h"

namespace pevra {

namespace {

constexpr int kStaleSources = 13;

double mtimeOf(const struct stat& status) {
    return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

/// build-resources.json as path -> digest; nothing when missing or not an object of texts.
std::optional<std::map<std::string, std::string>> readDigests(const std::string& path) {
    auto text = Files::read(path);
    if (!text) return std::nullopt;
    auto json = Json::parse(*text);
    if (!json || !json->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (auto& [key, value] : json->items()) {
        if (!value.is_string()) return std::nullopt;
        out[key] = std::move(value.get_ref<std::string&>());
    }
    return out;
}

/// The stamp's seconds since 1970; nothing when the file is missing or holds no number.
std::optional<double> readStamp(const std::string& path) {
    auto text = Files::read(path);
    if (!text) return std::nullopt;
    std::string trimmed(Text::trim(*text, " \t\r\n"));
    if (trimmed.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

/// `withPlainPaths` made on the record itself: a copy would copy every argument too.
void plainInPlace(ModuleCompileInfo& record) {
    auto& files = record.sourceFiles;
    if (std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.find('\\') != std::string::npos; }))
        for (auto& f : files) f = ModuleCompileInfo::plainPath(f);
}

template <typename T>
std::optional<std::vector<T>> decodeFile(const std::string& path) {
    auto text = Files::read(path);
    if (!text) return std::nullopt;
    return T::decodeList(*text);
}

}  // namespace

std::optional<Builder::Date> Builder::currentBuild(std::optional<std::string>& reason) {
    auto fail = [&](std::string why) -> std::optional<Date> {
        reason = std::move(why);
        return std::nullopt;
    };
    auto stamp = readStamp(values_.stateDir() + "/build-stamp");
    if (!stamp) return fail("no build of this project recorded yet");

    auto app = values_.settings();
    if (!app || !Files::exists(app->productPath)) return fail("the built app is gone");
    auto info = PropertyList::read(app->productPath + "/Info.plist");
    bool finished = false;
    if (info && info->is_object()) {
        auto id = info->find("CFBundleIdentifier");
        auto exe = info->find("CFBundleExecutable");
        finished = id != info->end() && id->is_string() && !id->get<std::string>().empty() && exe != info->end() &&
                   exe->is_string() && Files::exists(app->productPath + "/" + exe->get<std::string>());
    }
    if (!finished) return fail("the last build didn't finish");

    for (const char* name : {"modules.json", "links.json", "links-recorded"})
        if (!Files::exists(values_.stateDir() + "/" + name)) return fail("the build record is incomplete");

    std::optional<std::string> packages;
    if (xcodeBuild_ && xcodeBuild_->sharedPackagesDir) packages = Paths::standardized(*xcodeBuild_->sharedPackagesDir);

    std::vector<ModuleCompileInfo> records = decodeFile<ModuleCompileInfo>(values_.stateDir() + "/modules.json").value_or(
        std::vector<ModuleCompileInfo>{});
    for (auto& r : records) plainInPlace(r);
    auto digests = readDigests(values_.stateDir() + "/build-resources.json");

    // The build inputs that must still be there, each once, with whether the walk met it: the
    // checks after the walk look on disk only for those it did not meet. Keys view the records
    // and digests, which stay put until the end.
    const std::optional<std::string> packagesPrefix = packages ? std::optional(*packages + "/") : std::nullopt;
    auto outsideWalk = [&](const std::string& f) {
        return (packagesPrefix && Text::startsWith(f, *packagesPrefix)) || Text::contains(f, "/SourcePackages/") ||
               Text::contains(f, "/DerivedData/");
    };
    size_t sourceCount = 0;
    for (const auto& r : records) sourceCount += r.sourceFiles.size();
    std::unordered_map<std::string_view, size_t> expected;
    expected.reserve(sourceCount + (digests ? digests->size() : 0));
    std::vector<size_t> digestSlots, sourceSlots;
    auto slotOf = [&](const std::string& f) { return expected.try_emplace(f, expected.size()).first->second; };
    if (digests) {
        digestSlots.reserve(digests->size());
        for (const auto& [path, sum] : *digests) digestSlots.push_back(slotOf(path));
    }
    sourceSlots.reserve(sourceCount);
    for (const auto& r : records)
        for (const auto& f : r.sourceFiles) sourceSlots.push_back(outsideWalk(f) ? SIZE_MAX : slotOf(f));
    std::vector<char> met(expected.size(), 0);

    // The canonical recorded sources, made only when a Swift file newer than the stamp needs them:
    // an untouched project resolves none.
    std::optional<std::unordered_set<std::string>> recorded;
    auto isRecorded = [&](const std::string& path) {
        if (!recorded) {
            recorded.emplace();
            recorded->reserve(sourceCount);
            for (const auto& r : records)
                for (const auto& f : r.sourceFiles) recorded->insert(files_.canon(f));
        }
        return recorded->count(files_.canon(path)) > 0;
    };

    int changedSources = 0;
    std::optional<std::string> changed;
    ProjectWalk::files(values_.config().folder, {true, &BuildSupport::skippedFolders()}, [&](const std::string& path, const struct stat& st) {
        if (!BuildSupport::isBuildInput(path)) return true;
        if (auto it = expected.find(path); it != expected.end()) met[it->second] = 1;
        if (mtimeOf(st) <= *stamp) return true;
        if (Text::endsWith(path, ".swift") && isRecorded(path)) {
            ++changedSources;
            return true;
        }
        if (digests) {
            auto it = digests->find(path);
            if (it != digests->end() && it->second == BuildSupport::digest(path)) return true;
        }
        changed = Files::lastComponent(path);
        return false;
    });
    if (changed) return fail(*changed + " changed since the last build");

    if (digests) {
        size_t k = 0;
        for (const auto& [path, sum] : *digests)
            if (!met[digestSlots[k++]] && !Files::exists(path)) return fail(Files::lastComponent(path) + " is gone since the last build");
    }
    size_t k = 0;
    for (const auto& r : records)
        for (const auto& f : r.sourceFiles) {
            size_t slot = sourceSlots[k++];
            if (slot != SIZE_MAX && !met[slot] && !Files::exists(f)) return fail(Files::lastComponent(f) + " is gone since the last build");
        }

    if (changedSources >= kStaleSources)
        return fail(std::to_string(changedSources) + " files changed since the last build");
    return BuildSupport::dateFrom1970(*stamp);
}

void Builder::loadCachedBuild() {
    auto records = decodeFile<ModuleCompileInfo>(values_.stateDir() + "/modules.json");
    if (!records || records->empty()) throw PevraError("no recorded modules");
    for (auto& r : *records) plainInPlace(r);
    std::stable_sort(records->begin(), records->end(),
                     [](const auto& a, const auto& b) { return a.moduleName < b.moduleName; });
    setModules(std::move(*records));

    if (auto steps = decodeFile<BuildLog::LinkStep>(values_.stateDir() + "/links.json")) {
        std::stable_sort(steps->begin(), steps->end(), [](const auto& a, const auto& b) { return a.order < b.order; });
        records_.links = std::move(*steps);
    }
    if (auto steps = decodeFile<BuildLog::AssetStep>(values_.stateDir() + "/assets.json")) records_.assetSteps = std::move(*steps);
    if (auto steps = decodeFile<BuildLog::ResourceStep>(values_.stateDir() + "/resources.json")) records_.resourceSteps = std::move(*steps);
    records_.recordModuleCopies({});
    imports_.forget();

    std::vector<std::string> names;
    for (const auto& m : records_.modules()) names.push_back(m.moduleName + " (" + std::to_string(m.sourceFiles.size()) + " files)");
    values_.send(SessionTypes::Event::info("modules: " + Text::joined(names, ", ")));
    refreshSnapshots(false);  // nothing was built: the build on record is older than this session
}

void Builder::stampBuild(Date date) {
    try {
        Files::writeAtomically(values_.stateDir() + "/build-stamp", fmt::format("{}", BuildSupport::secondsSince1970(date)));
    } catch (...) {
        // The next currency check finds no stamp and builds again.
    }
    recordResourceDigests();
}

void Builder::recordResourceDigests() {
    const std::string folder = values_.config().folder;
    const std::string path = values_.stateDir() + "/build-resources.json";
    // A resource saved after the build started may not be in the build: it gets no digest, so the
    // next currency check sees it as changed.
    const std::optional<double> stamp = readStamp(values_.stateDir() + "/build-stamp");
    auto writing = digestsWriting;
    writing->enter();
    GlobalPool::async([folder, path, stamp, writing] {
        JSONValue map = JSONValue::object();
        for (const auto& file : BuildSupport::resourceFiles(folder)) {
            auto before = Files::modificationTime(file);
            if (!before || (stamp && *before > *stamp)) continue;
            auto sum = BuildSupport::digest(file);
            auto after = Files::modificationTime(file);
            if (!sum || !after || *after != *before) continue;
            map[file] = *sum;
        }
        try {
            Files::writeAtomically(path, Json::dump(map));
        } catch (...) {
            // Without digests every newer resource counts as changed: safe.
        }
        writing->leave();
    });
}

void Builder::invalidateBuildStamp() const { ::unlink((values_.stateDir() + "/build-stamp").c_str()); }

bool Builder::loadOrBuild(const std::function<void()>& showEarlierBuild) {
    using Event = SessionTypes::Event;
    const std::string stateDir = values_.stateDir();
    // Old thunks go; the warm-up's stays.
    std::string thunks = stateDir + "/thunks";
    if (auto entries = Files::list(thunks))
        for (const auto& e : *entries)
            if (e != "warmup") Files::removeAll(thunks + "/" + e);
    try {
        Files::createDirectories(thunks);
    } catch (const std::exception&) {
        // Each reload makes its own folder below it again and reports when it cannot.
    }
    JobStore::open(stateDir + "/jobs.json");
    if (Files::exists(stateDir + "/" + BuildSupport::aheadDirtyName)) {
        invalidateBuildStamp();
        Files::removeAll(stateDir + "/" + BuildSupport::aheadDirtyName);
        values_.send(Event::info("the last session compiled ahead for a rebuild it didn't finish; building"));
    }

    std::optional<std::string> reason;
    if (auto date = currentBuild(reason)) {
        values_.send(Event::info("the build from " + LocaleTime::shortDateTime(*date) + " is current; launching it"));
        setBuildStarted(*date);
        loadCachedBuild();
        return true;
    }
    buildReason = reason;
    if (auto borrowable = borrowableCheckoutBuild()) {
        // A task's phone starts as its branch has it, or the task builds its own copy first.
        buildReason = whyNotBorrow(*borrowable);
        if (!buildReason) {
            loadBorrowedBuild(*borrowable, false);
            return false;
        }
    }
    if (buildReason) values_.send(Event::info("building: " + *buildReason));
    if (!Files::exists(values_.settings()->productPath) && showEarlierBuild) showEarlierBuild();
    buildLocked(true, false);
    return false;
}

}  // namespace pevra
