#pragma once
// Beside the click-through test: the items a click is meant to change nothing with, and the faults
// of other areas it finds that are being mended elsewhere. An item is named "<screen>/<place>:
// <label>" ("screen" for the screen itself), its label its objectName, else the first words
// inside it with its type ("New task (SoftButton)"), else its type and its nearest named holder
// ("QQuickMouseArea in phoneBody").
#include <string>
#include <string_view>
#include <vector>

namespace pevra::apptest::clickthrough {

struct QuietItem {
    /// The item's name; a "*" in it stands for any run of characters.
    std::string item;
    /// Why a click changes nothing there.
    std::string why;
};

/// Items that promise no action: decorative, disabled in this state, or the place's own backdrop.
inline const std::vector<QuietItem>& quietItems() {
    static const std::vector<QuietItem> items = {
        {"*: pevra::FramebufferItem in phoneScreen", "a tap goes to the person's app, which shows the same where it has no control"},
        {"first-run*/screen: onboardingBackdrop", "the first-run flow is modal: its backdrop keeps clicks from the window under it"},
        {"first-run-setup-no-agent/screen: install", "no browser opens here, and the help it brought shows already"},
        {"changes*/screen: ContentView.swift (QQuickMouseArea)", "the file shown already: the sheet opens on its first file"},
        {"changes-no-identity/git-identity: identityEverywhere", "the choice made already (the default, before another is chosen)"},
        {"file-viewer/screen: checkoutRow", "the checkout is the selected task already; the viewer stays over it"},
        {"file-viewer/screen: QQuickMouseArea in card0", "the handle between the viewer and the phone moves on a drag; a click alone moves nothing"},
        {"project*/screen: QQuickMouseArea in taskTitle", "the title is renamed on a double click; a single click keeps it as it is"},
        {"task*/screen: QQuickMouseArea in taskTitle", "the title is renamed on a double click; a single click keeps it as it is"},
        {"task*/stopped: QQuickMouseArea in taskTitle", "the title is renamed on a double click; a single click keeps it as it is"},
        {"project*/screen: QQuickMouseArea in card0", "the handle between the conversation and the phone moves on a drag; a click alone moves nothing"},
        {"project*/screen: checkoutRow", "the checkout is the selected task already"},
        {"task*/screen: taskRow_Make the title say My list", "the task is the selected one already"},
        {"task*/screen: Make the title say My list (QQuickRectangle)", "the task's row, the selected one already"},
        {"task*/screen: refreshButton",
         "reads the folder again: with nothing changed on disk the tree shows the same rows (the file views' tests check what it brings)"},
        {"task*/screen: treeFooter", "the empty area below the file rows: a right click brings its menu, a left click nothing"},
        {"task*/screen: * (ReplyGroupView)", "a reply's words: the pointer over them shows their copy button; a click alone does nothing"},
        {"task*/screen: QQuickMouseArea in card1", "the handle between the conversation and the phone moves on a drag; a click alone moves nothing"},
        {"project*: *(QQuickPopupItem)", "a popover's own frame: a click on its edge stays in the popover, which stays open"},
        {"task/discard-confirm: *(QQuickPopupItem)", "the confirmation's own frame: a click on it keeps it open, still asking"},
        {"task/task-row-menu: rowMenu_openInXcode", "hands the worktree's Xcode project to its application, outside the window (SidebarLive checks the effect)"},
        {"task/task-row-menu: rowMenu_reveal", "hands the worktree's folder to the file manager, outside the window (SidebarLive checks the effect)"},
        {"settings-General/screen: row:general", "the page shown already"},
        {"settings-Agents/screen: row:agents", "the page shown already"},
        {"settings-Connectors/screen: row:connectors", "the page shown already"},
        {"settings-Advanced/screen: row:advanced", "the page shown already"},
        {"settings-Project/screen: row:project.general", "the page shown already"},
        {"settings-Branches/screen: row:project.shipping", "the page shown already"},
        {"settings-GitHub/screen: row:project.github", "the page shown already"},
        {"settings-Signing/screen: row:project.signing", "the page shown already"},
        {"settings-General/screen: menuBarItemWrapper",
         "the menu-bar switch is greyed where the desktop has no tray (Xvfb has none); its wrapper only tells why"},
        {"settings-*/screen: checkoutRow", "the checkout is the selected task already; settings stay until closed"},
        {"settings-Branches/screen: Pevra (ChoiceRow)", "the branch names' choice made already (the default, before another is chosen)"},
        {"settings-Branches/screen: Plain commits (ChoiceRow)", "the commit style chosen already (the default, before another is chosen)"},
        {"settings-Branches/screen: customRow",
         "gives the custom pattern's field the keyboard, as a click on the field does: its caret may blink there already"},
    };
    return items;
}

/// Items whose words change by themselves, so one may be gone before its click with no click's
/// doing: the lines of a live log.
inline const std::vector<QuietItem>& changingItems() {
    static const std::vector<QuietItem> items = {
        {"task*/stopped: dev.pevra.examples.SampleTodos: * (QQuickTextEdit)",
         "the activity log's launch line names the app's process, new at each launch the place's way back brings"},
    };
    return items;
}

/// Faults the test finds in areas mended elsewhere: each entry names the fault and is removed when
/// its mend lands, so the test then holds the item to the rule again.
inline const std::vector<QuietItem>& knownFaults() {
    static const std::vector<QuietItem> faults = {
    };
    return faults;
}

/// Whether `name` fits `pattern`, where each "*" stands for any run of characters.
inline bool matches(std::string_view pattern, std::string_view name) {
    const size_t star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == name;
    if (name.substr(0, star) != pattern.substr(0, star)) return false;
    for (size_t from = star; from <= name.size(); ++from)
        if (matches(pattern.substr(star + 1), name.substr(from))) return true;
    return false;
}

/// The known fault of another area that `name` meets, or nothing.
inline const QuietItem* knownFault(const std::string& name) {
    for (const auto& q : knownFaults())
        if (matches(q.item, name)) return &q;
    return nullptr;
}

/// The entry that says `name` changes by itself, or nothing.
inline const QuietItem* changing(const std::string& name) {
    for (const auto& q : changingItems())
        if (matches(q.item, name)) return &q;
    return nullptr;
}

/// The entry that excuses `name`, or nothing.
inline const QuietItem* excused(const std::string& name) {
    for (const auto* table : {&quietItems(), &knownFaults()})
        for (const auto& q : *table)
            if (matches(q.item, name)) return &q;
    return nullptr;
}

}  // namespace pevra::apptest::clickthrough
