/*
 * Turns task records into the JSON text of the tasks file and back, and gives the words for task
 * and run states. Reading is strict: the helpers throw PevraError through unreadable at the first
 * fault, so decode returns the whole list or nothing. Writing goes the other way through object,
 * which gives nothing when a number isn't finite, and encode then gives up the list. record and
 * object are the two halves of one format, so a key added to one belongs in the other.
 */
#include "tasks/TaskRecord.h"

#include "platform/Shell.h"
#include "storage/Storage.h"
#include "support/Dates.h"
#include "support/Files.h"
#include "support/PevraError.h"

#include <cmath>

namespace pevra {

namespace {

// In the order of TaskRecord::Status: toString uses the status as the index and statusFrom casts
// the index back. The words are stored in the file, so changing one makes files already saved
// unreadable.
const char* const statusNames[] = {"idle", "working", "needsReview", "done"};

[[noreturn]] void unreadable(const std::string& why) { throw PevraError("the tasks file can't be read: " + why); }

// An explicit null counts as an absent key: nullptr for an optional one, a throw for a required
// one. The pointer leads into obj and is good only as long as obj is.
const JSONValue* member(const JSONValue& obj, const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        if (required) unreadable(std::string("missing \"") + key + "\"");
        return nullptr;
    }
    return &*it;
}

std::string text(const JSONValue& obj, const char* key) {
    const JSONValue* v = member(obj, key, true);
    if (!v->is_string()) unreadable(std::string("\"") + key + "\" is not text");
    return v->get<std::string>();
}

std::optional<std::string> optionalText(const JSONValue& obj, const char* key) {
    const JSONValue* v = member(obj, key, false);
    if (!v) return std::nullopt;
    if (!v->is_string()) unreadable(std::string("\"") + key + "\" is not text");
    return v->get<std::string>();
}

double number(const JSONValue& v, const char* key) {
    if (!v.is_number()) unreadable(std::string("\"") + key + "\" is not a number");
    return v.get<double>();
}

TaskRecord::Date date(const JSONValue& v, const char* key) {
    auto date = Dates::from2001(number(v, key));
    if (!date) unreadable(std::string("\"") + key + "\" is out of range");
    return *date;
}

bool flag(const JSONValue& v, const char* key) {
    if (!v.is_boolean()) unreadable(std::string("\"") + key + "\" is not true or false");
    return v.get<bool>();
}

std::optional<bool> optionalFlag(const JSONValue& obj, const char* key) {
    const JSONValue* v = member(obj, key, false);
    if (!v) return std::nullopt;
    return flag(*v, key);
}

QUuid uuid(const std::string& s) {
    // The hyphenated 36-character form only; braces or other shapes are not ids of ours.
    if (s.size() != 36) unreadable("\"id\" is not a UUID");
    QUuid id = QUuid::fromString(QString::fromStdString(s));
    // fromString answers a null id for text it can't parse, so 36 characters of something else end
    // here.
    if (id.isNull()) unreadable("\"id\" is not a UUID");
    return id;
}

GitHub::PR pullRequest(const JSONValue& v) {
    if (!v.is_object()) unreadable("\"pr\" is not an object");
    // The record's own reader takes what it can of a value's type; ours wants every key.
    for (const char* key : {"number", "url", "isDraft", "state", "checks", "approved", "changesRequested",
                            "headSHA", "checkedAt"})
        member(v, key, true);
    if (!v.at("url").is_string() || !v.at("headSHA").is_string() || !v.at("state").is_string() ||
        !v.at("checks").is_string())
        unreadable("a pull request text is not text");
    // The results of these calls are dropped; they are made for the throw on a wrong type or a
    // date out of range.
    flag(v.at("isDraft"), "isDraft");
    flag(v.at("approved"), "approved");
    flag(v.at("changesRequested"), "changesRequested");
    date(v.at("checkedAt"), "checkedAt");
    try {
        return v.get<GitHub::PR>();
    } catch (const std::exception& e) {
        // Whatever the reader throws becomes the same kind of error as the other faults, so a
        // caller of decode has one type to catch.
        unreadable(e.what());
    }
}

TaskRecord record(const JSONValue& v) {
    if (!v.is_object()) unreadable("a task is not an object");
    TaskRecord r;
    r.id = uuid(text(v, "id"));
    r.title = text(v, "title");
    r.slug = text(v, "slug");
    r.branch = optionalText(v, "branch");
    r.worktree = optionalText(v, "worktree");
    r.projectSubpath = text(v, "projectSubpath");
    r.device = text(v, "device");
    auto status = statusFrom(text(v, "status"));
    if (!status) unreadable("unknown status");
    r.status = *status;
    r.created = date(*member(v, "created", true), "created");
    // An optional key may be missing or null, but a value of the wrong type still throws and is
    // not skipped.
    if (auto* m = member(v, "merged", false)) r.merged = date(*m, "merged");
    r.sessionID = optionalText(v, "sessionID");
    r.cost = number(*member(v, "cost", true), "cost");
    r.lastSummary = text(v, "lastSummary");
    r.isBase = flag(*member(v, "isBase", true), "isBase");
    if (auto* p = member(v, "pr", false)) r.pr = pullRequest(*p);
    r.outcome = optionalText(v, "outcome");
    r.placeholder = optionalFlag(v, "placeholder");
    r.nameByUser = optionalFlag(v, "nameByUser");
    return r;
}

bool finite(double d) { return std::isfinite(d); }

// Gives nothing when a number bound for the file isn't finite, as JSON has no form for NaN or
// infinity. An absent optional leaves no key, which member reads back as absent.
std::optional<JSONValue> object(const TaskRecord& r) {
    double created = Dates::secondsSince2001(r.created);
    if (!finite(created) || !finite(r.cost)) return std::nullopt;
    JSONValue o = JSONValue::object();
    // QUuid writes lower-case digits, so they are raised here; uuid reads either case.
    o["id"] = r.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    o["title"] = r.title;
    o["slug"] = r.slug;
    if (r.branch) o["branch"] = *r.branch;
    if (r.worktree) o["worktree"] = *r.worktree;
    o["projectSubpath"] = r.projectSubpath;
    o["device"] = r.device;
    o["status"] = toString(r.status);
    o["created"] = created;
    if (r.merged) {
        double merged = Dates::secondsSince2001(*r.merged);
        if (!finite(merged)) return std::nullopt;
        o["merged"] = merged;
    }
    // An empty session id is left out like an absent one and so reads back as none.
    if (r.sessionID && !r.sessionID->empty()) o["sessionID"] = *r.sessionID;
    o["cost"] = r.cost;
    o["lastSummary"] = r.lastSummary;
    o["isBase"] = r.isBase;
    if (r.pr) {
        // checkedAt goes into the file inside "pr", so it is held to the same rule as the record's
        // own dates.
        if (!finite(Dates::secondsSince2001(r.pr->checkedAt))) return std::nullopt;
        o["pr"] = *r.pr;
    }
    if (r.outcome) o["outcome"] = *r.outcome;
    // Written whenever it holds a value, false included, so all three states survive a save and a
    // load.
    if (r.placeholder) o["placeholder"] = *r.placeholder;
    if (r.nameByUser) o["nameByUser"] = *r.nameByUser;
    return o;
}

}  // namespace

std::string toString(TaskRecord::Status status) { return statusNames[static_cast<int>(status)]; }

std::optional<TaskRecord::Status> statusFrom(std::string_view text) {
    // The bound is the length of statusNames; a fifth status has to raise it, or its word is
    // written but not read back.
    for (int i = 0; i < 4; ++i)
        if (text == statusNames[i]) return static_cast<TaskRecord::Status>(i);
    return std::nullopt;
}

std::string stateWord(Session::State state) {
    using S = Session::State;
    switch (state) {
        case S::idle: return "Not running";
        case S::preparing: return "Reading the project";
        case S::building: return "Building";
        case S::launching: return "Launching";
        case S::ready: return "Running";
        case S::reloading: return "Reloading";
        case S::rebuilding: return "Rebuilding";
        case S::failed: return "Build failed";
        case S::appExited: return "The app quit";
        case S::stopped: return "Stopped";
    }
    // For a value no case names. Without a default label, compilers can warn about a state left
    // out of the switch.
    return "Not running";
}

namespace TasksFile {

std::string path(const std::string& projectFolder, bool create) {
    std::string dir = Storage::root() + "/tasks";
    try {
        if (create) Files::createDirectories(dir);
    } catch (const std::exception&) {
        // Shows up as the failed write of the first save.
    }
    // The key is made from the full path, which tells apart projects whose folders share a name:
    // /a/App and /b/App both start with "App-" and go on with the key of their own path.
    return dir + "/" + Files::lastComponent(projectFolder) + "-" + Shell::stableKey(projectFolder) + ".json";
}

std::string transcriptsDir(bool create) {
    std::string dir = Storage::root() + "/transcripts";
    try {
        if (create) Files::createDirectories(dir);
    } catch (const std::exception&) {
        // The transcript writer reports its own failed writes.
    }
    return dir;
}

std::string write(const JSONValue& value) {
    std::string plain = Json::dump(value, 2);
    // A slash only ever appears inside a string in JSON text, so every one is escaped there.
    size_t slashes = 0;
    // The comparison adds 1 for each slash. The count gives the exact final size, so a value a/b
    // grows by one byte to a\/b, and text without slashes is returned as it is.
    for (char c : plain) slashes += c == '/';
    if (slashes == 0) return plain;
    std::string out;
    out.reserve(plain.size() + slashes);
    for (char c : plain) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::string> encode(const std::vector<TaskRecord>& records) {
    JSONValue array = JSONValue::array();
    for (const auto& r : records) {
        auto o = object(r);
        // One record that can't be written refuses the whole list; skipping it would drop that
        // task from the file without a word.
        if (!o) return std::nullopt;
        array.push_back(std::move(*o));
    }
    return write(array);
}

std::vector<TaskRecord> decode(std::string_view text) {
    auto parsed = Json::parse(text);
    if (!parsed) unreadable("not JSON");
    if (!parsed->is_array()) unreadable("not a list of tasks");
    std::vector<TaskRecord> out;
    out.reserve(parsed->size());
    // An empty array is valid and gives an empty list. A fault in a later record throws out of the
    // loop and discards those already read.
    for (const auto& v : *parsed) out.push_back(record(v));
    return out;
}

}  // namespace TasksFile

}  // namespace pevra
