/*
 * Declares the bridge through which hot reload asks about the session and has it act, so that the
 * reload code can work against the ReloadHost interface alone. Queries cover the build, the
 * running app and the saved files; requests change state, record history, talk to the app or start
 * a rebuild. The bridge holds just a reference to the session, so creating one is cheap and it has
 * nothing of its own to keep in step.
 */
#pragma once
#include "reload/ReloadHost.h"

namespace pevra {

// A forward declaration is enough for a reference member, and it keeps Session.h out of whatever
// includes this header. Bodies that use the session therefore have to live in the .cpp file.
class Session;

/// The session as hot reload sees it: each answer and request forwards to the session that owns
/// both, which outlives them.
class SessionReloadHost final : public ReloadHost {
public:
    // Stores the reference and calls nothing on the session, so it can be built while the session
    // itself is still being constructed.
    explicit SessionReloadHost(Session& session) : s_(session) {}

    SessionTypes::Config config() const override;
    const SessionTypes::Limits& limits() const override;
    State state() const override;
    std::string stateDir() const override;
    std::vector<ModuleCompileInfo> modules() const override;
    std::optional<XcodeContainer> container() const override;
    std::optional<SimDevice> device() const override;
    std::optional<AppBuildSettings> settings() const override;
    std::optional<std::string> appBundleIdentifier() const override;
    std::optional<SessionTypes::Frozen> frozen() const override;
    std::optional<SessionTypes::PendingRebuild> pendingRebuild() const override;
    std::optional<SessionTypes::Held> held() const override;
    std::optional<std::string> missingProject() const override;
    std::optional<std::string> lastCrash() const override;
    std::string pendingRebuildDetail() const override;
    std::optional<RebuildSupport::ArgsRewrite> frozenRewrite(const std::string& dir) const override;
    bool isStopped() const override;
    std::shared_ptr<Subprocess> app() const override;
    std::optional<Date> exitedAt() const override;
    int32_t helloPid() const override;
    std::shared_ptr<RunHandle> buildHandle() const override;
    void assertLocked() const override;

    bool borrowedBuildChanged() override;
    std::optional<Date> buildStarted() const override;
    std::set<std::string> imports(const ModuleCompileInfo& module) override;

    FileTable& files() override;
    // Returned by value, so the caller's snapshot doesn't change when a later putSnapshot replaces
    // the stored one.
    std::optional<FileSnapshot> snapshot(const std::string& path) override;
    void putSnapshot(const std::string& path, FileSnapshot snapshot) override;
    void readSnapshots(const std::function<void(const SnapshotTable&, int64_t generation)>& read) const override;

    bool appConnected() const override;
    JSONValue sendToApp(JSONValue message, double timeout) override;
    // Const here covers the bridge alone. The reference member doesn't pass constness on, so a
    // const method can still make the session act.
    void send(const SessionTypes::Event& event) const override;
    void reportMissing(const std::optional<std::string>& missing) override;
    void setState(State state) override;
    void setPendingRebuild(std::optional<SessionTypes::PendingRebuild> pending) override;
    ReloadRecord newRecord(Date date, std::vector<std::string> files) override;
    int64_t nextReloadId() const override;
    void appendHistory(ReloadRecord record) override;
    void keepDiagnostics(const std::string& text, ReloadRecord& record) const override;
    void clearConsoleErrors() override;
    void queueChanges(const std::vector<std::string>& files, bool forced, int settling) override;
    void countHandled(int count) override;
    // The work receives the reloader as a parameter, so it needn't capture a pointer to it that
    // might dangle by the time it runs.
    void onQueue(std::function<void(HotReload&)> work, double delay) override;
    bool holdSaves(const std::vector<std::string>& files) override;

    // The record is filled in through the reference, so it must stay alive for the whole call, and
    // its contents are settled once the call returns.
    void rebuildAndRelaunch(ReloadRecord& record, const std::string& reason,
                            const std::vector<std::string>& files) override;
    void installAndLaunch() override;
    std::vector<std::string> replayEditsSinceBuild(const std::vector<std::string>& except) override;
    bool reborrow(ReloadRecord& record) override;
    void compileAhead() override;
    void waitForQuietSaves(double limit) override;

private:
    // Not owned. Being a reference, it can't be null or pointed at another session, which also
    // means that a bridge can't be assigned to.
    Session& s_;
};

}  // namespace pevra
