#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Json.h"
#include "xcode/ModuleCompileInfo.h"

/// The live session of one project folder. Its members are spread over several files by concern;
/// this header is the one place that lists them. So far it holds the reload history and the
/// compile records of the current build, and the build report made from them.
namespace pevra {

class Session {
public:
    using Date = std::chrono::system_clock::time_point;

    /// One reload or rebuild attempt: opened by change intake or a rebuild, filled in place, closed
    /// into the history.
    struct ReloadRecord {
        enum class Outcome { hot, rebuilt, relaunched, failed, nothing, needsRebuild };
        static std::string_view rawValue(Outcome outcome);
        /// Nothing for a string that is not exactly one of the six names.
        static std::optional<Outcome> outcomeFrom(std::string_view raw);

        /// One timed step ("xcodebuild", "compile App", "install").
        struct Step {
            std::string name;
            int64_t ms = 0;
            bool operator==(const Step&) const = default;
        };

        int64_t id = 0;
        Date date{};
        std::vector<std::string> files;
        Outcome outcome = Outcome::nothing;
        int64_t durationMs = 0;
        std::string detail;
        std::optional<std::string> diagnostics;
        std::optional<std::string> logPath;
        std::vector<std::string> replaced;
        std::vector<std::string> added;
        std::vector<std::string> reasons;
        std::vector<Step> steps;
        std::optional<Date> tookInSavesUntil;

        /// The step with the largest `ms`, the first of equals; nothing without steps.
        std::optional<Step> slowest() const;

        /// Dates as seconds since 2001-01-01 UTC; the three optional keys only when present.
        JSONValue toJSON() const;
        /// Throws PevraError when a required key is missing, a type is wrong or the outcome is
        /// not one of the six names.
        static ReloadRecord fromJSON(const JSONValue& json);

        bool operator==(const ReloadRecord&) const = default;
    };

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// The reload history, oldest first (a locked copy).
    std::vector<ReloadRecord> history() const;
    /// The compile records of the current build (a locked copy).
    std::vector<ModuleCompileInfo> modules() const;
    void setModules(std::vector<ModuleCompileInfo> modules);

    /// Appends a closed record to the history. At 200 records the oldest 50 go first, so the
    /// history never holds more than 200 and is not trimmed on every append.
    void appendHistory(ReloadRecord record);

    /// The rebuild-speed report: rebuild and hot-reload times with their medians, step medians,
    /// the slowest module, its large @Observable classes, advice and a prompt for an agent.
    /// Never fails; reads and parses the slowest module's sources without holding the lock.
    JSONValue buildReport() const;

    /// From compiler or linker output, the lines worth showing: errors, notes, indented context and
    /// caret lines, never the linker's warnings about lazily bound symbols; the text as it came when
    /// no line is kept.
    static std::string cleanDiagnostics(std::string_view output);
    /// Compiler output that names a module file the compile could not find.
    static bool isMissingModuleFile(std::string_view output);
    /// Compiler output of a compilation cache that could not be set up.
    static bool isCacheSetupError(std::string_view output);

    /// Dates in records are coded as seconds since 2001-01-01 00:00:00 UTC.
    static double secondsSince2001(Date date);
    static Date dateFrom2001(double seconds);

private:
    mutable std::mutex stateLock;
    std::vector<ReloadRecord> _history;
    std::vector<ModuleCompileInfo> _modules;
};

}  // namespace pevra
