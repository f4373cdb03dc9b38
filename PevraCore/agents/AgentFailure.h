#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace pevra {

/// The kind of a failed agent turn, sorted from the agent program's error text, and the one
/// sentence shown to the person for it.
struct AgentFailure {
    enum class Kind { rateLimited, signedOut, overloaded, offline, other };
    Kind kind = Kind::other;
    /// rateLimited: when the limit lifts, when the text tells it.
    std::optional<std::chrono::system_clock::time_point> until;

    bool operator==(const AgentFailure&) const = default;

    static AgentFailure classify(const std::string& text);
    std::string words(const std::string& raw) const;
    /// A time of day in the current locale's short style ("14:05", "2:05 PM").
    static std::string shortTime(std::chrono::system_clock::time_point t);
};

}  // namespace pevra
