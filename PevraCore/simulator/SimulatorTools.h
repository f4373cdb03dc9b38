#pragma once
#include "simulator/Simulator.h"
#include "support/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// One-shot device actions for agents and the desktop app: privacy, location, push, status bar,
/// media, biometrics, pasteboard, Dynamic Type and contrast, launching and terminating. Each runs
/// `simctl` and returns a short sentence, or throws PevraError with the tool's message.
struct SimulatorTools {
    SimDevice device;
    /// The session's app: the default target of actions that take an optional bundle.
    std::string bundleID;

    /// `simctl` with these arguments: standard output on success, else PevraError with standard
    /// error (or output when error is empty).
    std::string run(const std::vector<std::string>& arguments) const;

    std::optional<std::string> currentContentSize() const;
    std::string contentSize(const std::string& size) const;
    std::string increaseContrast(bool on) const;
    std::string permission(const std::string& action, const std::string& service, const std::optional<std::string>& bundle = std::nullopt) const;
    std::string location(double latitude, double longitude) const;
    std::string clearLocation() const;
    std::string push(const JSONValue& payload, const std::optional<std::string>& bundle = std::nullopt) const;
    std::string statusBar(bool clear, const std::string& time, int battery, bool wifi, bool cellular) const;
    std::string addMedia(const std::vector<std::string>& paths) const;
    std::string biometrics(const std::string& kind, const std::string& action) const;
    std::string clipboard(const std::string& text) const;
    std::string launch(const std::string& bundle) const;
    std::string terminate(const std::string& bundle) const;
    std::string erase(bool keychain) const;

    /// The notification `push` sends: a plain value becomes an alert, anything without "aps" is
    /// wrapped under it, and the target bundle is added.
    static JSONValue pushPayload(const JSONValue& payload, const std::string& bundle);
    /// Decimal text of a double: shortest form that reads back, ".0" on whole values.
    static std::string number(double value);

    /// Seconds the pasteboard tool may take.
    static inline double pasteboardTimeout = 30;
};

}  // namespace pevra
