#include "session/Session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>

#include <fmt/format.h>

#include "platform/Paths.h"
#include "session/RuntimeLinkWire.h"
#include "simulator/ScreenRecorder.h"
#include "storage/Storage.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"
#include "xcode/RecordJSON.h"

#include <unistd.h>

namespace pevra {

namespace {

constexpr std::array<std::string_view, 10> kStates = {"idle",     "preparing",  "building", "launching", "ready",
                                                      "reloading", "rebuilding", "failed",  "appExited", "stopped"};
constexpr std::array<std::string_view, 6> kOutcomes = {"hot", "rebuilt", "relaunched", "failed", "nothing",
                                                       "needsRebuild"};
// 2001-01-01 00:00:00 UTC since 1970.
constexpr std::chrono::seconds kReferenceDate{978307200};
constexpr size_t kHistoryCap = 200;
constexpr size_t kHistoryTrim = 50;

[[noreturn]] void bad(const std::string& what) { throw PevraError("reload record: " + what); }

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
    required(j, key);
    auto s = RecordJSON::string(j, key);
    if (!s) bad(std::string("\"") + key + "\" is not a string");
    return *s;
}

double number(const JSONValue& v, const char* key) {
    if (!v.is_number()) bad(std::string("\"") + key + "\" is not a number");
    return v.get<double>();
}

std::vector<std::string> strings(const JSONValue& j, const char* key) {
    auto list = RecordJSON::stringArray(required(j, key));
    if (!list) bad(std::string("\"") + key + "\" is not an array of strings");
    return *list;
}

}  // namespace

std::string_view Session::ReloadRecord::rawValue(Outcome outcome) { return kOutcomes[static_cast<size_t>(outcome)]; }

std::optional<Session::ReloadRecord::Outcome> Session::ReloadRecord::outcomeFrom(std::string_view raw) {
    for (size_t i = 0; i < kOutcomes.size(); ++i)
        if (kOutcomes[i] == raw) return static_cast<Outcome>(i);
    return std::nullopt;
}

std::optional<Session::ReloadRecord::Step> Session::ReloadRecord::slowest() const {
    std::optional<Step> best;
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
    auto rest = date.time_since_epoch() - whole;
    return static_cast<double>((whole - kReferenceDate).count()) + duration<double>(rest).count();
}

Session::Date SessionTypes::dateFrom2001(double seconds) {
    using namespace std::chrono;
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970 (the last
    // second less one, as rounding may add up to one).
    constexpr double reference = static_cast<double>(kReferenceDate.count());
    constexpr double lowest = -9223372036.0 - reference, highest = 9223372035.0 - reference;
    if (!std::isfinite(seconds) || seconds < lowest || seconds > highest)
        throw PevraError(fmt::format("date out of range: {} seconds since 2001", seconds));
    double whole = std::floor(seconds);
    auto micros = microseconds(std::llround((seconds - whole) * 1e6));
    return Date(duration_cast<Date::duration>(kReferenceDate + std::chrono::seconds(static_cast<int64_t>(whole)) + micros));
}

JSONValue Session::ReloadRecord::toJSON() const {
    JSONValue j = JSONValue::object();
    j["id"] = id;
    j["date"] = secondsSince2001(date);
    j["files"] = files;
    j["outcome"] = std::string(rawValue(outcome));
    j["durationMs"] = durationMs;
    j["detail"] = detail;
    if (diagnostics) j["diagnostics"] = *diagnostics;
    if (logPath) j["logPath"] = *logPath;
    j["replaced"] = replaced;
    j["added"] = added;
    j["reasons"] = reasons;
    JSONValue stepList = JSONValue::array();
    for (const Step& s : steps) stepList.push_back({{"name", s.name}, {"ms", s.ms}});
    j["steps"] = std::move(stepList);
    if (tookInSavesUntil) j["tookInSavesUntil"] = secondsSince2001(*tookInSavesUntil);
    return j;
}

Session::ReloadRecord Session::ReloadRecord::fromJSON(const JSONValue& j) {
    if (!j.is_object()) bad("not an object");
    ReloadRecord r;
    r.id = integer(required(j, "id"), "id");
    r.date = dateFrom2001(number(required(j, "date"), "date"));
    r.files = strings(j, "files");
    std::string outcome = string(j, "outcome");
    auto parsed = outcomeFrom(outcome);
    if (!parsed) bad("unknown outcome \"" + outcome + "\"");
    r.outcome = *parsed;
    r.durationMs = integer(required(j, "durationMs"), "durationMs");
    r.detail = string(j, "detail");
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
    if (j.contains("tookInSavesUntil"))
        r.tookInSavesUntil = dateFrom2001(number(j["tookInSavesUntil"], "tookInSavesUntil"));
    return r;
}

std::string_view SessionTypes::rawValue(State state) { return kStates[static_cast<size_t>(state)]; }

std::optional<Session::State> SessionTypes::stateFrom(std::string_view raw) {
    for (size_t i = 0; i < kStates.size(); ++i)
        if (kStates[i] == raw) return static_cast<State>(i);
    return std::nullopt;
}

// --- Value types ---

std::vector<std::string> Session::PendingRebuild::files() const {
    std::vector<std::string> out;
    for (const auto& [file, reasons] : byFile) out.push_back(file);  // a std::map is sorted
    return out;
}

std::vector<std::string> Session::PendingRebuild::reasons() const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& [file, list] : byFile)
        for (const auto& reason : list)
            if (seen.insert(reason).second) out.push_back(reason);
    return out;
}

JSONValue Session::PendingRebuild::toJSON() const {
    JSONValue files = JSONValue::object();
    for (const auto& [file, list] : byFile) files[file] = list;
    return {{"byFile", files}, {"since", secondsSince2001(since)}};
}

Session::PendingRebuild Session::PendingRebuild::fromJSON(const JSONValue& j) {
    auto fail = [](const std::string& what) { throw PevraError("pending rebuild: " + what); };
    if (!j.is_object()) fail("not an object");
    auto byFile = j.find("byFile");
    auto since = j.find("since");
    if (byFile == j.end() || !byFile->is_object()) fail("\"byFile\" is missing or not an object");
    if (since == j.end() || !since->is_number()) fail("\"since\" is missing or not a number");
    PendingRebuild p;
    for (const auto& [file, list] : byFile->items()) {
        auto reasons = RecordJSON::stringArray(list);
        if (!reasons) fail("the reasons of \"" + file + "\" are not an array of strings");
        p.byFile[file] = *reasons;
    }
    p.since = dateFrom2001(since->get<double>());
    return p;
}

JSONValue Session::LaunchImage::preloadEntry() const {
    return linkwire::PreloadEntry{dylib, contexts, hidden}.toJSON();
}

Session::Event Session::Event::reload(ReloadRecord record) {
    Event e;
    e.kind = Kind::reload;
    e.record = std::move(record);
    return e;
}

Session::Event Session::Event::stateChanged(State state) {
    Event e;
    e.kind = Kind::state;
    e.state = state;
    return e;
}

Session::Event Session::Event::xcodeBuildShown(Date built, std::string from) {
    Event e;
    e.kind = Kind::xcodeBuildShown;
    e.date = built;
    e.text = std::move(from);
    return e;
}

Session::Event Session::Event::rebuildNeeded(std::optional<PendingRebuild> pending) {
    Event e;
    e.kind = Kind::rebuildNeeded;
    e.pending = std::move(pending);
    return e;
}

Session::Event Session::Event::relaunchApplies(std::optional<std::vector<std::string>> files) {
    Event e;
    e.kind = Kind::relaunchApplies;
    e.files = std::move(files);
    return e;
}

Session::Event Session::Event::holding(std::optional<Held> held) {
    Event e;
    e.kind = Kind::holding;
    e.held = std::move(held);
    return e;
}

Session::Event Session::Event::projectMissing(std::optional<std::string> path) {
    Event e;
    e.kind = Kind::projectMissing;
    e.path = std::move(path);
    return e;
}

// --- Creation ---

std::shared_ptr<Session> Session::create(Config config) { return create(std::move(config), Limits{}); }

std::shared_ptr<Session> Session::create(Config config, Limits limits) {
    return std::shared_ptr<Session>(new Session(std::move(config), limits));
}

Session::Session(Config config, Limits limits)
    : limits(limits),
      link(RuntimeLink::create(limits.link)),
      workQueue(SerialQueue::create("pevra.session")),
      snapshotQueue(SerialQueue::create("pevra.snapshots")),
      buildHandle(RunHandle::make()),
      previewHandle(RunHandle::make()),
      recorder(std::make_shared<ScreenRecorder>()),
      config_(std::move(config)) {
    stateDir_ = stateDirFor(config_.folder);
    // Members of this very object: they live exactly as long as the slots that hold them.
    startHold = [this] { startHoldLocked(); };
    applyHeld = [this](bool rebuild, std::optional<bool> returnToScreen) { applyLocked(rebuild, returnToScreen); };
    // A plain launch would bring the app back without the runtime library and without the edits
    // made since the build; the session's own relaunch brings both. An app whose last launch never
    // connected is left alone: it would not answer this time either, and the ready that follows each
    // relaunch asks again, so an app that quits at launch would be relaunched for ever.
    relaunchExitedApp = [this] {
        std::weak_ptr<Session> weak = weak_from_this();
        auto again = [weak] {
            auto self = weak.lock();
            if (self && self->state() == State::appExited && self->launchFailures == 0) self->relaunchNow(false);
        };
        if (workQueue->isCurrent()) return again();
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        workQueue->async([again, done] {
            again();
            done->set_value();
        });
        // As long as a launch through simctl may take; the resend then tells how it went.
        finished.wait_for(std::chrono::seconds(120));
    };
    try {
        Files::createDirectories(stateDir_ + "/thunks");
    } catch (...) {
        // The first hot reload reports it if the folder is still missing.
    }
}

Session::~Session() {
    link->stop();
    // A compile-ahead pass holds the session only while it compiles, so here it is between compiles
    // and ends at once; or its thread let go of the last owner, and ends on its own after this.
    if (aheadThread.joinable()) {
        if (aheadThread.get_id() == std::this_thread::get_id())
            aheadThread.detach();
        else
            aheadThread.join();
    }
}

// --- Observable face ---

void Session::setOnEvent(EventHandler handler) {
    std::lock_guard g(valuesLock_);
    onEvent_ = std::move(handler);
}

void Session::send(const Event& event) const {
    EventHandler handler;
    {
        std::lock_guard g(valuesLock_);
        handler = onEvent_;
    }
    if (handler) handler(event);
}

Session::Config Session::config() const {
    std::lock_guard g(valuesLock_);
    return config_;
}

void Session::setConfig(Config config) {
    std::lock_guard g(valuesLock_);
    config_ = std::move(config);
}

void Session::setState(State state) {
    // A rebuild or relaunch queued before stop must not bring a stopped session back.
    if (stopCalled_.load() && state != State::stopped) return;
    if (state_.exchange(state) == state) return;
    send(Event::stateChanged(state));
    replayQueuedChanges();
}

void Session::replayQueuedChanges() {
    State s = state();
    if (s != State::ready && s != State::failed && s != State::appExited) return;
    std::vector<std::string> files;
    int batches;
    bool forced;
    {
        std::lock_guard g(changeLock);
        files.assign(queuedChanges.begin(), queuedChanges.end());
        batches = queuedBatches;
        forced = queuedForced;
        queuedChanges.clear();
        queuedBatches = 0;
        queuedForced = false;
    }
    if (files.empty()) return;
    send(Event::info("reloading " + std::to_string(files.size()) + " file(s) saved during the build"));
    std::weak_ptr<Session> weak = weak_from_this();
    workQueue->async([weak, files = std::move(files), forced, batches] {
        if (auto self = weak.lock()) self->handleChanges(files, forced, batches);
    });
}

#define PEVRA_LOCKED_VALUE(Type, getter, setter, field) \
    Type Session::getter() const {                      \
        std::lock_guard g(valuesLock_);                 \
        return field;                                   \
    }                                                   \
    void Session::setter(Type value) {                  \
        std::lock_guard g(valuesLock_);                 \
        field = std::move(value);                       \
    }

PEVRA_LOCKED_VALUE(std::optional<XcodeContainer>, container, setContainer, container_)
PEVRA_LOCKED_VALUE(std::string, scheme, setScheme, scheme_)
PEVRA_LOCKED_VALUE(std::optional<SimDevice>, device, setDevice, device_)
PEVRA_LOCKED_VALUE(std::optional<AppBuildSettings>, settings, setSettings, settings_)
PEVRA_LOCKED_VALUE(std::optional<Session::PendingRebuild>, pendingRebuild, setPendingRebuild, pendingRebuild_)
PEVRA_LOCKED_VALUE(std::optional<int64_t>, lastRebuildMs, setLastRebuildMs, lastRebuildMs_)
PEVRA_LOCKED_VALUE(std::optional<Session::Held>, held, setHeld, held_)
#undef PEVRA_LOCKED_VALUE

std::optional<Session::Frozen> Session::frozen() const {
    std::lock_guard g(valuesLock_);
    return frozen_;
}

std::optional<std::string> Session::appBundleIdentifier() const {
    std::lock_guard g(valuesLock_);
    if (!settings_) return std::nullopt;
    return settings_->bundleIdentifier;
}

SimulatorTools Session::tools() const {
    std::lock_guard g(valuesLock_);
    SimulatorTools t;
    if (device_) t.device = *device_;
    if (settings_) t.bundleID = settings_->bundleIdentifier;
    return t;
}

std::optional<std::string> Session::missingProject() const {
    std::string folder = config().folder;
    if (!Files::exists(folder)) return folder;
    auto c = container();
    if (!c) return std::nullopt;
    if (!Files::exists(c->path)) return c->path;
    if (Text::endsWith(c->path, ".xcodeproj") && !Files::exists(c->path + "/project.pbxproj"))
        return c->path + "/project.pbxproj";
    return std::nullopt;
}

std::string Session::canon(const std::string& path) {
    auto it = canonCache_.find(path);
    if (it != canonCache_.end()) return it->second;
    return canonCache_[path] = Paths::canonical(path);
}

std::vector<Session::ReloadRecord> Session::history() const {
    std::lock_guard lock(stateLock);
    return _history;
}

std::vector<ModuleCompileInfo> Session::modules() const {
    std::lock_guard lock(stateLock);
    return _modules;
}

void Session::setModules(std::vector<ModuleCompileInfo> modules) {
    std::set<std::string> listed;
    {
        std::lock_guard lock(stateLock);
        _modules = std::move(modules);
        if (adoptedFiles.empty()) return;
        for (const auto& m : _modules)
            for (const auto& f : m.sourceFiles) listed.insert(f);
    }
    std::set<std::string> listedCanon;
    for (const auto& f : listed) listedCanon.insert(canon(f));
    for (auto& [module, files] : adoptedFiles)
        std::erase_if(files, [&](const std::string& f) { return listedCanon.count(canon(f)) > 0; });
}

void Session::appendHistory(ReloadRecord record) {
    std::lock_guard lock(stateLock);
    if (_history.size() >= kHistoryCap) _history.erase(_history.begin(), _history.begin() + kHistoryTrim);
    _history.push_back(std::move(record));
}

// --- State folder ---

std::string SessionBasics::stateDirFor(const std::string& folder) {
    return Storage::root() + "/" + Storage::stateDirName(folder);
}

std::optional<std::string> Session::checkoutFolder(const std::string& folder) {
    static const std::string marker = "/.pevra/worktrees/";
    auto at = folder.find(marker);
    if (at == std::string::npos) return std::nullopt;
    std::string root = folder.substr(0, at);
    std::vector<std::string> pieces;
    for (auto& piece : Text::split(std::string_view(folder).substr(at + marker.size()), '/'))
        if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() <= 1) return root;
    pieces.erase(pieces.begin());  // the task's worktree name
    return root + "/" + Text::joined(pieces, "/");
}

std::optional<std::string> Session::checkoutFolder() const { return checkoutFolder(config().folder); }

std::vector<std::string> Session::checkoutStateDirs() const {
    if (auto folder = checkoutFolder()) return {stateDirFor(*folder)};
    return {};
}

std::string SessionBasics::clipDiagnostics(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    auto lines = Text::split(text, '\n');
    std::vector<std::string> picked;
    for (const auto& line : lines)
        if (Text::contains(line, "error:") || Text::contains(line, "warning:")) picked.push_back(line);
    if (picked.empty()) picked = lines;
    std::string out;
    size_t room = limit > 64 ? limit - 64 : 0;
    for (const auto& line : picked) {
        if (out.size() + line.size() + 1 > room) break;
        out += line;
        out += '\n';
    }
    out += "\u2026 (" + std::to_string(lines.size()) + " lines in all)";
    return out;
}

void Session::keepDiagnostics(const std::string& text, ReloadRecord& record) const {
    std::string clipped = clipDiagnostics(text, 16384);
    record.diagnostics = clipped;
    if (clipped == text) return;
    std::string logs = stateDir_ + "/logs";
    try {
        Files::createDirectories(logs);
    } catch (...) {
        // The write below fails as well; the record keeps the clipped text.
    }
    std::string path = logs + "/reload-" + std::to_string(record.id) + ".txt";
    try {
        Files::writeAtomically(path, text);
        record.logPath = path;
    } catch (...) {
        // The record keeps the clipped text, without a path to the whole.
    }
    auto names = Files::list(logs);
    if (!names || names->size() < 51) return;
    auto idOf = [](const std::string& name) -> int64_t {
        if (name.size() <= 11) return 0;
        std::string middle = name.substr(7, name.size() - 11);
        try {
            size_t used = 0;
            int64_t id = std::stoll(middle, &used);
            return used == middle.size() ? id : 0;
        } catch (...) {
            return 0;
        }
    };
    std::stable_sort(names->begin(), names->end(),
                     [&](const std::string& a, const std::string& b) { return idOf(a) < idOf(b); });
    for (size_t i = 0; i + 50 < names->size(); ++i) ::unlink((logs + "/" + (*names)[i]).c_str());
}

void Session::invalidateBuildStamp() const { ::unlink((stateDir_ + "/build-stamp").c_str()); }

}  // namespace pevra
