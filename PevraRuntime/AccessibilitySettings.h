#pragma once
// The simulator's accessibility settings, read and switched through its accessibility library.
#include "Services.h"

#include <functional>
#include <optional>

namespace pevra::runtime {

/// The accessibility library's functions by name (null when missing).
struct AccessibilityLibrary {
    std::function<void*(const char* name)> symbol;
    /// "/usr/lib/libAccessibility.dylib" under SIMULATOR_ROOT; null when it does not open.
    static std::optional<AccessibilityLibrary> open();
};

/// The `accessibility` command: a report, or one setting read or switched.
Interaction::Result accessibilityCommand(const Json& request, const std::optional<AccessibilityLibrary>& library,
                                         const std::function<bool()>& darkerColors,
                                         const std::function<void(double)>& spin);

}  // namespace pevra::runtime
