/*
 * Turns a task's record and session state into the short texts shown to the person. Nothing is
 * kept between calls; statusLine passes a finished task on to doneWord, so both give an ending the
 * same word.
 */
#include "taskscreen/DoneWords.h"

#include <fmt/format.h>

namespace pevra {

// The match is exact, case included. An outcome not listed, or none at all, reads as merged, here
// and in doneSentence.
std::string doneWord(const TaskRecord& record) {
    const std::string outcome = record.outcome.value_or("");
    if (outcome == "discarded") return "Discarded";
    if (outcome == "pr merged") return "PR merged";
    if (outcome == "pr closed") return "PR closed";
    return "Merged";
}

std::string doneSentence(const TaskRecord& record, const std::string& base) {
    const std::string outcome = record.outcome.value_or("");
    if (outcome == "discarded") return "Discarded; its branch and changes are gone.";
    if (outcome == "pr merged") return "Its pull request was merged into " + base + ".";
    if (outcome == "pr closed") return "Its pull request was closed without merging.";
    return "Merged into " + base + ".";
}

namespace PaneWords {

// The order of the checks is the priority: a prepare error hides everything else, and a base
// checkout returns before its task status is looked at.
std::string statusLine(const StatusFacts& f, const TaskRecord& record) {
    using S = TaskRecord::Status;
    const bool ready = f.state == Session::State::ready;
    if (f.prepareError) return "Couldn't read the project";
    if (f.isBase) return ready ? "Running your checkout" : stateWord(f.state);
    switch (f.status) {
    case S::idle: return ready ? "Ready" : stateWord(f.state);
    case S::working: return ready ? "Working" : stateWord(f.state);
    case S::needsReview: return "Needs your review";
    case S::done: return doneWord(record);
    }
    return {};
}

// One decimal: 2345 ms gives "Rebuilt in 2.3 s".
std::string rebuiltFlash(int64_t durationMs) {
    return fmt::format("Rebuilt in {:.1f} s", double(durationMs) / 1000.0);
}

std::string heldFlash(size_t files) {
    if (files == 0) return "Nothing was held";
    return fmt::format("Applied {} held file{} in one reload", files, files == 1 ? "" : "s");
}

std::string showEarlier(int hidden) {
    return fmt::format("Show {} earlier message{}", hidden, hidden == 1 ? "" : "s");
}

}  // namespace PaneWords
}  // namespace pevra
