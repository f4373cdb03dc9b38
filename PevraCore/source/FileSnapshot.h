#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/Json.h"

/// The stored summary of one Swift file as it was built: its declarations' hashes under their keys,
/// default-value hashes, the inheritance of its types, the types with their own initialisers, and
/// its text. The planner compares a saved file's fresh model against it.
namespace pevra {

struct FileSnapshot {
    /// The current format version. Snapshots of another version are re-made from their `source`.
    static constexpr int formatVersion = 7;

    FileSnapshot() = default;
    FileSnapshot(std::string path, double mtime, std::map<std::string, std::string> decls,
                 std::map<std::string, std::string> defaults, std::map<std::string, std::string> typeInheritance,
                 std::vector<std::string> ownInits, std::optional<std::string> source);

    int version = 0;
    std::string path;
    double mtime = 0;  // seconds since 1970, as the caller gave it
    std::map<std::string, std::string> decls;            // key -> bodyHash
    std::map<std::string, std::string> defaults;         // key -> defaultsHash
    std::map<std::string, std::string> typeInheritance;  // "Outer.Inner" -> "View, Equatable"
    std::vector<std::string> ownInits;
    std::optional<std::string> source;

    bool isCurrent() const { return version == formatVersion; }

    /// The JSON object; "source" only when present.
    JSONValue toJSON() const;
    /// Throws PevraError when "path", "mtime" or "decls" is missing or a value has the wrong type.
    static FileSnapshot fromJSON(const JSONValue& json);

    bool operator==(const FileSnapshot&) const = default;
};

}  // namespace pevra
