#pragma once
#include "tasks/TaskRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// The home header's status line from the project's tasks.
struct HomeCounts {
    std::vector<TaskRecord> tasks;
    int running = 0;  // tasks not done whose app runs
    bool inRepository = true;
};
std::string homeSummary(const HomeCounts& c);
/// "main · 1 simulator booted"
std::string homeStatusLine(const std::string& branch, int booted);

/// A notice of the home about the project's folder: what is the matter, what it means for the
/// person, and the action offered ("open": the Open panel; empty: none).
struct FolderNote {
    std::string kind;  // "notProject", "readOnly"
    std::string title, body, action;
    bool operator==(const FolderNote&) const = default;
};
/// The home's notices for the folder named `name`: one when it holds no Xcode project or
/// workspace, one when Pevra cannot write in it (`cannotWrite`: why, in people's words).
std::vector<FolderNote> folderNotes(const std::string& name, bool isProject, const std::optional<std::string>& cannotWrite);

/// The first non-empty line of a text with its inline markdown reduced to plain characters.
std::string plainLine(const std::string& text);

/// What the composer does with its text on Return or the start button.
struct ComposerStart {
    enum class Action { shake, wait, create };
    Action action = Action::shake;
    std::string prompt;  // trimmed
    std::optional<std::string> device;
    bool onCheckout = false;
};
ComposerStart composerStart(const std::string& text, bool creatingTask, const std::string& device,
                            bool onCheckout, bool inRepository);
/// The composer's error line after the store reports no task.
std::string composerFailure(const std::optional<std::string>& message);

}  // namespace pevra
