#pragma once
// Beside the click-through test: per screen of the gallery (Places.h), the entries a person must
// find on it and in its sheets, popovers and menus, in their words: a text on the window, or a
// control's tooltip or accessible name (a glyph's words). The click-through fails on each word
// missing where the place shows at rest; a word of an item that shows only under the pointer is
// read with the pointer on the item named by `hover`.
#include "ContextMenus.h"

#include <string>
#include <vector>

namespace pevra::apptest::clickthrough {

struct PlaceEntries {
    /// The place of the screen ("" the screen itself), as Places.h names it.
    std::string place;
    std::vector<std::string> words;
    /// The words of the item the pointer rests on for them (its text), else none.
    std::string hover{};
    /// The item they must lie inside (its objectName), else anywhere: a glyph's words where another
    /// control says the same elsewhere.
    std::string within{};
};

struct ScreenEntries {
    std::string screen;
    std::vector<PlaceEntries> places;
};

inline const std::vector<ScreenEntries>& entries() {
    // The sidebar, the phone column and their places, on every screen that shows them.
    static const std::vector<std::string> sidebarIdle = {"New task", "Project settings", "Hide the sidebar; it slides in when you hover the left edge",
                                                         "booted"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // With a simulator booted, the footer's line tells what it counts.
    static const std::vector<std::string> sidebar =
        with(sidebarIdle, {"Simulators Pevra has booted. Idle ones shut down on their own after five minutes."});
    static const std::vector<std::string> simulatorBar = {"Save a screenshot (Ctrl+Shift+S)", "Relaunch the app (Ctrl+L)",
                                                          "Rotate to landscape (Ctrl+Alt+])", "Show console (Ctrl+Shift+Y)", "More"};
    static const PlaceEntries deviceMenu = {
        "phone-menu",
        {"Features", "Face ID", "Touch ID", "Slow Animations", "Shake", "Rotate", "Clean status bar (9:41)", "Send test push notification",
         "Appearance", "Dark mode", "Light mode", "Text size", "Increase contrast", "Accessibility", "Audit This Screen",
         "Audit at the Largest Text Size", "Previews", "Environment", "Location", "Permissions", "Rebuild", "Open in Xcode", "Stop session"}};
    static const PlaceEntries rotateMenu = {"phone-menu-rotate", {"Portrait", "Landscape Left", "Landscape Right", "Upside Down"}};
    static const PlaceEntries simulatorsMenu = {"simulators-menu", {"Shut Down Idle Simulators"}};
    static const std::vector<ScreenEntries> all = {
        {"project",
         {{"", with(with(sidebar, simulatorBar), {"Running your checkout"})},
          deviceMenu,
          rotateMenu,
          simulatorsMenu,
          {"device-switcher", {"Open in Simulator app"}}}},
        // The project's home: its new-task composer with the simulator and the place of the task;
        // no simulator booted yet.
        {"home",
         {{"",
           with(sidebarIdle, {"Describe a task. Pevra branches it, builds it on its own simulator and comes back with evidence.", "Any simulator",
                          "New worktree", "Run app", "Try", "Tasks"})},
          {"home-device-menu", {"iPhone 16", "iPhone SE (3rd generation)"}},
          {"home-place-menu", {"New worktree", "On main directly"}}}},
        {"task",
         {{"", with(with(sidebar, simulatorBar), {"Reply, or ask for something else\u2026", "Message", "Attach files or images",
                                                  "Show files", "Double-click to rename", "Merge into main", "Activity"})},
          // One agent on the machine: no "Agent" section.
          {"composer-menu", {"Model", "Speed", "Effort", "Permissions"}},
          // Run names its key.
          {"stopped", {"Stopped", "Run (Ctrl+R)"}},
          {"pick-mode", {"Click an element to add it to your message", "Done", "Stop selecting (Esc)"}},
          {"task-row-menu", {"Rename\u2026", "Open in Xcode", "Show Worktree in File Manager", "Discard task\u2026"}},
          {"discard-confirm", {"Discard \u201CMake the title say My list\u201D?", "Discard Task", "Cancel"}},
          {"menu-Task", {"Focus Message", "Stop Agent", "Previous Task", "Next Task", "Changes\u2026", "Merge into main", "Save Screenshot",
                         "Select a View", "Rebuild", "Relaunch App", "Reload Now", "Stop Session", "Clean Build Folder"}},
          {"menu-View", {"Toggle Files", "Toggle Console", "Toggle Sidebar"}}}},
        // The file tree beside a task: its header's glyphs, its rows (a file's attach button
        // shows under the pointer), their menu and the empty area's.
        {"task-files",
         {{"", {"Find a file"}},
          {"", {"Refresh", "Hide files"}, "", "header"},
          {"", {"Attach to the message"}, "README.md"},
          {"file-row-menu", {"Attach to message", "New File", "New Folder", "Rename\u2026", "Move to Trash\u2026", revealWords, "Copy Path"}},
          {"files-empty-menu", {"New File", "New Folder"}},
          {"file-search", {"Clear search"}},
          {"search-row-menu", {"Attach to message", revealWords}}}},
        // A task whose pull request is open: its chip opens it.
        {"task-pr", {{"", {"Open on GitHub"}}}},
        // A file's discard shows with the pointer on its row.
        {"changes", {{"", {"Close", "Merge into main"}}, {"", {"Discard all changes to this file"}, "ContentView.swift"}}},
        {"settings-General", {{"", {"General", "Agents", "Connectors", "Advanced", "Back to the project (Escape)"}}}},
        {"settings-Project", {{"", {"Project", "Branches", "GitHub", "Signing"}}}},
    };
    return all;
}

}  // namespace pevra::apptest::clickthrough
