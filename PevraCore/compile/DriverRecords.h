#pragma once
#include "xcode/ModuleCompileInfo.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pevra {

/// Per module, the argument hashes that xcodebuild's and the engine's driver runs leave in the
/// driver's priors file, so the engine's run can continue from xcodebuild's incremental state.
struct DriverRecords {
    struct Entry {
        std::optional<std::string> xcode;     // priors hash right after an xcodebuild build
        std::optional<std::string> xcodeKey;  // stable hash of xcodebuild's driver arguments
        std::optional<std::string> pevra;     // priors hash after the engine's run of `pevraKey`
        std::optional<std::string> pevraKey;
        std::optional<std::string> ran;       // stable hash of the engine's latest driver line
        bool operator==(const Entry&) const = default;
    };

    std::map<std::string, Entry> entries;
    std::string path;

    /// Reads `path`; a missing or undecodable file gives no entries.
    explicit DriverRecords(std::string path);
    /// Records what an xcodebuild build left in the priors files of the modules it compiled; saves.
    void afterXcodebuild(const std::vector<ModuleCompileInfo>& ran);
    /// Called right before the engine runs `m`'s driver with `line`; true exactly when it rewrote
    /// the priors file so the driver continues from xcodebuild's state.
    bool beforeDriver(const ModuleCompileInfo& m, const std::vector<std::string>& line);

    /// The priors file beside the module's dependency record named by the line's output file map.
    static std::optional<std::string> priorsPath(const std::vector<std::string>& args);
    /// The single run of exactly 64 lower-case hexadecimal characters in the bytes.
    static std::optional<std::string> argsHash(std::string_view data);
    /// Shell::stableHash64 of the arguments joined by U+0001.
    static std::string key(const std::vector<std::string>& args);

private:
    void save() const;
};

}  // namespace pevra
