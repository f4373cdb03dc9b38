#pragma once
#include "mascot/Mascot.h"
#include "git/Worktrees.h"
#include "tasks/TaskRecord.h"

#include <chrono>
#include <string>
#include <vector>

namespace pevra {

/// The sidebar's task groups, as positions in the project's task order (the base task is in
/// none), with the stagger index each group starts at (the checkout row is 0).
struct TaskGroups {
    static constexpr std::size_t doneShown = 8;
    std::vector<std::size_t> needsYou, working, done;
    int needsYouStart = 1, workingStart = 1, doneStart = 1;
};
TaskGroups groupTasks(const std::vector<TaskRecord>& tasks);

/// The counts the sidebar footer shows, and what the mascot beside it does.
struct FooterCounts {
    int working = 0;  // status working
    int needing = 0;  // status needsReview
    int running = 0;  // tasks not done whose app runs
};
std::string footerSummary(const FooterCounts& c);
MascotMood footerMood(const FooterCounts& c);
/// The footer mascot takes the review tint when only the person holds things up.
bool footerInkIsReview(const FooterCounts& c);
/// "No simulators booted", "1 simulator booted", "4 simulators booted".
std::string bootedLine(int booted);
/// The list's note when a project has nothing but its checkout.
std::string emptyTasksNote(bool inRepository);

/// What a task row's state line reads, from its record and its live run.
struct RowFacts {
    TaskRecord record;
    bool agentDriving = false;
    bool chatBusy = false;
    bool isRunning = false;
    Session::State state = Session::State::idle;
};
std::string rowSubtitle(const RowFacts& f, std::chrono::system_clock::time_point now);

struct DiffCount {
    int added = 0, removed = 0;
    std::string addedText, removedText;  // empty when the sum is 0
    std::string help;                    // "3 files changed"
};
DiffCount diffCount(const std::vector<Worktrees::DiffFile>& files);

std::string discardMessage(const std::optional<std::string>& branch, std::size_t changedFiles);

}  // namespace pevra
