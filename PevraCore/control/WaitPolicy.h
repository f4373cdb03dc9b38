#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/Session.h"
#include "support/Json.h"

/// Which reload record answers an agent's wait for the saves it just made: not an older reload of
/// the same files, not a reload of some other change, and not an empty answer while the watcher
/// has not noticed the save yet. Four pure decisions and the selection that runs them on a session.
namespace pevra::WaitPolicy {

using Date = std::chrono::system_clock::time_point;
using Record = Session::ReloadRecord;

/// Earlier than any real time: the saved time of a file whose status cannot be read.
inline constexpr Date distantPast = Date::min();

/// Whether every path of `files` is, canonically, one of the record's files (always for none).
bool covers(const Record& record, const std::vector<std::string>& files);

/// The newest record that lists every file exactly and took in saves at or after each file's
/// saved time; nothing for no files.
std::optional<Record> answered(const std::vector<Record>& records, const std::vector<std::string>& files,
                               const std::function<Date(const std::string&)>& saved);
/// Whether the session has seen the saves: its last change at or after the newest save, or
/// without one, changes in flight or a change within 2 s before the request.
bool noticed(Date lastChange, Date requested, std::optional<Date> newestSave, bool inFlight);
/// `latest` when it covers the files, else the newest record since `since` that does, else `latest`.
std::optional<Record> covering(const std::vector<Record>& records, const std::vector<std::string>& files, Date since,
                               const std::optional<Record>& latest);
/// Whether a record answers this request: made after it began, or took in the newest save.
bool relevant(const Record& record, Date requested, std::optional<Date> newestSave, Date lastChange);

/// The later of a file's modification and status-change times; `distantPast` when unreadable.
Date savedTime(const std::string& path);

/// The files a request names: a list of strings, or one string of paths separated by commas.
std::vector<std::string> namedFiles(const JSONValue& files);

/// What the selection needs of a live session.
class Subject {
public:
    virtual ~Subject() = default;
    /// The reload records, oldest first.
    virtual std::vector<Record> history() const = 0;
    virtual bool changesInFlight() const = 0;
    /// When the session's watcher last noticed a change.
    virtual Date lastChangeDate() const = 0;
    /// Queues a reload of these files as saves.
    virtual void reloadNow(const std::vector<std::string>& files) = 0;
    /// Waits until nothing is in flight or the timeout passes; the newest record then.
    virtual std::optional<Record> waitForQuiet(double timeout) = 0;
    /// Whether the session has taken this file's content in live at or after that time.
    virtual bool isLive(const std::string& path, Date asOf) const = 0;
    /// Sends an info event.
    virtual void info(const std::string& text) = 0;
};

/// The selection's limits and clock; tests pass a manual clock and a pause that moves it.
struct Timing {
    double noticeWindow = 1.0;
    double noticePoll = 0.05;
    std::function<Date()> now;             // default: the current clock's date
    std::function<void(double)> pause;     // default: sleeps on the current clock
};

struct Selection {
    std::optional<Record> record;
    bool relevant = false;
};

/// The record that answers a wait that began at `requested` for the request's `files` value.
Selection select(Subject& session, Date requested, const JSONValue& files, double timeout, Timing timing = {});

}  // namespace pevra::WaitPolicy
