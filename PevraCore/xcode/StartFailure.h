#pragma once
#include <optional>
#include <string>
#include <string_view>

/// Short words for people about a failed session start or build, for the causes we know.
namespace pevra::StartFailure {

struct Words {
    std::string title;
    std::string detail;
    bool operator==(const Words&) const = default;
};

/// A title and one sentence of advice; nothing for a compiler error or an unknown cause.
std::optional<Words> words(std::string_view failure);
/// Whether the text holds a compiler diagnostic line ("File.swift:12:5: error:" and the like).
bool hasCompileError(std::string_view text);

/// The oldest Xcode major version Pevra supports.
inline constexpr int minimumXcodeMajor = 16;

}  // namespace pevra::StartFailure
