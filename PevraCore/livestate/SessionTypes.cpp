// The value types of the session's API: records, pending rebuilds, events and their JSON forms.
#include "livestate/SessionTypes.h"

#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "link/RuntimeLinkWire.h"
#include "support/PevraError.h"
#include "xcode/RecordJSON.h"

namespace pevra {

namespace {

// State's numeric value is the index here: rawValue reads the slot and stateFrom casts a position
// back, so the order must stay that of the enum. "ready" stands at 4, as State::ready does.
constexpr std::array<std::string_view, 10> kStates = {"idle",     "preparing",  "building", "launching", "ready",
                                                      "reloading", "rebuilding", "failed",  "appExited", "stopped"};
// Tied to Outcome by position in the same way. These names are also what records store, so after a
// change of spelling fromJSON refuses records written with the old one.
constexpr std::array<std::string_view, 6> kOutcomes = {"hot", "rebuilt", "relaunched", "failed", "nothing",
                                                       "needsRebuild"};
// 2001-01-01 00:00:00 UTC since 1970.
constexpr std::chrono::seconds kReferenceDate{978307200};

[[noreturn]] void bad(const std::string& what) { throw PevraError("reload record: " + what); }

// The result refers into `j`, so it may be used only while `j` lives unchanged.
const JSONValue& required(const JSONValue& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) bad(std::string("missing \"") + key + "\"");
    return *it;
}

// Readers of required members in the shared record form; a wrong type is an error.
int64_t integer(const JSONValue& v, const char* key) {
    auto n = RecordJSON::integer(v);
    if (!n) bad(std::string("\"") + key + "\" is not an integer");
    return *n;
}

std::string string(const JSONValue& j, const char* key) {
    // Called only for its throw, so an absent key is reported as missing and not as a value of the
    // wrong type.
    required(j, key);
    auto s = RecordJSON::string(j, key);
    if (!s) bad(std::string("\"") + key + "\" is not a string");
    return *s;
}

double number(const JSONValue& v, const char* key) {
    // Integers pass too, so a date written without a fraction still reads.
    if (!v.is_number()) bad(std::string("\"") + key + "\" is not a number");
    return v.get<double>();
}

std::vector<std::string> strings(const JSONValue& j, const char* key) {
    auto list = RecordJSON::stringArray(required(j, key));
    if (!list) bad(std::string("\"") + key + "\" is not an array of strings");
    return *list;
}

}  // namespace

std::string_view SessionTypes::ReloadRecord::rawValue(Outcome outcome) { return kOutcomes[static_cast<size_t>(outcome)]; }

// The match is exact, case included; the position found is the enum's value.
std::optional<SessionTypes::ReloadRecord::Outcome> SessionTypes::ReloadRecord::outcomeFrom(std::string_view raw) {
    for (size_t i = 0; i < kOutcomes.size(); ++i)
        if (kOutcomes[i] == raw) return static_cast<Outcome>(i);
    return std::nullopt;
}

std::optional<SessionTypes::ReloadRecord::Step> SessionTypes::ReloadRecord::slowest() const {
    std::optional<Step> best;
    // Steps of 5, 9 and 9 ms give the second one: the third is not greater, so it does not replace
    // it.
    for (const Step& s : steps)
        if (!best || s.ms > best->ms) best = s;
    return best;
}

// Whole seconds and the rest apart, so the double is the nearest to the true offset; reading back
// rounds to the microsecond, which a double of seconds holds exactly for centuries around 2001.
double SessionTypes::secondsSince2001(Date date) {
    using namespace std::chrono;
    // In whole seconds first: the clock's earliest dates less 2001's offset would not fit it.
    auto whole = floor<seconds>(date.time_since_epoch());
    // Never negative, because `whole` was rounded down and not towards zero: 0.25 s before 1970
    // gives whole -1 and rest 0.75.
    auto rest = date.time_since_epoch() - whole;
    return static_cast<double>((whole - kReferenceDate).count()) + duration<double>(rest).count();
}

SessionTypes::Date SessionTypes::dateFrom2001(double seconds) {
    using namespace std::chrono;
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970 (the last
    // second less one, as rounding may add up to one).
    constexpr double reference = static_cast<double>(kReferenceDate.count());
    // Moved from 1970 to 2001, the limits are -10201679236 and 8245064835 seconds.
    constexpr double lowest = -9223372036.0 - reference, highest = 9223372035.0 - reference;
    // NaN is neither below nor above a limit, so without the isfinite test it would get through to
    // the integer casts below.
    if (!std::isfinite(seconds) || seconds < lowest || seconds > highest)
        throw PevraError(fmt::format("date out of range: {} seconds since 2001", seconds));
    // Rounding down keeps the fraction at zero or more: -0.25 becomes whole -1 and 750000
    // microseconds. A fraction that rounds up to 1000000 microseconds simply carries into the next
    // second in the sum.
    double whole = std::floor(seconds);
    auto micros = microseconds(std::llround((seconds - whole) * 1e6));
    return Date(duration_cast<Date::duration>(kReferenceDate + std::chrono::seconds(static_cast<int64_t>(whole)) + micros));
}

JSONValue SessionTypes::ReloadRecord::toJSON() const {
    JSONValue j = JSONValue::object();
    j["id"] = id;
    j["date"] = secondsSince2001(date);
    j["files"] = files;
    // Stored by name, so a record does not depend on the enum's numbers.
    j["outcome"] = std::string(rawValue(outcome));
    j["durationMs"] = durationMs;
    j["detail"] = detail;
    if (diagnostics) j["diagnostics"] = *diagnostics;
    if (logPath) j["logPath"] = *logPath;
    j["replaced"] = replaced;
    j["added"] = added;
    j["reasons"] = reasons;
    // Made an array at once, so a record without steps writes [] and not null, which fromJSON
    // would refuse.
    JSONValue stepList = JSONValue::array();
    for (const Step& s : steps) stepList.push_back({{"name", s.name}, {"ms", s.ms}});
    j["steps"] = std::move(stepList);
    if (tookInSavesUntil) j["tookInSavesUntil"] = secondsSince2001(*tookInSavesUntil);
    return j;
}

// Fills a fresh record and throws at the first fault, so a caller never receives a half-read one.
// Keys it does not know are ignored.
SessionTypes::ReloadRecord SessionTypes::ReloadRecord::fromJSON(const JSONValue& j) {
    if (!j.is_object()) bad("not an object");
    ReloadRecord r;
    r.id = integer(required(j, "id"), "id");
    r.date = dateFrom2001(number(required(j, "date"), "date"));
    r.files = strings(j, "files");
    std::string outcome = string(j, "outcome");
    // Checked before the assignment, as an unknown name has no enum value to fall back on.
    auto parsed = outcomeFrom(outcome);
    if (!parsed) bad("unknown outcome \"" + outcome + "\"");
    r.outcome = *parsed;
    r.durationMs = integer(required(j, "durationMs"), "durationMs");
    r.detail = string(j, "detail");
    // Optional means that the key may be absent; once present, its value must have the right type
    // or the whole record is refused.
    if (j.contains("diagnostics")) r.diagnostics = string(j, "diagnostics");
    if (j.contains("logPath")) r.logPath = string(j, "logPath");
    r.replaced = strings(j, "replaced");
    r.added = strings(j, "added");
    r.reasons = strings(j, "reasons");
    const JSONValue& stepList = required(j, "steps");
    if (!stepList.is_array()) bad("\"steps\" is not an array");
    for (const JSONValue& s : stepList) {
        if (!s.is_object()) bad("a step is not an object");
        r.steps.push_back({string(s, "name"), integer(required(s, "ms"), "ms")});
    }
    // A null is refused here, since it is not a number; toJSON leaves the key out instead.
    if (j.contains("tookInSavesUntil"))
        r.tookInSavesUntil = dateFrom2001(number(j["tookInSavesUntil"], "tookInSavesUntil"));
    return r;
}

// The index is not checked, so `state` must be one of the enumerators.
std::string_view SessionTypes::rawValue(State state) { return kStates[static_cast<size_t>(state)]; }

std::optional<SessionTypes::State> SessionTypes::stateFrom(std::string_view raw) {
    for (size_t i = 0; i < kStates.size(); ++i)
        if (kStates[i] == raw) return static_cast<State>(i);
    return std::nullopt;
}

// --- Value types ---

std::vector<std::string> SessionTypes::PendingRebuild::files() const {
    std::vector<std::string> out;
    for (const auto& [file, reasons] : byFile) out.push_back(file);  // a std::map is sorted
    return out;
}

std::vector<std::string> SessionTypes::PendingRebuild::reasons() const {
    std::vector<std::string> out;
    // The set only remembers what was already taken, while `out` keeps the order of first
    // appearance: reasons x, y of one file and y, z of the next give x, y, z.
    std::set<std::string> seen;
    for (const auto& [file, list] : byFile)
        for (const auto& reason : list)
            if (seen.insert(reason).second) out.push_back(reason);
    return out;
}

JSONValue SessionTypes::PendingRebuild::toJSON() const {
    // Starts as an object so that an empty map writes {}, which fromJSON accepts; a default value
    // would be null.
    JSONValue files = JSONValue::object();
    for (const auto& [file, list] : byFile) files[file] = list;
    // A braced list of pairs that each begin with a string becomes a JSON object, not an array.
    return {{"byFile", files}, {"since", secondsSince2001(since)}};
}

SessionTypes::PendingRebuild SessionTypes::PendingRebuild::fromJSON(const JSONValue& j) {
    // Throws on each call, so the code after a check runs only when that check passed.
    auto fail = [](const std::string& what) { throw PevraError("pending rebuild: " + what); };
    if (!j.is_object()) fail("not an object");
    auto byFile = j.find("byFile");
    auto since = j.find("since");
    // The end test comes first because an end iterator must not be dereferenced. The same holds
    // for `since`.
    if (byFile == j.end() || !byFile->is_object()) fail("\"byFile\" is missing or not an object");
    if (since == j.end() || !since->is_number()) fail("\"since\" is missing or not a number");
    PendingRebuild p;
    for (const auto& [file, list] : byFile->items()) {
        // One file with a malformed list refuses the whole value, so no waiting change is dropped
        // silently.
        auto reasons = RecordJSON::stringArray(list);
        if (!reasons) fail("the reasons of \"" + file + "\" are not an array of strings");
        p.byFile[file] = *reasons;
    }
    // Also throws when the number lies outside the clock's range.
    p.since = dateFrom2001(since->get<double>());
    return p;
}

// Only these three members go to the app; the names, hashes, keys and id are not part of the
// entry.
JSONValue SessionTypes::LaunchImage::preloadEntry() const {
    return linkwire::PreloadEntry{dylib, contexts, hidden}.toJSON();
}

// Like the other factories, sets the kind and the members that belong to it. The rest keep their
// defaults, so a receiver must look at `kind` first: the `idle` in a reload event says nothing
// about the session.
SessionTypes::Event SessionTypes::Event::reload(ReloadRecord record) {
    Event e;
    e.kind = Kind::reload;
    e.record = std::move(record);
    return e;
}

SessionTypes::Event SessionTypes::Event::stateChanged(State state) {
    Event e;
    e.kind = Kind::state;
    e.state = state;
    return e;
}

// The one factory that fills two members: the build's time goes in `date`, its origin in `text`.
SessionTypes::Event SessionTypes::Event::xcodeBuildShown(Date built, std::string from) {
    Event e;
    e.kind = Kind::xcodeBuildShown;
    e.date = built;
    e.text = std::move(from);
    return e;
}

// An empty `pending` still makes an event, which is how a receiver learns that it can clear what
// it shows.
SessionTypes::Event SessionTypes::Event::rebuildNeeded(std::optional<PendingRebuild> pending) {
    Event e;
    e.kind = Kind::rebuildNeeded;
    e.pending = std::move(pending);
    return e;
}

SessionTypes::Event SessionTypes::Event::relaunchApplies(std::optional<std::vector<std::string>> files) {
    Event e;
    e.kind = Kind::relaunchApplies;
    e.files = std::move(files);
    return e;
}

SessionTypes::Event SessionTypes::Event::holding(std::optional<Held> held) {
    Event e;
    e.kind = Kind::holding;
    e.held = std::move(held);
    return e;
}

SessionTypes::Event SessionTypes::Event::projectMissing(std::optional<std::string> path) {
    Event e;
    e.kind = Kind::projectMissing;
    e.path = std::move(path);
    return e;
}

}  // namespace pevra
