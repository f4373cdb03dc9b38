#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "livestate/SessionTypes.h"
#include "simulator/Simulator.h"
#include "xcode/BuildLog.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

/// The value types and pure helpers of building, starting and launching: build records read from
/// logs, resource digests, the preview candidate, borrowed builds and the compiler warm-up.
namespace BuildSupport {
    using SessionTypes::Date;

    /// Waits and delays of building; tests shorten them.
    struct BuildLimits {
        double progressEvery = 0.4;         // at most one progress line this often
        double previewDelay = 8;            // before an earlier build goes on the device
        double previewDelayWorktree = 1;    // the same in a task's worktree
        double previewPoll = 0.25;
    };

    /// "<byte count>:<lower-case SHA-256>", nothing when the file cannot be read.
    std::optional<std::string> digest(const std::string& path);
    /// Entry names the project walks never enter.
    const std::set<std::string>& skippedFolders();
    /// [from, to] pairs of equivalent spellings of the two paths, longest "from" first.
    std::vector<std::vector<std::string>> pathPairs(const std::string& from, const std::string& to);
    /// Whether the build depends on the file, by its path: Swift sources, catalog and project
    /// files, and the extensions whose change needs a rebuild.
    bool isBuildInput(const std::string& path);
    /// The project's resource files (non-Swift build inputs), hidden and skipped folders left out.
    std::vector<std::string> resourceFiles(const std::string& folder);
    bool sameBytes(const std::string& a, const std::string& b);
    /// Marker in the state folder: compile-ahead wrote into the build's outputs.
    inline constexpr const char* aheadDirtyName = "ahead-dirty";

    /// Dates in the build records are coded as seconds since 1970.
    double secondsSince1970(Date date);
    Date dateFrom1970(double seconds);

    /// The log's compile records for the simulator's architecture, with plain paths, in log order.
    std::vector<ModuleCompileInfo> compileRecords(std::string_view log);
    std::vector<ModuleCompileInfo> compileRecords(const std::vector<ModuleCompileInfo>& found);
    /// The progress text of one build log line, or nothing.
    std::optional<std::string> progressLine(std::string_view line);

    /// The later of a file's modification and status-change times; the distant past when unknown.
    Date savedDate(const std::string& path);

    /// The hash of a file's text that `LaunchImage::textHash` records.
    int64_t textHash(std::string_view text);

    struct PreviewCandidate {
        std::string path;
        Date built{};
        std::string source;
        bool operator==(const PreviewCandidate&) const = default;
    };

    struct Prepared {
        std::vector<std::string> schemes;
        std::vector<SimDevice> devices;
    };

    bool isNotAnAppScheme(std::string_view text);

    struct Synced {
        int files = 0;
        std::string timing;
    };

    struct Borrowable {
        std::vector<ModuleCompileInfo> modules;  // rewritten to this worktree
        std::string product;
        std::string state;
        std::string stamp;  // the checkout's build-stamp text as read
    };

    /// The compiler work of warming one module, and a call once warming is over; tests replace them.
    struct WarmUpSteps {
        std::function<void(const ModuleCompileInfo&)> listJobs;
        /// Missing interfaces built, or -1 when the module did not answer.
        std::function<int(const ModuleCompileInfo&)> buildMissingModules;
        std::function<void(const ModuleCompileInfo&)> refreshBaseline;
        std::function<bool(const ModuleCompileInfo&, const std::string& dir)> templateStored;
        /// Derives the module's template in `dir`; with `probe`, compiles its probe source there once.
        std::function<void(const ModuleCompileInfo&, const std::string& dir, bool probe)> derive;
        std::function<void()> finished;
    };

    /// Whether `pid` is a live process, not a zombie.
    bool processLives(int32_t pid);
}  // namespace BuildSupport

}  // namespace pevra
