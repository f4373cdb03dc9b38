#pragma once
#include "support/Json.h"

#include <map>
#include <optional>
#include <string>

namespace pevra {

/// Settings of one project, kept in ".pevra.json" in the project folder where people may edit
/// them by hand: read key by key with defaults, unknown top-level keys carried back on writing.
struct ProjectSettings {
    static constexpr const char* fileName = ".pevra.json";

    int version = 1;
    std::string title;
    std::string branchPattern = "pevra/{slug}";
    std::string commitStyle = "basic";
    std::string scheme;
    bool draftPRs = false;
    bool deleteBranchAfterMerge = true;
    /// In memory only: never written, never read, not compared.
    bool rebuildAutomatically = false;
    std::string baseBranch;
    /// Every top-level key the settings do not know, with its value.
    std::map<std::string, JSONValue> extra;

    /// Compares the fields and the keys of `extra`, not the values carried there.
    bool operator==(const ProjectSettings& other) const;

    /// Reads a file's text; nothing when its top level is not a JSON object (or not JSON at all).
    static std::optional<ProjectSettings> decode(std::string_view text);
    static ProjectSettings fromJSON(const JSONValue& object);
    JSONValue toJSON() const;
    /// The file's text: pretty, keys sorted.
    std::string encode() const;

    /// The message as the project's commit convention wants it: with "conventional", `type` and
    /// ": " go in front unless the message already carries a conventional prefix.
    std::string commitMessage(const std::string& message, const std::string& type) const;
};

}  // namespace pevra
