#pragma once
#include "TaskRecord.h"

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
