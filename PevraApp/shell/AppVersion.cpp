/*
 * Turns the version and build strings compiled into the program into optional fields and display
 * text, with a missing version marking a development build.
 */
#include "shell/AppVersion.h"

#include "AppInfo.h"

namespace pevra {

AppInfo AppInfo::current() {
    AppInfo info;
    // An empty string leaves the field unset, so the fallbacks below apply.
    if (*PEVRA_APP_VERSION) info.version = PEVRA_APP_VERSION;
    if (*PEVRA_APP_BUILD) info.build = PEVRA_APP_BUILD;
    return info;
}

namespace AppVersion {

bool isDev(const AppInfo& info) { return !info.version; }
std::string shortVersion(const AppInfo& info) { return info.version.value_or("dev"); }
std::string build(const AppInfo& info) { return info.build.value_or("0"); }
std::string display(const AppInfo& info) {
    if (isDev(info)) return "development build";
    return shortVersion(info) + " (" + build(info) + ")";
}

}  // namespace AppVersion
}  // namespace pevra
