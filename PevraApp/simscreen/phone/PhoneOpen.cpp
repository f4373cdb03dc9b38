/*
 * Opens the app that shows the simulator's window: first the one Simulator names, then
 * Simulator.app in the developer folder, then an app there with a matching bundle id. If none is
 * found, a toast says so.
 */
#include "simscreen/phone/PhoneOpen.h"
#include "shell/GuiPost.h"

#include "project/ProjectVM.h"
#include "platform/Shell.h"
#include "simbridge/SimBridge.h"
#include "simulator/Simulator.h"
#include "support/PropertyList.h"
#include "support/SerialQueue.h"

#include <filesystem>

namespace pevra::PhoneOpen {

namespace {
std::string developer() {
    // A folder chosen in the app beats the system's active one, and the fixed path is the last
    // resort.
    if (auto chosen = Shell::developerDir()) return *chosen;
    return activeDeveloperDir().value_or("/Applications/Xcode.app/Contents/Developer");
}
}  // namespace

std::string appWithBundleID(const std::string& developerDir, const std::string& bundleID) {
    std::error_code ec;
    // With the error_code, a missing folder yields no entries, so the result is an empty string
    // rather than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(developerDir + "/Applications", ec)) {
        if (entry.path().extension() != ".app") continue;
        auto plist = PropertyList::read(entry.path().string() + "/Contents/Info.plist");
        // A plist that can't be read or isn't a dictionary is skipped, and the search goes on.
        if (plist && plist->is_object() && plist->value("CFBundleIdentifier", std::string()) == bundleID)
            return entry.path().string();
    }
    return {};
}

std::optional<std::string> simulatorApp() {
    if (auto app = Simulator::simulatorApp()) return app;
    const std::string app = developer() + "/Applications/Simulator.app";
    std::error_code ec;
    if (std::filesystem::exists(app, ec)) return app;
    return std::nullopt;
}

void simulatorWindow() {
    GuiPost::detach([] {
        std::string app = simulatorApp().value_or("");
        // The slower search, which reads each app's plist, runs only after the direct lookups
        // fail.
        if (app.empty()) app = appWithBundleID(developer(), Simulator::deviceHubBundleID);
        if (!app.empty()) {
            Shell::run("/usr/bin/open", {"-a", app});
            return;
        }
        Toast t;
        t.title = "No simulator window app in this Xcode";
        t.icon = "macwindow";
        t.tint = "review";
        t.duration = 2.6;
        ProjectVM::showToast()(t);
    });
}

}  // namespace pevra::PhoneOpen
