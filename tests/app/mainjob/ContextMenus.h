#pragma once
// Beside the click-through test: what a right click on each item of each place brings. Every item
// of a place is right-clicked; the first line here whose pattern fits the item's name (as in
// QuietItems.h: "<screen>/<place>: <label>", "*" any run of characters) says which menu it must
// open, by the entries a person must find there in their words, or that it offers none. A row
// that should have a menu and has none fails, so does a menu where the table lists none, and an
// item no line fits: the table stays true. Each place ends with the line for the rest of it.
#include "QuietItems.h"

#include <string>
#include <vector>

namespace pevra::apptest::clickthrough {

struct ContextMenu {
    /// The item's name; a "*" in it stands for any run of characters.
    std::string item;
    /// The entries its menu must hold, in this order among its others; none: it offers no menu.
    std::vector<std::string> entries;
    /// Why it has this menu or none.
    std::string why;
    /// Rows of one name of which only some offer the menu (a diff's changed lines, not the lines
    /// around them): a row without one is no fault, a menu must still be this one.
    bool onlySome = false;
};

/// The file manager's entry in this platform's words, as the app says it.
inline const char* const revealWords = "Show in File Manager";

inline const std::vector<ContextMenu>& contextMenus() {
    // A file row's menu: a file's also attaches it to the message.
    static const std::vector<std::string> folderRow = {"New File", "New Folder", "Rename\u2026", "Move to Trash\u2026", revealWords, "Copy Path"};
    static const std::vector<std::string> fileRow = {"Attach to message", "New File", "New Folder", "Rename\u2026", "Move to Trash\u2026",
                                                     revealWords, "Copy Path"};
    static const std::vector<ContextMenu> menus = {
        // The sidebar's task rows, wherever the sidebar shows; its checkout row has none.
        // A task's row, named or by its title (the sample's task).
        {"*/screen: taskRow_*", {"Rename\u2026", "Open in Xcode", "Show Worktree in File Manager", "Discard task\u2026"},
         "a task's row: rename, open, reveal, discard"},
        {"*/screen: Make the title say My list (QQuickRectangle)", {"Rename\u2026", "Open in Xcode", "Show Worktree in File Manager", "Discard task\u2026"},
         "a task's row: rename, open, reveal, discard"},
        {"*/screen: checkoutRow", {}, "the checkout's row has no menu: it is no task to rename or discard"},
        // The file tree: its rows, its search results and the empty area below the rows.
        {"task-files*/screen: SampleTodos (FileRowView)", folderRow, "a folder's row"},
        {"task-files*/screen: * (FileRowView)", fileRow, "a file's row"},
        {"task-files/file-search: * (SearchRow)", {"Attach to message", revealWords}, "a search result: attach it or show it"},
        {"task-files*/screen: treeFooter", {"New File", "New Folder"}, "the empty area below the rows makes a file or folder"},
        // A changed line of the diff: discard it or select every changed line; the lines
        // around the changes, of the same name, offer none.
        {"changes*/screen: diffLine", {"Discard this line", "Select all changed lines"}, "a changed line of the diff", true},
        // Everything else: buttons, fields, cards, handles, the phone's screen and the menus'
        // own rows answer a left click only.
        {"*", {}, "answers a left click only"},
    };
    return menus;
}

/// The line of the table that fits `name` (the last line fits every name).
inline const ContextMenu& contextMenuOf(const std::string& name) {
    for (const auto& m : contextMenus())
        if (matches(m.item, name)) return m;
    return contextMenus().back();
}

}  // namespace pevra::apptest::clickthrough
