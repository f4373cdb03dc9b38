#pragma once
#include "git/GitHub.h"
#include "session/Session.h"
#include "support/Json.h"

#include <QUuid>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// The persisted part of one task: everything that must survive a restart. Compared by value,
/// every field included.
struct TaskRecord {
    using Date = std::chrono::system_clock::time_point;
    enum class Status { idle, working, needsReview, done };

    QUuid id;
    std::string title;
    std::string slug;
    std::optional<std::string> branch;
    std::optional<std::string> worktree;
    std::string projectSubpath;
    std::string device;
    Status status = Status::idle;
    Date created{};
    std::optional<Date> merged;
    std::optional<std::string> sessionID;
    double cost = 0;
    std::string lastSummary;
    bool isBase = false;
    std::optional<GitHub::PR> pr;
    std::optional<std::string> outcome;
    /// Three states each: absent, true, and false as an older file may hold it.
    std::optional<bool> placeholder;
    std::optional<bool> nameByUser;

    bool operator==(const TaskRecord&) const = default;
};

std::string toString(TaskRecord::Status status);
std::optional<TaskRecord::Status> statusFrom(std::string_view text);

/// The short label of a run state in task lists ("Reading the project", "The app quit").
std::string stateWord(Session::State state);

/// The tasks file: one JSON array of records, pretty, keys sorted at every level, slashes written
/// as "\/", absent optionals left out, dates in seconds since 2001, ids upper-case.
namespace TasksFile {

/// "<Application Support>/Pevra/tasks/<last component>-<stable key of the path>.json"; with
/// `create` the folder is made (a failure shows later, as a failed write). The GUI thread asks
/// without it and leaves making the folder to a worker.
std::string path(const std::string& projectFolder, bool create = true);
/// "<Application Support>/Pevra/transcripts", made when `create` is set.
std::string transcriptsDir(bool create = true);

/// Nothing when a value cannot be written (a cost or date that is not a finite number).
std::optional<std::string> encode(const std::vector<TaskRecord>& records);
/// The strict reader: every required key with a value of its type, optional keys absent or null,
/// other keys ignored. Any fault in any record makes the whole text unreadable (PevraError).
std::vector<TaskRecord> decode(std::string_view text);

/// Our JSON writer for the app's files: two-space pretty printing, sorted keys, "\/" for slashes.
std::string write(const JSONValue& value);

}  // namespace TasksFile

}  // namespace pevra
