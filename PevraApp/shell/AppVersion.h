#pragma once
#include <optional>
#include <string>

namespace pevra {

/// What the build says about itself. A build without a marketing version is a development build.
struct AppInfo {
    std::optional<std::string> version;  // "1.4"
    std::optional<std::string> build;    // "212"
    /// This program's, as CMake recorded it.
    static AppInfo current();
};

/// The version strings the settings screen and the diagnostics show.
namespace AppVersion {
bool isDev(const AppInfo& info = AppInfo::current());
/// The marketing version, "dev" when there is none.
std::string shortVersion(const AppInfo& info = AppInfo::current());
/// The build number, "0" when there is none.
std::string build(const AppInfo& info = AppInfo::current());
/// "development build", or "1.4 (212)".
std::string display(const AppInfo& info = AppInfo::current());
}  // namespace AppVersion

}  // namespace pevra
