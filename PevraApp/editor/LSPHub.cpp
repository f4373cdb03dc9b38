/*
 * Runs one language server per project root and finds the right one for a file. Configuring writes
 * the compile database, registers the root, retires an outdated server and later warms up a new
 * one. Asking for a client starts a server on demand, and forgetting a folder stops those at or
 * below it. Roots, clients and pending starts share one lock, which is released before a server is
 * started, awaited or stopped; the diagnostics callback has its own lock. Paths are resolved
 * before they are compared, so that links do not hide a match.
 */
#include "editor/LSPHub.h"

#include "git/Worktrees.h"
#include "shell/GuiPost.h"
#include "support/Clock.h"
#include "support/SerialQueue.h"
#include "xcode/ModuleCompileInfo.h"

#include <QFile>
#include <QString>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace pevra::editor {

namespace {

// Forwards to the real server behind the interface the hub works with, so that other wiring can
// supply a different one.
class RealServer : public LSPServer {
public:
    explicit RealServer(std::shared_ptr<SourceKitLSP> server) : server_(std::move(server)) {}
    bool isRunning() const override { return server_->isRunning(); }
    void stop() override { server_->stop(); }
    void setOnDiagnostics(DiagnosticsCallback callback) override { server_->setOnDiagnostics(std::move(callback)); }
    std::vector<Completion> complete(const std::string& path, const std::string& text, int64_t offset,
                                     double timeout) override {
        return server_->complete(path, text, offset, timeout);
    }
    std::optional<std::vector<Diagnostic>> diagnostics(const std::string& path, const std::string& text,
                                                       double timeout) override {
        return server_->diagnostics(path, text, timeout);
    }

private:
    std::shared_ptr<SourceKitLSP> server_;
};

// The slash test keeps sibling names apart: "/a/b" is under "/a", but "/ab" is not, and neither is
// "/a" itself.
bool under(const std::string& path, const std::string& root) {
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

LSPHub::LSPHub(Wiring wiring) : wiring_(std::move(wiring)) {}

LSPHub::Wiring LSPHub::realWiring() {
    Wiring w;
    w.start = [](const std::string& root, const std::optional<std::string>& developerDir) -> std::shared_ptr<LSPServer> {
        return std::make_shared<RealServer>(SourceKitLSP::start(root, developerDir));
    };
    w.writeDatabase = [](const std::vector<ModuleCompileInfo>& modules, const std::string& dir) {
        return SourceKitLSP::writeCompileCommands(modules, dir);
    };
    w.databaseDir = [](const std::string& root) { return SourceKitLSP::databaseDir(root); };
    w.ensureIgnored = [](const std::string& folder) {
        if (auto top = Worktrees::repoRoot(folder)) Worktrees::ensureIgnored(*top);
    };
    w.background = GuiPost::detach;
    w.readFile = [](const std::string& path) -> std::optional<std::string> {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll().toStdString();
    };
    return w;
}

std::shared_ptr<LSPHub> LSPHub::shared() {
    // Has to be owned by a shared_ptr, because the hub takes weak pointers to itself for its
    // background work.
    static const std::shared_ptr<LSPHub> hub = std::make_shared<LSPHub>(realWiring());
    return hub;
}

// The system call fails for paths that do not exist, so this climbs to the nearest existing
// parent, resolves that and appends the rest. If /tmp links to /private/tmp and x is missing,
// "/tmp/x/a.swift" becomes "/private/tmp/x/a.swift".
std::string LSPHub::resolvedPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return path;
    fs::path rest;
    for (fs::path head = p;; head = head.parent_path()) {
        char buf[PATH_MAX];
        if (::realpath(head.c_str(), buf)) {
            fs::path out(buf);
            if (!rest.empty()) out /= rest;
            std::string s = out.lexically_normal().string();
            while (s.size() > 1 && s.back() == '/') s.pop_back();
            return s;
        }
        // Even the topmost folder could not be resolved, so the cleaned-up absolute path has to
        // do.
        if (!head.has_relative_path()) return p.string();
        rest = rest.empty() ? head.filename() : head.filename() / rest;
    }
}

void LSPHub::configure(const std::string& root, const std::vector<ModuleCompileInfo>& modules,
                       const std::optional<std::string>& developerDir) {
    // An empty module list leaves the present set-up untouched.
    if (modules.empty()) return;
    // A weak pointer, so that a waiting job does not keep the hub alive.
    std::weak_ptr<LSPHub> weak = weak_from_this();
    wiring_.background([weak, root, modules, developerDir] {
        if (auto hub = weak.lock()) hub->configureNow(root, modules, developerDir);
    });
}

void LSPHub::configureNow(const std::string& root, const std::vector<ModuleCompileInfo>& modules,
                          const std::optional<std::string>& developerDir) {
    const std::string r = resolvedPath(root);
    const std::string inside = r + "/" + SourceKitLSP::searchPath;
    const std::string dir = wiring_.databaseDir ? wiring_.databaseDir(r) : inside;
    // Only a database inside the project is git's business.
    if (wiring_.ensureIgnored && dir == inside) wiring_.ensureIgnored(r);
    const bool changed = wiring_.writeDatabase(modules, dir);
    std::shared_ptr<LSPServer> replaced;
    std::optional<std::string> warmFile;
    {
        std::lock_guard guard(lock_);
        developerDir_ = developerDir;
        roots_.insert(r);
        // A changed database takes the server out of the map, and the next request for a client
        // starts a new one. With an unchanged database the running server stays.
        if (changed) {
            if (auto it = clients_.find(r); it != clients_.end()) {
                replaced = it->second;
                clients_.erase(it);
            }
        }
        for (const auto& m : modules)
            if (!m.sourceFiles.empty()) {
                warmFile = m.sourceFiles.front();
                break;
            }
    }
    // Stopping waits for the process: never under the lock `covers` takes on the GUI thread.
    if (replaced) replaced->stop();
    if (!warmFile) return;
    std::weak_ptr<LSPHub> weak = weak_from_this();
    // Copied, since the hub may be gone when the timer fires.
    auto background = wiring_.background;
    Clock::current().after(warmUpDelay, [weak, background, file = *warmFile] {
        // Starting a server and waiting for its answer both block, so the timer itself just passes
        // the work on.
        background([weak, file] {
            if (auto hub = weak.lock()) hub->warmUp(file);
        });
    });
}

// Opens the file once so the server loads the module before the person types.
void LSPHub::warmUp(const std::string& file) {
    const auto text = wiring_.readFile(file);
    if (!text) return;
    auto server = client(file);
    if (!server) return;
    const QString utf16 = QString::fromStdString(*text);
    // The result is not used. The offset is 1, or 0 for an empty file, so it lies within the text.
    server->complete(resolvedPath(file), *text, std::min<int64_t>(1, utf16.size()), 2);
}

// The caller must hold the lock. The longest matching root wins: with "/p" and "/p/sub"
// registered, "/p/sub/a.swift" belongs to "/p/sub".
std::optional<std::string> LSPHub::rootFor(const std::string& resolved) const {
    std::optional<std::string> best;
    for (const auto& r : roots_)
        if (under(resolved, r) && (!best || r.size() > best->size())) best = r;
    return best;
}

bool LSPHub::covers(const std::string& path) const {
    // Resolved before locking, because it goes to the file system.
    const std::string p = resolvedPath(path);
    std::lock_guard guard(lock_);
    return rootFor(p).has_value();
}

// May block while a server starts, so it belongs off the GUI thread. Null means that no root holds
// the file or that no server is available.
std::shared_ptr<LSPServer> LSPHub::client(const std::string& file) {
    const std::string p = resolvedPath(file);
    std::unique_lock guard(lock_);
    const auto root = rootFor(p);
    if (!root) return nullptr;
    if (auto it = clients_.find(*root); it != clients_.end()) {
        if (it->second->isRunning()) return it->second;
        clients_.erase(it);
        const auto now = Clock::current().now();
        if (auto hold = restartNotBefore_.find(*root); hold != restartNotBefore_.end() && now < hold->second)
            return nullptr;
        restartNotBefore_[*root] = now + Clock::seconds(restartHold);
    }
    // One start per root: later callers wait for the one in flight, without holding the lock.
    if (auto it = starting_.find(*root); it != starting_.end()) {
        // A copy of the shared future, because the starting thread erases the map entry while
        // others may still wait on it.
        auto pending = it->second;
        guard.unlock();
        return pending.get();
    }
    std::promise<std::shared_ptr<LSPServer>> promise;
    starting_[*root] = promise.get_future().share();
    const auto developerDir = developerDir_;
    guard.unlock();

    std::shared_ptr<LSPServer> server;
    // An exception must not escape here: the pending entry would stay in the map and its waiters
    // would get a broken promise instead of null.
    try {
        server = wiring_.start(*root, developerDir);
    } catch (...) {
        server = nullptr;
    }
    if (server) {
        // The hub owns the server, so a strong pointer in the callback would make the two keep
        // each other alive.
        std::weak_ptr<LSPHub> weak = weak_from_this();
        server->setOnDiagnostics([weak](const std::string& path, const std::vector<LSPServer::Diagnostic>& d) {
            if (auto hub = weak.lock()) hub->forward(path, d);
        });
    }
    bool orphaned = false;
    guard.lock();
    // Removing the pending entry and adding the client happen under one lock, so no other caller
    // can find neither and start a second server.
    starting_.erase(*root);
    if (server) {
        // Forgetting a folder removes its root but cannot stop a server that is still starting, so
        // the root is checked again here.
        if (roots_.count(*root)) {
            clients_[*root] = server;
        } else {
            orphaned = true;  // forgotten while it started
        }
    }
    guard.unlock();
    if (orphaned) {
        server->stop();
        server = nullptr;
    }
    // Waiters receive the same result as this caller, including null after a failed or orphaned
    // start.
    promise.set_value(server);
    return server;
}

void LSPHub::forget(const std::string& folder) {
    const std::string f = resolvedPath(folder);
    // Collected under the lock and stopped after it, so that lookups need not wait for processes
    // to end.
    std::vector<std::shared_ptr<LSPServer>> stopped;
    {
        std::lock_guard guard(lock_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->first == f || under(it->first, f)) {
                stopped.push_back(it->second);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        // Done even where no server runs, so that a later request for a file there does not start
        // one.
        std::erase_if(roots_, [&](const std::string& r) { return r == f || under(r, f); });
    }
    for (auto& s : stopped) s->stop();
}

void LSPHub::setOnDiagnostics(LSPServer::DiagnosticsCallback callback) {
    std::lock_guard guard(callbackLock_);
    onDiagnostics_ = std::move(callback);
}

void LSPHub::forward(const std::string& path, const std::vector<LSPServer::Diagnostic>& diagnostics) {
    // Called from a copy outside the lock, so the receiver may take its time or set a new callback
    // without a deadlock.
    LSPServer::DiagnosticsCallback callback;
    {
        std::lock_guard guard(callbackLock_);
        callback = onDiagnostics_;
    }
    if (callback) callback(path, diagnostics);
}

}  // namespace pevra::editor
