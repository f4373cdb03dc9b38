#include "PhoneOpen.h"

#include "ProjectVM.h"
#include "platform/Shell.h"
#include "simulator/Simulator.h"
#include "support/PropertyList.h"
#include "support/SerialQueue.h"
#include "xcode/XcodeContainer.h"

#include <filesystem>

namespace pevra::PhoneOpen {

std::string appWithBundleID(const std::string& developerDir, const std::string& bundleID) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(developerDir + "/Applications", ec)) {
        if (entry.path().extension() != ".app") continue;
        auto plist = PropertyList::read(entry.path().string() + "/Contents/Info.plist");
        if (plist && plist->is_object() && plist->value("CFBundleIdentifier", std::string()) == bundleID)
            return entry.path().string();
    }
    return {};
}

void simulatorWindow() {
    GlobalPool::async([] {
        std::string app = Simulator::simulatorApp().value_or("");
        if (app.empty()) {
            const std::string developer = Shell::developerDir().value_or("/Applications/Xcode.app/Contents/Developer");
            app = appWithBundleID(developer, Simulator::deviceHubBundleID);
        }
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

void inXcode(const std::string& folder) {
    GlobalPool::async([folder] {
        if (auto container = XcodeContainer::discover(folder)) Shell::run("/usr/bin/open", {container->path});
    });
}

}  // namespace pevra::PhoneOpen
