/*
 * Picks the reload record that a wait should return, trying cheap answers before slow ones. select
 * resolves the named paths, asks answered whether the history already holds a reply, polls until
 * noticed says the saves were seen, and forces a reload if they were not. Then it blocks in
 * waitForQuiet and judges the outcome with covering and relevant. The decision functions keep no
 * state between calls. What can change lives behind Subject, so select asks for it again at each
 * stage instead of reusing an earlier reading.
 */
#include "control/WaitPolicy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "platform/Paths.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Text.h"

namespace pevra::WaitPolicy {

namespace {

Date later(Date a, Date b) { return a < b ? b : a; }

Date seconds(Date d, double s) {
    return d + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(s));
}

/// Taken as a file location with dot components removed; links stay as they are.
std::string standardForm(const std::string& path) {
    std::string p = path;
    if (!Text::startsWith(p, "/")) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
    }
    return Paths::standardized(p);
}

// The callback may run before the wait starts, even inside after(), so fired records it and the
// mutex is not yet held here. Notifying under the lock keeps these locals alive until the callback
// has finished with cv.
void sleepOnClock(double s) {
    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
    Clock::current().after(s, [&] {
        std::lock_guard<std::mutex> hold(m);
        fired = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [&] { return fired; });
}

}  // namespace

bool covers(const Record& record, const std::vector<std::string>& files) {
    std::vector<std::string> listed;
    listed.reserve(record.files.size());
    for (const auto& f : record.files) listed.push_back(Paths::canonical(f));
    for (const auto& f : files) {
        std::string c = Paths::canonical(f);
        if (std::find(listed.begin(), listed.end(), c) == listed.end()) return false;
    }
    return true;
}

std::optional<Record> answered(const std::vector<Record>& records, const std::vector<std::string>& files,
                               const std::function<Date(const std::string&)>& saved) {
    if (files.empty()) return std::nullopt;
    std::vector<Date> savedTimes;
    for (const auto& f : files) savedTimes.push_back(saved(f));
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        // A record counts up to the later of its own date and the saves it took in: one dated
        // 10:00:04 that took in saves until 10:00:06 still answers a file saved at 10:00:05. Paths
        // are compared as plain strings here, unlike in covers.
        Date took = later(r->tookInSavesUntil.value_or(distantPast), r->date);
        bool all = true;
        for (size_t i = 0; i < files.size() && all; ++i)
            all = std::find(r->files.begin(), r->files.end(), files[i]) != r->files.end() && took >= savedTimes[i];
        if (all) return *r;
    }
    return std::nullopt;
}

bool noticed(Date lastChange, Date requested, std::optional<Date> newestSave, bool inFlight) {
    if (newestSave) return lastChange >= *newestSave;
    // With no save to compare against, the 2 s allowance accepts a change seen shortly before the
    // request: for a request at 10:00:10, one at 10:00:08 counts.
    return inFlight || lastChange >= seconds(requested, -2);
}

std::optional<Record> covering(const std::vector<Record>& records, const std::vector<std::string>& files, Date since,
                               const std::optional<Record>& latest) {
    if (!latest) return std::nullopt;
    if (files.empty() || covers(*latest, files)) return latest;
    // The since limit applies only to this search through older records. The latest record is
    // returned whatever its date, and even if it lacks the files, so the caller must still test
    // its relevance.
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (r->date >= since && covers(*r, files)) return *r;
    return latest;
}

bool relevant(const Record& record, Date requested, std::optional<Date> newestSave, Date lastChange) {
    if (record.date >= requested) return true;
    if (newestSave)
        return (record.tookInSavesUntil && *record.tookInSavesUntil >= *newestSave) || record.date >= *newestSave;
    // Without a save time the record itself is not examined further; a recent change in the
    // session is enough.
    return lastChange >= seconds(requested, -2);
}

Date savedTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return distantPast;
    auto at = [](const timespec& ts) {
        return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                std::chrono::nanoseconds(ts.tv_nsec)));
    };
    // The status-change time matters for a file put in place with an old modification time, such
    // as a copy that preserves it.
    return later(at(st.st_mtim), at(st.st_ctim));
}

std::vector<std::string> namedFiles(const JSONValue& files) {
    std::vector<std::string> named;
    if (files.is_array()) {
        for (const auto& f : files) {
            // One entry that is not a string voids the whole list, so the request then counts as
            // naming no files.
            if (!f.is_string()) return {};
            named.push_back(f.get<std::string>());
        }
    } else if (files.is_string()) {
        for (const auto& piece : Text::split(files.get<std::string>(), ',')) {
            std::string trimmed(Text::trim(piece, " \t"));
            if (!trimmed.empty()) named.push_back(trimmed);
        }
    }
    return named;
}

Selection select(Subject& session, Date requested, const JSONValue& filesValue, double timeout, Timing timing) {
    if (!timing.now) timing.now = [] { return Clock::current().date(); };
    if (!timing.pause) timing.pause = sleepOnClock;

    // 1-2: the named files that exist, and the newest save among them
    std::vector<std::string> named = namedFiles(filesValue), files;
    for (const auto& f : named)
        if (Files::exists(f)) files.push_back(standardForm(f));
    std::optional<Date> newestSave;
    if (!files.empty()) {
        newestSave = distantPast;
        for (const auto& f : files) newestSave = later(*newestSave, savedTime(f));
    } else if (!named.empty()) {
        // Files were named but none exists, perhaps because they were deleted; half a second
        // before the request stands in for their save time.
        newestSave = seconds(requested, -0.5);
    }

    // 3: an answer already there counts unless more is on its way
    auto history = session.history();
    std::optional<Record> found = answered(history, files, savedTime);
    // With changes in flight a found record may soon be outdated, so it is only remembered and the
    // wait goes on.
    if (found && !session.changesInFlight()) return {found, true};

    // 4: give the watcher a moment to notice the saves
    auto noticedNow = [&] {
        return noticed(session.lastChangeDate(), requested, newestSave, session.changesInFlight());
    };
    if (!noticedNow()) {
        Date start = timing.now();
        while (!noticedNow() && timing.now() < seconds(start, timing.noticeWindow)) timing.pause(timing.noticePoll);
    }

    // 5: files the watcher missed are reloaded as if saved
    if (!files.empty() && !noticedNow() && !found) {
        session.info(fmt::format("reloading {} file(s) the agent named; the watcher had not noticed them", files.size()));
        session.reloadNow(files);
    }

    // 6-8
    Date since = std::min(seconds(requested, -0.5), seconds(newestSave.value_or(requested), -0.05));
    std::optional<Record> latest = session.waitForQuiet(timeout);
    std::optional<Record> result = covering(session.history(), files, since, latest);

    // 9-10
    bool isRelevant = false;
    if (result)
        isRelevant = found ? true : relevant(*result, requested, newestSave, session.lastChangeDate());
    // Last resort when no reload followed the request: if each file's current content is already
    // live, the newest record covering them is the answer, however old. One file that is not live
    // rules this out.
    if ((!result || !isRelevant) && !files.empty()) {
        bool allLive = true;
        for (const auto& f : files) allLive = allLive && session.isLive(f, savedTime(f));
        if (allLive) {
            auto now = session.history();
            for (auto r = now.rbegin(); r != now.rend(); ++r)
                if (covers(*r, files)) {
                    result = *r;
                    isRelevant = true;
                    break;
                }
        }
    }
    return {result, isRelevant};
}

}  // namespace pevra::WaitPolicy
