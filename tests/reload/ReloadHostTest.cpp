// Hot reload driven through a fake host: no session, no simulator, no app. What a batch of saves
// asks of the host follows from the state the host reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reload/HotReload.h"
#include "reload/ReloadHost.h"
#include "platform/Subprocess.h"
#include "livestate/DriverSettling.h"
#include "livestate/FileTable.h"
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
    std::string stateDir() const override { return "/nowhere/state"; }
    std::vector<ModuleCompileInfo> modules() const override { return {}; }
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
    std::optional<FileSnapshot> snapshot(const std::string&) override { return std::nullopt; }
    void putSnapshot(const std::string&, FileSnapshot) override {}
    void readSnapshots(const std::function<void(const SnapshotTable&, int64_t)>& read) const override { read({}, 0); }
    std::optional<std::string>& reportedMissing() override { return missingReported; }

    bool appConnected() const override { return connected; }
    JSONValue sendToApp(JSONValue, double) override { throw std::runtime_error("no app"); }
    void send(const SessionTypes::Event& event) const override { const_cast<FakeHost*>(this)->events.push_back(event); }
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
