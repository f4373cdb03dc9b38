#pragma once
#include "Theme/Toast.h"
#include "simulator/Simulator.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pevra {

class AppDefaults;
class ProjectList;
class ProjectStore;

/// Removing everything the app keeps for one project outside the person's sources: the app on
/// the owned simulators, task worktrees and branches, state folders, tasks file, transcripts,
/// settings files, package checkouts and the folder's defaults keys.
namespace DataDeletion {

/// What is read from the live project on the GUI thread before it closes.
struct Gathered {
    std::string folder;
    std::set<std::string> bundleIDs;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> checkouts;  // worktree, branch
    std::vector<std::string> transcripts;
    std::string stateFile;
    std::vector<std::string> containers;  // the folder's ".xcworkspace" and ".xcodeproj" entries
    /// Folders of the other open and recent projects: their package checkouts are shared.
    std::vector<std::string> otherFolders;
};

/// What the deletion reaches; an empty member takes the app's own.
struct Services {
    std::function<std::vector<SimDevice>()> allDevices;
    std::function<void(const std::string& udid, const std::string& bundleID)> uninstall;
    std::function<void(const std::string& root, const std::string& path, const std::optional<std::string>& branch)>
        removeWorktree;
    AppDefaults* defaults = nullptr;  // the recent projects and the keys removed; none: the app's
    std::function<void(Toast)> toast;  // any thread
    std::function<void(std::function<void()>)> worker;
    std::function<void(double seconds, std::function<void()>)> workerAfter;
    std::string supportFolder;  // empty: the app's
};

/// The shared package checkout names a folder maps to: each Xcode container's name, in listing
/// order, then the folder's own name.
std::vector<std::string> packageNames(const std::string& folder, const std::vector<std::string>& containers);
/// The folder's Xcode containers ("X.xcworkspace", "X.xcodeproj"), sorted; none when unreadable.
std::vector<std::string> containersIn(const std::string& folder);
/// Every path the deletion removes, in order.
std::vector<std::string> paths(const Gathered& g, const std::string& supportFolder);
/// The per-checkout defaults keys of the folder.
std::vector<std::string> defaultsKeys(const std::string& folder);

/// Closes the project and deletes its data in the background; a toast tells the end. GUI thread.
void deleteAllData(ProjectList& projects, ProjectStore& project, Services services = {});

}  // namespace DataDeletion
}  // namespace pevra
