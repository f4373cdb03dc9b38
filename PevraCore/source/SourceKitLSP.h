#pragma once
#include "support/Json.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pevra {

class Subprocess;
struct ModuleCompileInfo;

/// A client of the Swift language server (`xcrun sourcekit-lsp`) for one project root: framing,
/// requests with time-outs, documents, completion and diagnostics. The server finds compiler
/// arguments in ".pevra/lsp/compile_commands.json", written from the last build's records (in the
/// project's state folder when the project cannot be written).
class SourceKitLSP : public std::enable_shared_from_this<SourceKitLSP> {
public:
    struct Completion {
        std::string label;
        std::string insert;
        std::string detail;
        int64_t kind = 0;
        std::string filterText;
        bool isSnippet = false;
        bool operator==(const Completion&) const = default;
    };

    struct Diagnostic {
        int64_t line = 0, character = 0, endLine = 0, endCharacter = 0;
        int64_t severity = 1;
        std::string message;
        bool operator==(const Diagnostic&) const = default;
    };

    static constexpr const char* searchPath = ".pevra/lsp";
    /// The folder of a root's compilation database: `searchPath` under the root, or "lsp" in the
    /// root's state folder when Pevra cannot write into the root (a read-only project).
    static std::string databaseDir(const std::string& root);
    /// The server's search path for a database folder: relative to the root, the only form the
    /// server takes, so a folder outside the root is reached through "..".
    static std::string searchPathFor(const std::string& root, const std::string& dir);

    /// Cuts the server's byte stream into messages: "Content-Length: N" among the header lines, a
    /// blank line, then N bytes of JSON. A header without a usable length drops everything read so
    /// far. Work per call is proportional to the bytes fed.
    class FrameReader {
    public:
        /// The messages completed by these bytes that are JSON objects, in order.
        std::vector<JSONValue> feed(std::string_view data);

    private:
        std::string buffer_;
        size_t start_ = 0;     // where the next frame begins
        size_t searched_ = 0;  // no header end before this
    };

    /// Starts the server on the root's database (`databaseDir`) and performs the handshake; throws
    /// when it cannot be launched or does not answer "initialize" within `initializeTimeout` seconds.
    static std::shared_ptr<SourceKitLSP> start(const std::string& root, const std::optional<std::string>& developerDir = {},
                                               double initializeTimeout = 30);
    ~SourceKitLSP();

    bool isRunning() const;
    void stop();
    const std::string& root() const { return root_; }
    /// Whether the server answers diagnostic pulls (announced, or found out at the first pull).
    bool pullsDiagnostics() const { return pull_.load() == Pull::yes; }

    /// Pushed diagnostics (file path, diagnostics), called on the reading thread.
    void setOnDiagnostics(std::function<void(const std::string&, const std::vector<Diagnostic>&)> callback);

    void sync(const std::string& path, const std::string& text);
    std::vector<Completion> complete(const std::string& path, const std::string& text, int64_t offset, double timeout);
    std::optional<std::vector<Diagnostic>> diagnostics(const std::string& path, const std::string& text, double timeout);
    void close(const std::string& path);

    /// Writes compile_commands.json into `dir`; false when it already held these bytes.
    static bool writeCompileCommands(const std::vector<ModuleCompileInfo>& modules, const std::string& dir);
    /// The driver's arguments as the server takes them: outputs dropped, response files ("@list")
    /// read in, each listed path unescaped and passed through `listed` (a borrowed build's list
    /// names its checkout's files; the module's map moves them into the worktree).
    static std::vector<std::string> compilerArguments(const std::vector<std::string>& args,
                                                      const std::function<std::string(const std::string&)>& listed = {});
    static std::vector<Diagnostic> parseDiagnostics(const JSONValue& items);
    /// (line, character) of a UTF-16 offset in a text.
    static std::pair<int64_t, int64_t> position(int64_t offset, const std::string& text);

    // The protocol layer, public for tests against a scripted peer.
    std::optional<JSONValue> request(const std::string& method, const JSONValue& params, double timeout);
    void notify(const std::string& method, const JSONValue& params);
    /// Feeds bytes as if read from the server.
    void consume(std::string_view data);

private:
    explicit SourceKitLSP(std::string root);
    void send(const JSONValue& message);
    void writeFrameLocked(const JSONValue& message);
    void handle(const JSONValue& message);
    void readLoop(int fd);

    std::string root_;
    std::shared_ptr<Subprocess> process_;
    std::thread reader_;
    std::mutex lock_;  // nextID_, waiting_, versions_ and every write to the server
    FrameReader frames_;  // reading thread only
    int64_t nextID_ = 1;
    std::map<int64_t, std::function<void(std::optional<JSONValue>)>> waiting_;
    std::map<std::string, int64_t> versions_;
    std::atomic<bool> ready_{false};
    enum class Pull { unknown, yes, no };
    std::atomic<Pull> pull_{Pull::unknown};
    std::atomic<bool> stopped_{false};
    std::mutex callbackLock_;
    std::function<void(const std::string&, const std::vector<Diagnostic>&)> onDiagnostics_;
};

}  // namespace pevra
