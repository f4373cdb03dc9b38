#pragma once
#include "source/SourceKitLSP.h"

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pevra {
struct ModuleCompileInfo;
}

namespace pevra::editor {

/// What the hub and the editor use of one running language server.
class LSPServer {
public:
    using Diagnostic = SourceKitLSP::Diagnostic;
    using Completion = SourceKitLSP::Completion;
    using DiagnosticsCallback = std::function<void(const std::string& path, const std::vector<Diagnostic>&)>;
    virtual ~LSPServer() = default;
    virtual bool isRunning() const = 0;
    virtual void stop() = 0;
    virtual void setOnDiagnostics(DiagnosticsCallback callback) = 0;
    virtual std::vector<Completion> complete(const std::string& path, const std::string& text, int64_t offset,
                                             double timeout) = 0;
    virtual std::optional<std::vector<Diagnostic>> diagnostics(const std::string& path, const std::string& text,
                                                               double timeout) = 0;
};

/// One language server per registered project root: writes each root's compilation database,
/// starts a root's server on first use (after a warm-up 2 s after configuring), restarts it when
/// the database changes or it stopped (at most once per 15 s), and forwards pushed diagnostics.
class LSPHub : public std::enable_shared_from_this<LSPHub> {
public:
    struct Wiring {
        /// Starts and initialises a server; nullptr or a throw when it cannot.
        std::function<std::shared_ptr<LSPServer>(const std::string& root, const std::optional<std::string>& developerDir)>
            start;
        /// Writes compile_commands.json into the folder; true when its bytes changed.
        std::function<bool(const std::vector<ModuleCompileInfo>& modules, const std::string& dir)> writeDatabase;
        /// The folder of a root's database (the root's ".pevra/lsp" unless the root cannot be
        /// written); unset: always the root's.
        std::function<std::string(const std::string& root)> databaseDir;
        /// Keeps ".pevra/" out of the git repository holding the folder, if any.
        std::function<void(const std::string& folder)> ensureIgnored;
        /// Runs work off the GUI thread.
        std::function<void(std::function<void()>)> background;
        std::function<std::optional<std::string>(const std::string& path)> readFile;
    };
    static constexpr double warmUpDelay = 2;
    static constexpr double restartHold = 15;

    explicit LSPHub(Wiring wiring);
    static Wiring realWiring();
    /// The app's hub, on the real wiring.
    static std::shared_ptr<LSPHub> shared();

    /// Returns at once; the work and the warm-up run in the background. No modules: nothing.
    void configure(const std::string& root, const std::vector<ModuleCompileInfo>& modules,
                   const std::optional<std::string>& developerDir);
    /// The server of the innermost registered root holding the file; may start it (blocks: call
    /// it off the GUI thread). None when no root holds the file or no server can run.
    std::shared_ptr<LSPServer> client(const std::string& file);
    /// Whether the file lies under a registered root. Never waits for a starting server.
    bool covers(const std::string& path) const;
    /// Stops and unregisters every root that is the folder or lies inside it.
    void forget(const std::string& folder);
    void setOnDiagnostics(LSPServer::DiagnosticsCallback callback);

    /// realpath of the longest existing prefix, with the rest appended unchanged.
    static std::string resolvedPath(const std::string& path);

private:
    void configureNow(const std::string& root, const std::vector<ModuleCompileInfo>& modules,
                      const std::optional<std::string>& developerDir);
    void warmUp(const std::string& file);
    std::optional<std::string> rootFor(const std::string& resolved) const;
    std::shared_ptr<LSPServer> startServer(const std::string& root);
    void forward(const std::string& path, const std::vector<LSPServer::Diagnostic>& diagnostics);

    Wiring wiring_;
    mutable std::mutex lock_;  // clients_, roots_, developerDir_, restartNotBefore_, starting_
    std::map<std::string, std::shared_ptr<LSPServer>> clients_;
    std::set<std::string> roots_;
    std::optional<std::string> developerDir_;
    std::map<std::string, std::chrono::steady_clock::time_point> restartNotBefore_;
    std::map<std::string, std::shared_future<std::shared_ptr<LSPServer>>> starting_;
    std::mutex callbackLock_;  // onDiagnostics_ is called from servers' reading threads
    LSPServer::DiagnosticsCallback onDiagnostics_;
};

}  // namespace pevra::editor
