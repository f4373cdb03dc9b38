#pragma once
#include <stdexcept>
#include <string>

namespace pevra {

/// The engine's own error: a plain sentence and nothing else. what() is the message.
class PevraError : public std::runtime_error {
public:
    explicit PevraError(const std::string& message) : std::runtime_error(message) {}
    std::string description() const { return what(); }
};

}  // namespace pevra
