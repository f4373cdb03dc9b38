#pragma once
#include "files/FileNode.h"
#include "Theme/Toast.h"

#include <QString>

#include <functional>
#include <optional>

namespace pevra {

/// What the tree's rows do to entries on disk. Failures become toasts through `report`; nothing
/// is ever deleted outright (removal goes to the Trash). GUI thread.
namespace FileActions {

using Report = std::function<void(Toast)>;
/// The app's toast queue.
Report appToasts();

/// Creates "Untitled.swift"-like entries under a free name in `folder`, relists it and flags the
/// new child for naming. The new path, or none after a failure (reported).
std::optional<QString> createFile(const QString& wanted, const FileNode::Ptr& folder, const Report& report);
std::optional<QString> createFolder(const QString& wanted, const FileNode::Ptr& folder, const Report& report);

struct Renamed {
    bool moved = false;
    /// The file to open afterwards (a freshly created file, once named).
    std::optional<QString> open;
};
/// Gives `node` a new name beside itself; never replaces an existing entry. `fresh`: the entry
/// was just created and is named for the first time.
Renamed rename(const FileNode::Ptr& node, const FileNode::Ptr& parent, const QString& newName, bool fresh,
               const Report& report);

/// Moves the entry to the Trash and relists its parent.
bool trash(const FileNode::Ptr& node, const FileNode::Ptr& parent, const Report& report);

/// Puts the path on the clipboard as plain text.
void copyPath(const QString& path);
/// Shows the entry selected in the file manager, else opens its folder.
void reveal(const QString& path);

}  // namespace FileActions
}  // namespace pevra
