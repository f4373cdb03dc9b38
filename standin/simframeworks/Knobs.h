#pragma once
// Test knobs the stand-in frameworks read at every call (environment variables):
//   PEVRA_SIMFW_ABSENT   comma-separated names left out: exported symbols ("IndigoHIDMessageForMouseNSEvent"),
//                        classes ("SimServiceContext", "SimulatorKit.SimDeviceLegacyHIDClient") and
//                        selectors ("simulateMemoryWarning",
//                        "registerCallbackWithUUID:ioSurfacesChangeCallback:")
//   PEVRA_SIMFW_REFUSE   "1": the HID client refuses every device; "error": the same with an error
//   PEVRA_SIMFW_AX       "late:<ms>": accessibility answers arrive that much later; "never": not at all
//   PEVRA_SIMFW_SMALL_PORT "1": the device's ports start with a display port only 4 pixels wide
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace pvknobs {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::vector<std::string> absent() {
    std::vector<std::string> out;
    std::stringstream in(env("PEVRA_SIMFW_ABSENT"));
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

/// A class or symbol name as it appears in an exported symbol.
inline std::string mangle(std::string name) {
    for (char& c : name)
        if (c == '.' || c == ':') c = '_';
    return name;
}

/// Whether the framework leaves this exported symbol out.
inline bool symbolAbsent(const std::string& symbol) {
    for (const auto& name : absent()) {
        if (symbol == name || symbol == "PvClass_" + mangle(name)) return true;
        // A selector left out takes its methods along.
        std::string tail = "_" + mangle(name);
        if (name.find(':') != std::string::npos || name.find('.') == std::string::npos)
            if (symbol.size() > tail.size() && symbol.compare(symbol.size() - tail.size(), tail.size(), tail) == 0 &&
                symbol.find("PvClass_") != 0)
                return true;
    }
    return false;
}

inline bool selectorAbsent(const std::string& selector) {
    for (const auto& name : absent())
        if (name == selector) return true;
    return false;
}

}  // namespace pvknobs
