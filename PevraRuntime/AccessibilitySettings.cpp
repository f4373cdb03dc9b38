/*
 * Answers the accessibility command by calling getter and setter functions that are looked up by
 * name at run time. open() loads the library and wraps its symbol lookup, and
 * accessibilityCommand() uses that lookup with a table that maps setting names to function names.
 * A request without a setting gets a report, and one with a setting is switched if asked and then
 * read back.
 */
#include "AccessibilitySettings.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace pevra::runtime {

namespace {

struct Row {
    const char* name;
    const char* getter;
    const char* setter;
};
constexpr Row rows[] = {
    {"reduceMotion", "_AXSReduceMotionEnabled", "_AXSSetReduceMotionEnabled"},
    {"boldText", "_AXSEnhanceTextLegibilityEnabled", "_AXSSetEnhanceTextLegibilityEnabled"},
    {"buttonShapes", "_AXSButtonShapesEnabled", "_AXSSetButtonShapesEnabled"},
    {"reduceTransparency", "_AXSEnhanceBackgroundContrastEnabled", "_AXSSetEnhanceBackgroundContrastEnabled"},
    {"differentiateWithoutColor", "_AXSDifferentiateWithoutColorEnabled", "_AXSSetDifferentiateWithoutColorEnabled"},
};

using Getter = int (*)();
using Setter = void (*)(int);

}  // namespace

std::optional<AccessibilityLibrary> AccessibilityLibrary::open() {
    const char* root = std::getenv("SIMULATOR_ROOT");
    // Without SIMULATOR_ROOT the prefix is empty and the path starts at "/usr/lib".
    const std::string path = std::string(root ? root : "") + "/usr/lib/libAccessibility.dylib";
    void* handle = ::dlopen(path.c_str(), RTLD_NOW);
    if (!handle) return std::nullopt;
    // The handle is captured and not closed here, so function pointers obtained through the lookup
    // stay valid.
    return AccessibilityLibrary{[handle](const char* name) { return ::dlsym(handle, name); }};
}

Interaction::Result accessibilityCommand(const Json& request, const std::optional<AccessibilityLibrary>& library,
                                         const std::function<bool()>& darkerColors,
                                         const std::function<void(double)>& spin) {
    if (!library) return {false, "libAccessibility isn't in this simulator", Json::object()};
    // A setting whose getter is missing is left out of the report rather than shown as off. The
    // increaseContrast value comes from darkerColors, not from the library.
    auto report = [&] {
        Json settings = Json::object();
        for (const auto& row : rows)
            if (auto get = reinterpret_cast<Getter>(library->symbol(row.getter))) settings[row.name] = get() != 0;
        settings["increaseContrast"] = darkerColors();
        return settings;
    };
    auto it = request.find("setting");
    // A missing "setting" and one that is not a string both become empty and lead to the report.
    const std::string setting = it != request.end() && it->is_string() ? it->get<std::string>() : "";
    if (setting.empty()) {
        const Json settings = report();
        std::string on;
        // The report's keys are already in ascending order.
        for (const auto& [name, value] : settings.items())
            if (value.get<bool>()) on += (on.empty() ? "" : ", ") + name;
        return {true, on.empty() ? "no accessibility settings on" : "on: " + on, {{"settings", settings}}};
    }
    for (const auto& row : rows) {
        if (setting != row.name) continue;
        auto get = reinterpret_cast<Getter>(library->symbol(row.getter));
        auto set = reinterpret_cast<Setter>(library->symbol(row.setter));
        if (!get || !set) break;
        auto on = request.find("on");
        // Without a boolean "on" nothing is switched and the request is a plain read.
        if (on != request.end() && on->is_boolean()) set(on->get<bool>() ? 1 : 0);
        // Gives the change time to take effect before the getter is asked; the reply states what
        // the getter says, not what was requested.
        spin(0.3);
        const bool state = get() != 0;
        return {true, setting + (state ? " on" : " off"), {{"on", state}, {"settings", report()}}};
    }
    return {false,
            "setting: one of boldText, buttonShapes, differentiateWithoutColor, increaseContrast, reduceMotion, "
            "reduceTransparency",
            Json::object()};
}

}  // namespace pevra::runtime
