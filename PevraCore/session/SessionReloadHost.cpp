/*
 * Connects hot reload to the session by passing calls on to the session or to the part of it that
 * does the job: the launcher, the builder, the file table, the snapshots, the change queue or the
 * app link. No state is kept here, so answers reflect the session at the moment of the call. Most
 * calls run at once on the caller's thread, and those that end in a Locked method expect the
 * caller to hold the session's lock already. Work meant for later goes through the session's work
 * queue, with a weak pointer so that it doesn't keep the session alive.
 */
#include "session/SessionReloadHost.h"

#include "reload/HotReload.h"
#include "session/Session.h"
#include "livestate/SourceSnapshots.h"

namespace pevra {

SessionTypes::Config SessionReloadHost::config() const { return s_.config(); }
// Returns a reference into the session rather than a copy, so it must not be kept longer than the
// session lives.
const SessionTypes::Limits& SessionReloadHost::limits() const { return s_.limits; }
// The return type is spelled ReloadHost::State because it comes before the class name, where the
// class's own scope isn't searched yet. Parameters come after it, so setState can say plain State.
ReloadHost::State SessionReloadHost::state() const { return s_.state(); }
std::string SessionReloadHost::stateDir() const { return s_.stateDir(); }
std::vector<ModuleCompileInfo> SessionReloadHost::modules() const { return s_.modules(); }
std::optional<XcodeContainer> SessionReloadHost::container() const { return s_.container(); }
std::optional<SimDevice> SessionReloadHost::device() const { return s_.device(); }
std::optional<AppBuildSettings> SessionReloadHost::settings() const { return s_.settings(); }
std::optional<std::string> SessionReloadHost::appBundleIdentifier() const { return s_.appBundleIdentifier(); }
std::optional<SessionTypes::Frozen> SessionReloadHost::frozen() const { return s_.frozen(); }
std::optional<SessionTypes::PendingRebuild> SessionReloadHost::pendingRebuild() const { return s_.pendingRebuild(); }
std::optional<SessionTypes::Held> SessionReloadHost::held() const { return s_.held(); }
std::optional<std::string> SessionReloadHost::missingProject() const { return s_.missingProject(); }
std::optional<std::string> SessionReloadHost::lastCrash() const { return s_.lastCrash(); }
std::string SessionReloadHost::pendingRebuildDetail() const { return s_.pendingRebuildDetail(); }
std::optional<RebuildSupport::ArgsRewrite> SessionReloadHost::frozenRewrite(const std::string& dir) const {
    return s_.frozenRewrite(dir);
}
bool SessionReloadHost::isStopped() const { return s_.isStopped(); }
std::shared_ptr<Subprocess> SessionReloadHost::app() const { return s_.currentApp(); }
std::optional<ReloadHost::Date> SessionReloadHost::exitedAt() const { return s_.launcher().exitedAt; }
// The pid is held in an atomic, so load gives a whole value even if another thread is storing one;
// it may be out of date by the time it is used.
int32_t SessionReloadHost::helloPid() const { return s_.launcher().helloPid.load(); }
std::shared_ptr<RunHandle> SessionReloadHost::buildHandle() const { return s_.buildHandle; }
void SessionReloadHost::assertLocked() const { s_.assertLocked(); }

bool SessionReloadHost::borrowedBuildChanged() { return s_.builder().borrowedBuildChanged(); }
std::optional<ReloadHost::Date> SessionReloadHost::buildStarted() const {
    return s_.builder().buildStarted();
}
std::set<std::string> SessionReloadHost::imports(const ModuleCompileInfo& module) {
    return s_.moduleImports().imports(module);
}

// Hands out the session's own table, not a copy: changes made through it are seen at once by
// rebuilds and relaunches, which read the same records.
FileTable& SessionReloadHost::files() { return s_.files(); }
std::optional<FileSnapshot> SessionReloadHost::snapshot(const std::string& path) { return s_.snapshots().snapshot(path); }
void SessionReloadHost::putSnapshot(const std::string& path, FileSnapshot snapshot) {
    s_.snapshots().put(path, std::move(snapshot));
}
// The reader is passed in as a callback instead of the table being returned, so the table
// reference should be used inside the callback and not stored.
void SessionReloadHost::readSnapshots(const std::function<void(const SnapshotTable&, int64_t generation)>& read) const {
    s_.snapshots().read(read);
}
void SessionReloadHost::reportMissing(const std::optional<std::string>& missing) { s_.reportMissing(missing); }

bool SessionReloadHost::appConnected() const { return s_.link->isConnected(); }
// The message is moved along, and a failure to send is not caught here: callers must expect the
// link to throw, as the session's own screen capture and restore do.
JSONValue SessionReloadHost::sendToApp(JSONValue message, double timeout) {
    return s_.link->send(std::move(message), timeout);
}
void SessionReloadHost::send(const SessionTypes::Event& event) const { s_.send(event); }
void SessionReloadHost::setState(State state) { s_.setState(state); }
void SessionReloadHost::setPendingRebuild(std::optional<SessionTypes::PendingRebuild> pending) {
    s_.setPendingRebuild(std::move(pending));
}
// Forwards to a Locked method, so the caller needs the session's lock even though the name here
// doesn't say so.
ReloadHost::ReloadRecord SessionReloadHost::newRecord(Date date, std::vector<std::string> files) {
    return s_.newRecordLocked(date, std::move(files));
}
int64_t SessionReloadHost::nextReloadId() const { return s_.nextReloadId(); }
void SessionReloadHost::appendHistory(ReloadRecord record) { s_.appendHistory(std::move(record)); }
void SessionReloadHost::keepDiagnostics(const std::string& text, ReloadRecord& record) const {
    s_.keepDiagnostics(text, record);
}
void SessionReloadHost::clearConsoleErrors() {
    s_.launcher().console.clearErrors();
}
void SessionReloadHost::queueChanges(const std::vector<std::string>& files, bool forced, int settling) {
    s_.changes().queue(files, forced, settling);
}
void SessionReloadHost::countHandled(int count) {
    s_.changes().addHandled(count);
}
// Runs work on the session's queue with the reloader as its argument. The reloader is looked up
// when the work runs, not when it is queued, and the work is skipped if the session has gone by
// then.
void SessionReloadHost::onQueue(std::function<void(HotReload&)> work, double delay) {
    std::weak_ptr<Session> weak = s_.weak_from_this();
    auto run = [weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(self->reloader());
    };
    // A delay of 0.5 goes through asyncAfter, while 0 or a negative number is queued straight
    // away. Neither runs the work inside this call.
    if (delay > 0)
        s_.workQueue->asyncAfter(delay, std::move(run));
    else
        s_.workQueue->async(std::move(run));
}
bool SessionReloadHost::holdSaves(const std::vector<std::string>& files) { return s_.holds().take(files); }

// Runs the whole rebuild before returning. A failed build is reported through the record's outcome
// and detail, so check those afterwards.
void SessionReloadHost::rebuildAndRelaunch(ReloadRecord& record, const std::string& reason,
                                           const std::vector<std::string>& files) {
    s_.rebuildAndRelaunchLocked(record, reason, files);
}
// Nullopt is what a relaunch passes too, as there is no list of relinked products. Unlike
// relaunchLocked, this doesn't catch a failed launch or set the failed state, so the caller has to
// handle both.
void SessionReloadHost::installAndLaunch() { s_.launcher().installAndLaunchLocked(std::nullopt); }
// Returns the files that were queued for reloading, not files already reloaded: the session
// handles them later on its work queue. Those in except, and edits known to have crashed the app,
// are left out.
std::vector<std::string> SessionReloadHost::replayEditsSinceBuild(const std::vector<std::string>& except) {
    return s_.replayEditsSinceBuild(except);
}
bool SessionReloadHost::reborrow(ReloadRecord& record) { return s_.launcher().reborrowLocked(record); }
void SessionReloadHost::compileAhead() { s_.compileAhead(); }
void SessionReloadHost::waitForQuietSaves(double limit) { s_.waitForQuietSaves(limit); }

}  // namespace pevra
