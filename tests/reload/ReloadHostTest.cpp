// Hot reload driven through a fake host: no session, no simulator, no app. What a batch of saves
// asks of the host follows from the state the host reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "../xcode/FakeXcrun.h"
#include "link/RuntimeLinkWire.h"
#include "reload/HotReload.h"
#include "reload/ReloadHost.h"
#include "platform/Subprocess.h"
#include "livestate/DriverSettling.h"
#include "livestate/FileTable.h"
#include "source/SourceModel.h"
#include "support/Files.h"
#include "support/Text.h"
#include "TestKit.h"

using namespace pevra;

namespace {

using State = SessionTypes::State;
using Record = SessionTypes::ReloadRecord;

/// Answers from plain fields and writes down every request.
class FakeHost final : public ReloadHost {
public:
    SessionTypes::Config cfg{"/nowhere/Project", std::nullopt, std::nullopt, ""};
    SessionTypes::Limits lim;
    std::string dir = "/nowhere/state";
    std::vector<ModuleCompileInfo> built;  // the recorded build's modules
    std::map<std::string, FileSnapshot> snapshots;
    /// The app's end of the runtime link: answers each message sent to it; unset, none is there.
    std::function<JSONValue(const JSONValue&)> answer;
    State current = State::ready;
    std::shared_ptr<Subprocess> process;  // none: no app runs
    bool connected = false;
    std::optional<SessionTypes::PendingRebuild> waiting;
    int quietWaits = 0;
    int aheadPasses = 0;
    FileTable table;
    std::optional<std::string> missingReported;
    int64_t lastId = 0;

    // What was asked.
    std::vector<std::string> rebuilds;  // their reasons
    std::vector<std::string> queued;
    bool queuedForced = false;
    int queuedBatches = 0;
    int handled = 0;
    std::vector<Record> history;
    std::vector<SessionTypes::Event> events;

    SessionTypes::Config config() const override { return cfg; }
    const SessionTypes::Limits& limits() const override { return lim; }
    State state() const override { return current; }
    std::string stateDir() const override { return dir; }
    std::vector<ModuleCompileInfo> modules() const override { return built; }
    std::optional<XcodeContainer> container() const override { return std::nullopt; }
    std::optional<SimDevice> device() const override { return std::nullopt; }
    std::optional<AppBuildSettings> settings() const override { return std::nullopt; }
    std::optional<std::string> appBundleIdentifier() const override { return std::nullopt; }
    std::optional<SessionTypes::Frozen> frozen() const override { return std::nullopt; }
    std::optional<SessionTypes::PendingRebuild> pendingRebuild() const override { return waiting; }
    std::optional<SessionTypes::Held> held() const override { return std::nullopt; }
    std::optional<std::string> missingProject() const override { return std::nullopt; }
    std::optional<std::string> lastCrash() const override { return std::nullopt; }
    std::string pendingRebuildDetail() const override { return ""; }
    std::optional<RebuildSupport::ArgsRewrite> frozenRewrite(const std::string&) const override { return std::nullopt; }
    bool isStopped() const override { return false; }
    bool borrowedBuildChanged() override { return false; }
    std::optional<Date> buildStarted() const override { return std::nullopt; }
    std::set<std::string> imports(const ModuleCompileInfo&) override { return {}; }
    std::shared_ptr<Subprocess> app() const override { return process; }
    std::optional<Date> exitedAt() const override { return std::nullopt; }
    int32_t helloPid() const override { return 0; }
    std::shared_ptr<RunHandle> buildHandle() const override { return nullptr; }
    void assertLocked() const override {}

    FileTable& files() override { return table; }
    std::optional<FileSnapshot> snapshot(const std::string& path) override {
        auto it = snapshots.find(path);
        if (it == snapshots.end()) return std::nullopt;
        return it->second;
    }
    void putSnapshot(const std::string& path, FileSnapshot snapshot) override { snapshots[path] = std::move(snapshot); }
    void readSnapshots(const std::function<void(const SnapshotTable&, int64_t)>& read) const override {
        read(snapshots, 0);
    }

    bool appConnected() const override { return connected; }
    JSONValue sendToApp(JSONValue message, double) override {
        if (!answer) throw std::runtime_error("no app");
        return answer(message);
    }
    void send(const SessionTypes::Event& event) const override { const_cast<FakeHost*>(this)->events.push_back(event); }
    void reportMissing(const std::optional<std::string>& missing) override { missingReported = missing; }
    void setState(State state) override { current = state; }
    void setPendingRebuild(std::optional<SessionTypes::PendingRebuild> pending) override { waiting = std::move(pending); }
    Record newRecord(Date date, std::vector<std::string> files) override {
        Record r;
        r.id = ++lastId;
        r.date = date;
        r.files = std::move(files);
        return r;
    }
    int64_t nextReloadId() const override { return lastId + 1; }
    void appendHistory(Record record) override { history.push_back(std::move(record)); }
    void keepDiagnostics(const std::string& text, Record& record) const override { record.diagnostics = text; }
    void clearConsoleErrors() override {}
    void queueChanges(const std::vector<std::string>& files, bool forcedBatch, int settling) override {
        queued.insert(queued.end(), files.begin(), files.end());
        queuedForced = queuedForced || forcedBatch;
        queuedBatches += settling;
    }
    void countHandled(int count) override { handled += count; }
    void onQueue(std::function<void(HotReload&)>, double) override {}
    bool holdSaves(const std::vector<std::string>&) override { return false; }

    void rebuildAndRelaunch(Record& record, const std::string& reason, const std::vector<std::string>&) override {
        rebuilds.push_back(reason);
        record.outcome = Record::Outcome::rebuilt;
    }
    void installAndLaunch() override {}
    std::vector<std::string> replayEditsSinceBuild(const std::vector<std::string>&) override { return {}; }
    bool reborrow(Record&) override { return false; }
    void compileAhead() override { ++aheadPasses; }
    void waitForQuietSaves(double) override { ++quietWaits; }
};

struct Case {
    const char* name;
    State state;
    bool autoReload;
    bool forced;
    // What the host is then asked.
    std::vector<std::string> rebuilds;
    bool queued;
    int handled;
    size_t records;
};

}  // namespace

TEST(ReloadHost, ABatchEndsInTheHostsHandsAsTheStateSays) {
    const std::vector<Case> cases = {
        {"no app: a rebuild is asked for", State::ready, true, false, {"app is not running"}, false, 1, 1},
        {"a failed start: a rebuild too", State::failed, true, false, {"app is not running"}, false, 1, 1},
        {"busy building: queued for the replay", State::building, true, false, {}, true, 0, 0},
        {"busy launching, forced: queued as forced", State::launching, true, true, {}, true, 0, 0},
        {"reloading off: handled, nothing asked", State::ready, false, false, {}, false, 1, 0},
        {"reloading off but forced: it goes through", State::ready, false, true, {"app is not running"}, false, 1, 1},
    };
    const std::vector<std::string> saved = {"/nowhere/Project/App/ContentView.swift"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.current = c.state;
        host.cfg.autoReload = c.autoReload;
        DriverSettling drivers;
        HotReload reload(host, drivers);
        reload.handleChanges(saved, c.forced, 1);

        EXPECT_EQ(host.rebuilds, c.rebuilds);
        EXPECT_EQ(host.queued, c.queued ? saved : std::vector<std::string>{});
        EXPECT_EQ(host.queuedForced, c.queued && c.forced);
        EXPECT_EQ(host.queuedBatches, c.queued ? 1 : 0);
        EXPECT_EQ(host.handled, c.handled);
        ASSERT_EQ(host.history.size(), c.records);
        if (c.records) {
            // The batch's record is closed into the history with the saved files and the outcome.
            EXPECT_EQ(host.history.front().files, saved);
            EXPECT_EQ(host.history.front().outcome, Record::Outcome::rebuilt);
        }
        if (c.queued) {
            ASSERT_FALSE(host.events.empty());
            EXPECT_EQ(host.events.front().text,
                      std::string("busy (") + std::string(SessionTypes::rawValue(c.state)) +
                          "); 1 change(s) queued until the app is ready");
        }
    }
}

namespace {

/// A stand-in for the launched app: a child that only waits, ended with the test.
struct RunningApp {
    std::shared_ptr<Subprocess> process;
    RunningApp() {
        Subprocess::Options options;
        options.executable = "/bin/sleep";
        options.arguments = {"60"};
        process = Subprocess::spawn(options);
    }
    ~RunningApp() {
        process->terminate();
        process->wait();
    }
};

struct RebuildCase {
    const char* name;
    bool autoRebuild;
    // What the host is then asked, and how the batch's record ends.
    std::vector<std::string> rebuilds;
    bool pendingKept;
    int quietWaits;
    Record::Outcome outcome;
};

}  // namespace

// A live app and a saved file that no module of the build lists: hot reload cannot take it in, so
// the batch ends as a rebuild, asked for now or kept waiting, as the configuration says.
TEST(ReloadHost, AChangeThatNeedsARebuildIsAskedForOrKeptWaiting) {
    const std::vector<RebuildCase> cases = {
        {"rebuilds as they come: asked for once the saves are quiet", true, {"Extra.swift is new to the build"},
         false, 1, Record::Outcome::rebuilt},
        {"otherwise: kept waiting, the app reloads on", false, {}, true, 0, Record::Outcome::needsRebuild},
    };
    testkit::TempDir project;
    const std::string saved = project.write("Elsewhere/Extra.swift", "struct Extra {}\n");
    RunningApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.cfg.folder = project.path();
        host.cfg.autoRebuild = c.autoRebuild;
        host.process = app.process;
        host.connected = true;
        DriverSettling drivers;
        HotReload reload(host, drivers);
        reload.handleChanges({saved}, false, 1);

        EXPECT_EQ(host.rebuilds, c.rebuilds);
        EXPECT_EQ(host.quietWaits, c.quietWaits);
        EXPECT_TRUE(host.queued.empty());
        EXPECT_EQ(host.handled, 1);
        ASSERT_EQ(host.history.size(), 1u);
        EXPECT_EQ(host.history.front().outcome, c.outcome);
        EXPECT_EQ(host.history.front().files, std::vector<std::string>{saved});
        ASSERT_EQ(host.waiting.has_value(), c.pendingKept);
        if (c.pendingKept) {
            // The waiting rebuild names the file and why, and what it needs is compiled ahead.
            ASSERT_EQ(host.waiting->byFile.count(saved), 1u);
            EXPECT_EQ(host.waiting->byFile.at(saved), std::vector<std::string>{"Extra.swift is new to the build"});
            EXPECT_GE(host.aheadPasses, 1);
        }
    }
}

namespace {

// The compiler's part, scripted. The driver prints one compile and one link job for the probe;
// the frontend writes the objects it is asked for, the linker its library, each noting its run.
const char* kTools = R"(
case "$*" in
  *PevraProbe*)
    prev=; for a in "$@"; do case "$a" in */probe-*.swift) probe=$a ;; esac; [ "$prev" = -o ] && lib=$a; prev=$a; done
    echo "$W/frontend -frontend -c -primary-file '$probe' -module-name PevraProbe -o $W/probe.o"
    echo "$W/frontend $W/probe.o -o '$lib'"
    exit 0 ;;
esac
echo "unexpected: $*" >&2; exit 1
)";

const char* kFrontend = R"(
kind=link; out=library
for a in "$@"; do [ "$a" = -frontend ] && kind=compile && out=object; done
prev=
for a in "$@"; do
  [ "$prev" = -o ] && printf $out > "$a"
  prev=$a
done
echo $kind >> "$W/calls"
)";

}  // namespace

// A saved body edit through the whole pipeline, with fakes only at its edges: planned against the
// build-time snapshot, compiled with the driver's own jobs by scripted tools, loaded by an app that
// answers the runtime link's requests, and closed into the history as a hot reload.
TEST(ReloadHost, ASavedBodyEditEndsAsAHotRecord) {
    testkit::TempDir project, state, tools;
    const std::string w = "W='" + tools.path() + "'\n";
    ::chmod(tools.write("frontend", "#!/bin/sh\n" + w + kFrontend).c_str(), 0755);
    testkit::FakeXcrun xcrun(w + kTools);

    const std::string builtText = "struct Greeter {\n    func greeting() -> String {\n        return \"Hello\"\n    }\n}\n";
    const std::string saved = project.write("App/Greeter.swift", builtText);
    FakeHost host;
    host.cfg.folder = project.path();
    host.dir = state.path();
    ModuleCompileInfo module;
    module.moduleName = "App";
    module.workingDirectory = project.path();
    module.driverArgs = {"-module-name", "App", saved};
    module.sourceFiles = {saved};
    host.built = {module};
    host.snapshots[saved] = SourceModel(builtText, saved).snapshot(0, builtText);
    Files::writeAtomically(saved, Text::replacingAll(builtText, "\"Hello\"", "\"Hello again\""));

    RunningApp app;
    host.process = app.process;
    host.connected = true;
    std::vector<JSONValue> asked;
    host.answer = [&](const JSONValue& message) -> JSONValue {
        asked.push_back(message);
        const std::string cmd = message.value("cmd", "");
        if (cmd == linkwire::cmd::inject) return {{"ok", true}, {"loadMs", 2}, {"rerenderMs", 3}, {"detail", "1 type"}};
        if (cmd == linkwire::cmd::ping) return {{"ok", true}};
        return {{"ok", false}, {"error", "not expected here"}};
    };
    DriverSettling drivers;
    HotReload reload(host, drivers);
    reload.handleChanges({saved}, false, 1);

    EXPECT_TRUE(host.rebuilds.empty()) << testing::PrintToString(host.rebuilds);
    EXPECT_TRUE(host.queued.empty());
    EXPECT_FALSE(host.waiting.has_value());
    EXPECT_EQ(host.handled, 1);
    ASSERT_EQ(host.history.size(), 1u);
    const Record& record = host.history.front();
    EXPECT_EQ(record.outcome, Record::Outcome::hot) << record.detail;
    EXPECT_EQ(record.files, std::vector<std::string>{saved});
    EXPECT_TRUE(Text::startsWith(record.detail, "plan ") && Text::endsWith(record.detail, ", load 2ms, render 3ms; 1 type"))
        << record.detail;

    // The app was asked to load the library, then whether it still answers.
    ASSERT_EQ(asked.size(), 2u) << JSONValue(asked).dump();
    EXPECT_EQ(asked[0].value("cmd", ""), linkwire::cmd::inject);
    const std::string library = asked[0].value("path", "");
    EXPECT_EQ(Files::read(library), std::optional<std::string>("library")) << library;
    EXPECT_TRUE(Text::startsWith(library, state.path() + "/thunks/" + std::to_string(record.id) + "/")) << library;
    EXPECT_EQ(asked[1].value("cmd", ""), linkwire::cmd::ping);
    // The library holds the edited body, compiled and linked once with the driver's jobs.
    auto thunk = Files::read(state.path() + "/thunks/" + std::to_string(record.id) + "/Greeter.thunk.swift");
    ASSERT_TRUE(thunk.has_value());
    EXPECT_TRUE(Text::contains(*thunk, "Hello again")) << *thunk;
    EXPECT_EQ(Files::read(tools / "calls"), std::optional<std::string>("compile\nlink\n"));
    // What the app now runs counts as live.
    EXPECT_FALSE(host.table.fileState(saved).live.replaced.empty());
}
