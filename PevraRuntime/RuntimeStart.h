#pragma once
// The runtime's start, run from its image constructor before the app's own code: accessibility on, the
// early images loaded, and the link to the session scheduled on the main run loop when a port was given.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
/// The start sequence; the constructor calls it once.
void pevra_runtime_start(void);
}

namespace pevra::runtime {

using Json = nlohmann::json;

/// The results of the early images, in list order: {path, ok, rebound, error} each. Written at start only.
struct Preload {
    static Json& results();
};

/// What the start reads of its process.
struct StartEnvironment {
    std::map<std::string, std::string> variables;
};

/// What the start calls out to, replaceable for tests.
struct StartHooks {
    /// Loads one early image; the injector's result object (or anything else, read as empty).
    std::function<Json(const std::string& path, const std::vector<std::string>& contexts,
                       const std::vector<std::string>& hidden)>
        injectEarly;
    std::function<void(const std::string& line)> log;
};

struct StartOutcome {
    Json preloaded = Json::array();
    /// The port to connect to; none when absent, not a number, out of range or 0.
    std::optional<uint16_t> port;
    std::string token;
};

/// Steps 2 to 5 of the start with a given environment: the early images and the port.
StartOutcome startWith(const StartEnvironment& environment, const StartHooks& hooks);

/// A decimal port, 1...65535.
std::optional<uint16_t> parsePort(const std::string& text);

/// The process's name (/proc/self/comm) and bundle identifier (the Info.plist beside the executable).
std::string processName();
std::string bundleIdentifier(const std::string& executablePath);

}  // namespace pevra::runtime
