#pragma once
#include "tasks/TaskRecord.h"

#include <optional>
#include <string>

namespace pevra {

/// How a finished task ended, in one word ("Merged", "PR closed") and in a sentence. Used by the
/// task pane, the phone column's run card and the project home.
std::string doneWord(const TaskRecord& record);
std::string doneSentence(const TaskRecord& record, const std::string& base);

/// The words of the task pane's status line and done flashes.
namespace PaneWords {
struct StatusFacts {
    bool prepareError = false;
    bool isBase = false;
    TaskRecord::Status status = TaskRecord::Status::idle;
    Session::State state = Session::State::idle;
};
std::string statusLine(const StatusFacts& facts, const TaskRecord& record);
/// "Rebuilt in 2.3 s".
std::string rebuiltFlash(int64_t durationMs);
/// The flash when a hold on saves ends with `files` files.
std::string heldFlash(size_t files);
/// "Show 11 earlier messages".
std::string showEarlier(int hidden);
}  // namespace PaneWords

}  // namespace pevra
