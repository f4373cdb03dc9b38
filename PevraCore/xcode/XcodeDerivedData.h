#pragma once
#include <optional>
#include <string>
#include <vector>

/// Xcode's own DerivedData, read only: where it is, which of its folders belong to a workspace
/// or project, the simulator app Xcode built last, and taking over its package checkouts.
namespace pevra::XcodeDerivedData {

/// The custom location from Xcode's settings when it is an absolute path (a leading "~" is
/// expanded), else "~/Library/Developer/Xcode/DerivedData".
std::string root();
/// The 28 lower-case letters Xcode derives from a container path (MD5, two base-26 halves).
std::string folderHash(const std::string& path);
/// Folders of `root` that belong to the container, in listing order.
std::vector<std::string> folders(const std::string& container, const std::string& root);

struct BuiltApp {
    std::string path;
    double built = 0;  // modification time, seconds since 1970
};
/// The newest simulator build of the app (same configuration folder and bundle name as
/// `product`) in Xcode's folders of the container.
std::optional<BuiltApp> simulatorApp(const std::string& container, const std::string& product, const std::string& root);

/// Clones Xcode's newest package folder of the container to `destination` (only when nothing is
/// there yet) and returns a note for people, or nothing when nothing was adopted.
std::optional<std::string> adoptPackages(const std::string& container, const std::string& destination, const std::string& root);

}  // namespace pevra::XcodeDerivedData
