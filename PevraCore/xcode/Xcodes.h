#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// The Xcodes installed on the machine and the one in use: the developer folder chosen in the
/// settings, else the one `xcode-select` names, else the newest installed. Blocks (files and short
/// child processes), never throws, answers absent on failure.
namespace pevra::Xcodes {

/// One Xcode installation, identified by its bundle path.
struct Xcode {
    std::string path;
    std::string version;  // CFBundleShortVersionString, "?" when missing
    std::string build;    // ProductBuildVersion, "" when missing
    const std::string& id() const { return path; }
    std::string developerDir() const { return path + "/Contents/Developer"; }
    /// "Xcode-beta" for ".../Xcode-beta.app".
    std::string name() const;
    bool operator==(const Xcode&) const = default;
};

/// The lowest Xcode major version Pevra supports.
inline constexpr int minimumMajor = 16;

/// Newest first, from "/Applications" and "~/Applications".
std::vector<Xcode> installed();
std::optional<Xcode> active();
/// The Xcode whose "Contents/Developer" folder this is.
std::optional<Xcode> at(const std::string& developerDir);
/// What `xcode-select -p` names, asked at most once a minute.
std::optional<std::string> selectedDeveloperDir();
/// Forgets the `xcode-select` answer: after the person switched Xcode, and in tests.
void forgetSelection();

/// Where an area below the settings learns the Xcode in use: its application path, or nothing.
using ActivePath = std::function<std::optional<std::string>()>;
/// The application path of `active()`.
std::optional<std::string> activePath();

}  // namespace pevra::Xcodes
