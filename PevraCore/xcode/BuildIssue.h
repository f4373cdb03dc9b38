#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pevra {

/// The first compiler error in a build's output, with its place when the output gives one.
struct BuildIssue {
    /// The path as the output wrote it; always absolute when found by `first`.
    std::optional<std::string> file;
    std::optional<int64_t> line;
    std::optional<int64_t> column;
    std::string message;

    bool operator==(const BuildIssue&) const = default;

    /// The first located error ("/path:line[:col]: error: ..."); failing that, the first
    /// message-only error that is not a summary line repeating a failure.
    static std::optional<BuildIssue> first(std::string_view output);
    /// "File.swift:12" (the file's last component, and the line when known); no column.
    std::optional<std::string> location() const;

private:
    static bool isNoise(std::string_view message);
};

}  // namespace pevra
