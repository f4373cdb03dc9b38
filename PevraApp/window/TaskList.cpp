/*
 * Decides the wording, order and counts that task rows and the footer show. The functions keep no
 * state of their own: they take plain facts and return text or numbers, with the current time
 * passed in where it matters. groupTasks returns indexes instead of records, so they hold only for
 * the list it was given.
 */
#include "window/TaskList.h"

#include "window/RelativeTime.h"
#include "platform/PlatformWords.h"

#include <algorithm>
#include <fmt/format.h>

namespace pevra {

namespace {

// Adds an s unless n is exactly 1, so 0 gives "0 files". A word with an irregular plural doesn't
// fit here.
std::string counted(long n, std::string_view word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string prLine(const GitHub::PR& pr) { return fmt::format("PR #{} · {}", pr.number, lower(pr.label())); }

}  // namespace

TaskGroups groupTasks(const std::vector<TaskRecord>& tasks) {
    TaskGroups g;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& t = tasks[i];
        // The base task joins no group, but its index is still used up, so the others keep
        // matching the caller's list.
        if (t.isBase) continue;
        switch (t.status) {
        case TaskRecord::Status::needsReview: g.needsYou.push_back(i); break;
        case TaskRecord::Status::working:
        case TaskRecord::Status::idle: g.working.push_back(i); break;
        case TaskRecord::Status::done: g.done.push_back(i); break;
        }
    }
    // Latest merge first; an undated task counts as the distant past.
    std::stable_sort(g.done.begin(), g.done.end(), [&](std::size_t a, std::size_t b) {
        const auto da = tasks[a].merged.value_or(TaskRecord::Date::min());
        const auto db = tasks[b].merged.value_or(TaskRecord::Date::min());
        return da > db;
    });
    // Cut after the sort, so the oldest merges are the ones that drop out.
    if (g.done.size() > TaskGroups::doneShown) g.done.resize(TaskGroups::doneShown);
    // Each start is the previous group's start plus its size: two needing review and three working
    // put working at needsYouStart + 2 and done at needsYouStart + 5.
    g.workingStart = g.needsYouStart + int(g.needsYou.size());
    g.doneStart = g.workingStart + int(g.working.size());
    return g;
}

// Running apps are mentioned just when no task is working: two working, one running and one
// needing review give "2 working · 1 needs you".
std::string footerSummary(const FooterCounts& c) {
    std::vector<std::string> parts;
    if (c.working >= 1)
        parts.push_back(fmt::format("{} working", c.working));
    else if (c.running >= 1)
        parts.push_back(fmt::format("{} running", c.running));
    if (c.needing >= 1) parts.push_back(fmt::format("{} need{} you", c.needing, c.needing == 1 ? "s" : ""));
    if (parts.empty()) return "Here when you are.";
    return fmt::format("{}", fmt::join(parts, " · "));
}

MascotMood footerMood(const FooterCounts& c) { return c.working >= 1 ? MascotMood::thinking : MascotMood::ready; }

bool footerInkIsReview(const FooterCounts& c) { return c.needing >= 1 && c.working == 0; }

std::string bootedLine(int booted) {
    if (booted == 0) return "No simulators booted";
    return counted(booted, "simulator") + " booted";
}

std::string emptyTasksNote(bool inRepository) {
    return inRepository ? "No tasks yet. New task (" + PlatformWords::shortcut("Ctrl+N") +
                              ") opens one, with its own branch and simulator."
                        : "This folder isn't a git repository, so tasks run on the checkout directly.";
}

// The first match wins, from live activity down to stored status: an agent's testing hides a busy
// chat, which hides the runner's state, which hides a pull request.
std::string rowSubtitle(const RowFacts& f, std::chrono::system_clock::time_point now) {
    using State = Session::State;
    const auto& r = f.record;
    if (f.agentDriving) return "testing";
    if (f.chatBusy) return "working";
    if (f.isRunning && f.state != State::ready) return lower(stateWord(f.state));
    // Reached for a failed state when the app isn't running, as the line above has already taken a
    // running one.
    if (f.state == State::failed) return "build failed";
    switch (r.status) {
    case TaskRecord::Status::needsReview: return r.pr ? prLine(*r.pr) : "needs review";
    case TaskRecord::Status::idle:
        if (r.pr) return prLine(*r.pr);
        // An app that runs ready is no idle task: the row says so as the task's header does.
        return f.isRunning && f.state == State::ready ? "ready · " + r.device : "idle";
    case TaskRecord::Status::working:
        return f.state == State::ready ? "ready · " + r.device : r.device;
    case TaskRecord::Status::done: break;
    }
    const int number = r.pr ? r.pr->number : 0;
    const std::string outcome = r.outcome.value_or("");
    // An outcome that is missing or not listed counts as a plain merge.
    std::string prefix = outcome == "pr merged"   ? fmt::format("PR #{} merged ", number)
                         : outcome == "pr closed" ? fmt::format("PR #{} closed ", number)
                         : outcome == "discarded" ? "discarded "
                                                  : "merged ";
    if (!r.merged) return prefix;
    // At 59 seconds this says "just now"; from 60 on relativeTime takes over with minutes. A merge
    // time ahead of `now` gives a negative gap and lands here too.
    if (now - *r.merged < std::chrono::seconds(60)) return prefix + "just now";
    return prefix + relativeTime(*r.merged, now);
}

DiffCount diffCount(const std::vector<Worktrees::DiffFile>& files) {
    DiffCount d;
    for (const auto& f : files) {
        d.added += f.added;
        d.removed += f.removed;
    }
    // A zero count leaves its text empty, so no "+0" appears.
    if (d.added >= 1) d.addedText = fmt::format("+{}", d.added);
    if (d.removed >= 1) d.removedText = fmt::format("\u2212{}", d.removed);
    d.help = counted(long(files.size()), "file") + " changed";
    return d;
}

// A task without a branch is worded as losing its conversation, not a worktree. The clause on
// unmerged files is left out when nothing changed.
std::string discardMessage(const std::optional<std::string>& branch, std::size_t changedFiles) {
    std::string text = branch ? "This deletes the task's worktree and its branch " + *branch
                              : "This removes the task and its conversation";
    if (changedFiles > 0)
        text += fmt::format(", with {} that haven't been merged", counted(long(changedFiles), "changed file"));
    return text + ". It can't be undone.";
}

}  // namespace pevra
