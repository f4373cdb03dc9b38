// Hot reload driven through a host of the test's own, over a live app: the UIKit fixture built and
// launched on a stand-in simulator with the real runtime library. The host answers what hot reload
// reads from the running session and writes down what it asks for, so a saved body edit is seen
// going through planning, the real compiler and the injection to its record without the session's
// own reload taking part.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../session/CatalogProject.h"
#include "TestKit.h"
#include "reload/HotReload.h"
#include "reload/ReloadHost.h"
#include "livestate/DriverSettling.h"
#include "session/Session.h"
#include "session/SessionReloadHost.h"
#include "support/Files.h"
#include "support/LocaleTime.h"
#include "support/Text.h"

using namespace pevra;

namespace {

using Record = SessionTypes::ReloadRecord;

/// Reads from the live session; requests are kept here, never carried out.
class RecordingHost final : public ReloadHost {
public:
    // The session must already exist, since every answer read through live_ comes from it. In the
    // test the host is declared after the session and so is destroyed before it.
    explicit RecordingHost(Session& session) : live_(session) {}

    // Filled by rebuildAndRelaunch, which builds nothing; an empty list therefore means that hot
    // reload never fell back to a rebuild.
    std::vector<std::string> rebuilds;  // their reasons
    std::vector<std::string> queued;
    int handled = 0;
    int launches = 0;
    // Counts the callbacks handed to onQueue. They are dropped, so work that is put off for later
    // does not run under this host.
    int laterWork = 0;
    std::vector<Record> history;
    // Written by setPendingRebuild and read back by pendingRebuild, so hot reload sees its own
    // pending rebuild while the session's stays untouched.
    std::optional<SessionTypes::PendingRebuild> waiting;

    SessionTypes::Config config() const override {
        // A copy, so the session's own configuration keeps autoReload off. The override matters
        // because an unforced batch with reloading off is counted as handled and leaves no record.
        auto c = live_.config();
        c.autoReload = true;  // the session's own is off, so only this host's reload runs
        return c;
    }
    const SessionTypes::Limits& limits() const override { return live_.limits(); }
    State state() const override { return live_.state(); }
    std::string stateDir() const override { return live_.stateDir(); }
    std::vector<ModuleCompileInfo> modules() const override { return live_.modules(); }
    std::optional<XcodeContainer> container() const override { return live_.container(); }
    std::optional<SimDevice> device() const override { return live_.device(); }
    std::optional<AppBuildSettings> settings() const override { return live_.settings(); }
    std::optional<std::string> appBundleIdentifier() const override { return live_.appBundleIdentifier(); }
    std::optional<SessionTypes::Frozen> frozen() const override { return live_.frozen(); }
    std::optional<SessionTypes::PendingRebuild> pendingRebuild() const override { return waiting; }
    std::optional<SessionTypes::Held> held() const override { return std::nullopt; }
    std::optional<std::string> missingProject() const override { return live_.missingProject(); }
    std::optional<std::string> lastCrash() const override { return live_.lastCrash(); }
    std::string pendingRebuildDetail() const override { return ""; }
    std::optional<RebuildSupport::ArgsRewrite> frozenRewrite(const std::string& dir) const override {
        return live_.frozenRewrite(dir);
    }
    bool isStopped() const override { return live_.isStopped(); }
    bool borrowedBuildChanged() override { return live_.borrowedBuildChanged(); }
    std::optional<Date> buildStarted() const override { return live_.buildStarted(); }
    std::set<std::string> imports(const ModuleCompileInfo& module) override { return live_.imports(module); }
    std::shared_ptr<Subprocess> app() const override { return live_.app(); }
    std::optional<Date> exitedAt() const override { return live_.exitedAt(); }
    int32_t helloPid() const override { return live_.helloPid(); }
    std::shared_ptr<RunHandle> buildHandle() const override { return live_.buildHandle(); }
    void assertLocked() const override { live_.assertLocked(); }

    FileTable& files() override { return live_.files(); }
    std::optional<FileSnapshot> snapshot(const std::string& path) override { return live_.snapshot(path); }
    void putSnapshot(const std::string& path, FileSnapshot snapshot) override {
        // Written through to the live session, as files() and readSnapshots are, so planning works
        // from the snapshots the session holds and not from a second set kept here.
        live_.putSnapshot(path, std::move(snapshot));
    }
    void readSnapshots(const std::function<void(const SnapshotTable&, int64_t)>& read) const override {
        live_.readSnapshots(read);
    }

    bool appConnected() const override { return live_.appConnected(); }
    // Carried out for real, unlike a rebuild or a launch: the injection has to reach the running
    // app for its label to change.
    JSONValue sendToApp(JSONValue message, double timeout) override { return live_.sendToApp(std::move(message), timeout); }
    void send(const SessionTypes::Event& event) const override { live_.send(event); }
    void reportMissing(const std::optional<std::string>& missing) override { missing_ = missing; }
    void setState(State state) override { live_.setState(state); }
    void setPendingRebuild(std::optional<SessionTypes::PendingRebuild> pending) override { waiting = std::move(pending); }
    Record newRecord(Date date, std::vector<std::string> files) override { return live_.newRecord(date, std::move(files)); }
    int64_t nextReloadId() const override { return live_.nextReloadId(); }
    // The record is made by the session in newRecord but closed here, which is why the session's
    // history can be expected to stay empty.
    void appendHistory(Record record) override { history.push_back(std::move(record)); }
    void keepDiagnostics(const std::string& text, Record& record) const override { live_.keepDiagnostics(text, record); }
    void clearConsoleErrors() override { live_.clearConsoleErrors(); }
    void queueChanges(const std::vector<std::string>& files, bool, int) override {
        // Keeps the file names alone; the forced flag and the batch count are ignored, as the test
        // just checks that nothing was queued.
        queued.insert(queued.end(), files.begin(), files.end());
    }
    void countHandled(int count) override { handled += count; }
    void onQueue(std::function<void(HotReload&)>, double) override { ++laterWork; }
    bool holdSaves(const std::vector<std::string>&) override { return false; }

    void rebuildAndRelaunch(Record& record, const std::string& reason, const std::vector<std::string>&) override {
        rebuilds.push_back(reason);
        // Marks the record as rebuilt although no build ran, so a fallback shows twice: as a
        // reason in rebuilds and as an outcome other than hot.
        record.outcome = Record::Outcome::rebuilt;
    }
    void installAndLaunch() override { ++launches; }
    std::vector<std::string> replayEditsSinceBuild(const std::vector<std::string>&) override { return {}; }
    bool reborrow(Record&) override { return false; }
    void compileAhead() override {}
    // Returns at once, so a batch is not delayed by waiting for further saves.
    void waitForQuietSaves(double) override {}

private:
    SessionReloadHost live_;
    std::optional<std::string> missing_;
};

}  // namespace

TEST(ReloadHost, ASavedBodyEditIsCompiledAndInjectedIntoTheLiveApp) {
    LocaleTime::setDefaults("en_US", "UTC");
    CatalogProject project;
    Session::Config config(project.folder, std::nullopt, std::nullopt, pevra::testkit::built(PEVRA_RUNTIME_LIBRARY));
    config.autoReload = false;
    auto session = Session::create(config);
    session->start();
    ASSERT_EQ(session->state(), Session::State::ready);
    // Asks the app to wait until the label is on screen. The app gives up after 20000 ms and the
    // link after 30 seconds, so a label that never appears comes back as an answer before the link
    // times out. A reply without "ok" counts as not shown.
    auto shown = [&](const std::string& label) {
        auto reply = session->link->send(
            {{"cmd", "await"}, {"label", label}, {"timeoutMs", 20000}, {"tree", false}}, 30);
        return reply.value("ok", false);
    };
    // Proves that the unedited text is on screen first, so the label found at the end must come
    // from the edit.
    ASSERT_TRUE(shown("Apples"));

    const std::string original = *Files::read(project.items);
    // Changes an expression inside a method body and leaves declarations alone, which is the kind
    // of edit that can be injected. With the title "Apples" the cell should then read "Hosted
    // Apples".
    const std::string edited =
        Text::replacingAll(original, "textLabel?.text = item.title", "textLabel?.text = \"Hosted \" + item.title");
    // If the fixture no longer contains the searched line, the replacement returns the text
    // unchanged; stopping here keeps that from looking like a reload failure.
    ASSERT_NE(edited, original);
    Files::writeAtomically(project.items, edited);

    RecordingHost host(*session);
    DriverSettling drivers;
    // Takes the host and the drivers declared above it, and as the last of the three it is
    // destroyed first.
    HotReload reload(host, drivers);
    // Runs on the session's work queue because the host passes assertLocked on to the session. The
    // call blocks until the batch is done, so the checks below can read the host directly. The
    // batch is unforced and counts as 1, the number handled is expected to reach.
    session->workQueue->sync([&] { reload.handleChanges({project.items}, false, 1); });

    EXPECT_TRUE(host.rebuilds.empty()) << testing::PrintToString(host.rebuilds);
    EXPECT_TRUE(host.queued.empty());
    EXPECT_EQ(host.launches, 0);
    EXPECT_FALSE(host.waiting.has_value());
    EXPECT_EQ(host.handled, 1);
    // Has to stop the test on a mismatch, because front() on an empty history is undefined.
    ASSERT_EQ(host.history.size(), 1u);
    const Record& record = host.history.front();
    EXPECT_EQ(record.outcome, Record::Outcome::hot) << record.detail;
    EXPECT_EQ(record.files, std::vector<std::string>{project.items});
    // Anchored at the start but not at the end: the four timings must come first and in this
    // order, and more text may follow, as in "plan 12ms, compile 300ms, load 4ms, render 5ms; 1
    // type".
    EXPECT_TRUE(std::regex_search(record.detail, std::regex("^plan [0-9]+ms, compile [0-9]+ms, load [0-9]+ms, render [0-9]+ms")))
        << record.detail;
    // The session's own history stays as it was: the record went to this host alone.
    EXPECT_TRUE(session->history().empty());
    // The record tells what hot reload concluded; this asks the app itself. With no rebuild and no
    // launch requested, the new label has to come from the injected code.
    EXPECT_TRUE(shown("Hosted Apples"));
    session->stop(true);
}
