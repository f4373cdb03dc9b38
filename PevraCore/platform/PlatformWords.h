#pragma once
#include <string>

/// How the platform the app runs on names its keys and its file manager, for the app's words.
namespace pevra::PlatformWords {

/// A shortcut as this platform's menus show it, from Qt's portable form ("Ctrl+N",
/// "Ctrl+Shift+N"): unchanged on Linux; "⌘N", "⇧⌘N" on macOS.
std::string shortcut(const std::string& portable);

/// The command that shows a file in the file manager: "Show in File Manager" here, "Reveal in
/// Finder" on macOS.
std::string revealInFileManager();

/// The command that opens a folder of the app's own, named `what` ("Worktree"), in the file
/// manager: "Show Worktree in File Manager" here, "Reveal Worktree" on macOS.
std::string revealFolder(const std::string& what);

}  // namespace pevra::PlatformWords
