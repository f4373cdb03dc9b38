/*
 * Runs sourcekit-lsp as a child process and speaks JSON-RPC with it over pipes. start spawns it,
 * starts a reader thread and completes the initialize handshake before handing out the client.
 * Calling threads write frames under lock_, and a request then waits for its entry in waiting_ to
 * be completed. The reader thread passes bytes through FrameReader to handle, which completes
 * those entries, answers the server's own requests and forwards pushed diagnostics. complete and
 * diagnostics sync the document first, so the server answers for the text they were given. The
 * last functions prepare the compile_commands.json from which the server learns each file's
 * compiler arguments.
 */
#include "source/SourceKitLSP.h"

#include "platform/Paths.h"
#include "storage/Storage.h"
#include "support/FileURL.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"
#include "xcode/ModuleCompileInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace pevra {

namespace {

int64_t intOr(const JSONValue& obj, const char* key, int64_t fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

std::string uriOf(const std::string& path) { return FileURL::fromPath(path); }

}  // namespace

SourceKitLSP::SourceKitLSP(std::string root) : root_(std::move(root)) {}

std::shared_ptr<SourceKitLSP> SourceKitLSP::start(const std::string& root, const std::optional<std::string>& developerDir,
                                                  double initializeTimeout) {
    // Held by a shared_ptr from the beginning, because the reader thread below takes a weak_ptr to
    // it.
    auto client = std::shared_ptr<SourceKitLSP>(new SourceKitLSP(root));
    Subprocess::Options options;
    options.executable = "/usr/bin/xcrun";
    options.arguments = {"sourcekit-lsp", "--compilation-db-search-path", searchPathFor(root, databaseDir(root))};
    options.environment = Shell::environment();
    if (developerDir) options.environment["DEVELOPER_DIR"] = *developerDir;
    options.stdinPipe = true;
    options.recorded = true;
    options.stderrPath = "/dev/null";
    if (const char* log = std::getenv("PEVRA_LSP_LOG")) {
        // Opened here only to create or empty the log and to learn whether it can be written. If
        // it can't, the server's stderr still goes to /dev/null.
        int fd = ::open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            options.stderrPath = std::string(log);
        }
    }
    client->process_ = Subprocess::spawn(options);
    // The descriptor passes to the reader thread, which closes it when its loop ends.
    int out = client->process_->takeStdout();
    std::weak_ptr<SourceKitLSP> weak = client;
    client->reader_ = std::thread([weak, out] {
        // The thread holds the client only while it hands data over, so releasing it stops us.
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(out, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the server closed its output; that, like a read error, ends the thread.
            if (n <= 0) break;
            auto self = weak.lock();
            if (!self) break;
            self->consume(std::string_view(buf, static_cast<size_t>(n)));
        }
        ::close(out);
    });

    JSONValue params = {
        {"processId", static_cast<int64_t>(::getpid())},
        {"rootUri", uriOf(Paths::standardized(root))},
        {"capabilities",
         {{"textDocument",
           {{"completion", {{"completionItem", {{"snippetSupport", true}}}}},
            {"diagnostic", {{"dynamicRegistration", false}}},
            {"publishDiagnostics", {{"relatedInformation", false}}}}}}},
    };
    // The reader thread must already be running at this point, as it is what receives the answer.
    std::optional<JSONValue> result;
    try {
        result = client->request("initialize", params, initializeTimeout);
    } catch (...) {
        // Ends the child process before the exception reaches the caller, who never gets a client
        // to stop.
        client->stop();
        throw;
    }
    if (result && result->is_object()) {
        // An announced provider settles that diagnostics can be pulled. Without it pull_ is left
        // alone, and the first call of diagnostics finds out by asking.
        auto caps = result->find("capabilities");
        if (caps != result->end() && caps->is_object() && caps->contains("diagnosticProvider")) client->pull_ = Pull::yes;
    }
    // The protocol wants this notification after the initialize answer and before any other
    // request.
    client->notify("initialized", JSONValue::object());
    client->ready_ = true;
    return client;
}

SourceKitLSP::~SourceKitLSP() {
    // Comes before the join: with the server gone its output ends, so the blocked read returns and
    // the thread can finish.
    stop();
    if (reader_.joinable()) {
        // The reader holds a strong reference while it hands data over, so the last release can
        // happen on that thread. It can't join itself, so it is detached; afterwards it uses only
        // its own captures, and its next lock of the weak pointer fails.
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();
        else
            reader_.join();
    }
}

bool SourceKitLSP::isRunning() const { return process_ && !stopped_.load() && process_->isRunning(); }

void SourceKitLSP::stop() {
    // The exchange lets exactly one caller do the shutdown, so an explicit stop followed by the
    // destructor does no harm.
    if (stopped_.exchange(true)) return;
    if (process_ && process_->isRunning()) {
        {
            std::lock_guard lock(lock_);
            // Written directly, because send already drops messages once stopped_ is set. The lock
            // is given up before the wait for the process, so the reader thread can go on
            // meanwhile.
            writeFrameLocked({{"jsonrpc", "2.0"}, {"method", "exit"}, {"params", JSONValue::object()}});
        }
        process_->terminateThenKill(2.0);
    }
    std::map<int64_t, std::function<void(std::optional<JSONValue>)>> pending;
    {
        std::lock_guard lock(lock_);
        // Closed under lock_, so no other thread is in the middle of writing a frame to this
        // descriptor.
        if (process_) process_->closeStdin();
        // The callbacks are taken out under the lock and run after it is released; whatever the
        // reader still receives finds no entry and is dropped.
        pending.swap(waiting_);
    }
    // Requests in flight end now with no result instead of running into their time-outs.
    for (auto& [id, callback] : pending) callback(std::nullopt);
}

void SourceKitLSP::setOnDiagnostics(std::function<void(const std::string&, const std::vector<Diagnostic>&)> callback) {
    std::lock_guard lock(callbackLock_);
    onDiagnostics_ = std::move(callback);
}

// The caller holds lock_ for the whole frame, otherwise two messages could interleave on the pipe
// and the server would lose track of where frames begin.
void SourceKitLSP::writeFrameLocked(const JSONValue& message) {
    // Invalid UTF-8 in a document is replaced rather than losing the whole message.
    std::string body = Json::dump(message);
    // The length counts the bytes of the encoded body, not its characters.
    std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A frame that can't be written is dropped without a word to the caller; a request then ends
    // by its time-out or when stop releases it.
    if (!process_ || process_->stdinFd() < 0 || !process_->isRunning()) return;
    const char* p = frame.data();
    size_t left = frame.size();
    // A pipe may accept only part of a long frame, so writing goes on from where it got to.
    while (left > 0) {
        ssize_t n = ::write(process_->stdinFd(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the server went away: ignored
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void SourceKitLSP::send(const JSONValue& message) {
    std::lock_guard lock(lock_);
    // Checked under the lock, so that no ordinary message follows the exit that stop sends.
    if (stopped_.load()) return;
    writeFrameLocked(message);
}

// Blocks the calling thread until the reader thread delivers the answer. It must not be called on
// the reader thread, for instance from the diagnostics callback, because nothing could then
// complete it.
std::optional<JSONValue> SourceKitLSP::request(const std::string& method, const JSONValue& params, double timeout) {
    struct Box {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<JSONValue> value;
    };
    // Shared with the callback, which handle may already have taken out of waiting_ when the wait
    // times out; the box then lives on until that callback is done.
    auto box = std::make_shared<Box>();
    int64_t id;
    {
        std::lock_guard lock(lock_);
        id = nextID_++;
        // Registered before the message is sent, so even an immediate answer finds its entry.
        waiting_[id] = [box](std::optional<JSONValue> value) {
            std::lock_guard l(box->m);
            box->value = std::move(value);
            box->done = true;
            box->cv.notify_all();
        };
    }
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    std::unique_lock l(box->m);
    // The predicate covers an answer that came before the wait began as well as wake-ups without
    // cause.
    if (!box->cv.wait_for(l, std::chrono::duration<double>(timeout), [&] { return box->done; })) {
        // The box is let go before lock_ is taken, so the two are never held together here.
        l.unlock();
        std::lock_guard lock(lock_);
        waiting_.erase(id);
        throw PevraError("sourcekit-lsp didn't answer " + method + " in time");
    }
    // Empty when the server answered without a result, as it does for an error, or when stop ended
    // the wait.
    return box->value;
}

void SourceKitLSP::notify(const std::string& method, const JSONValue& params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// Takes bytes cut at any point: an unfinished frame waits in buffer_ for the next call, and one
// call can return several messages. start_ is the first byte not yet consumed, searched_ how far
// the search for a header's end has come.
std::vector<JSONValue> SourceKitLSP::FrameReader::feed(std::string_view data) {
    std::vector<JSONValue> messages;
    buffer_.append(data);
    for (;;) {
        // Resume the search for the header's end where the last one stopped (less its length - 1).
        auto sep = buffer_.find("\r\n\r\n", std::max(start_, searched_ >= 3 ? searched_ - 3 : 0));
        if (sep == std::string::npos) {
            searched_ = buffer_.size();
            break;
        }
        std::string header = Text::repairUTF8(std::string_view(buffer_).substr(start_, sep - start_));
        std::optional<std::string> lengthLine;
        for (const auto& line : Text::split(header, '\n')) {
            std::string l = line;
            if (!l.empty() && l.back() == '\r') l.pop_back();
            // Header names are compared without regard to case, and other headers such as
            // Content-Type are passed over.
            if (Text::startsWith(Text::lowercased(l), "content-length:")) {
                lengthLine = l;
                break;
            }
        }
        long long n = -1;
        if (lengthLine) {
            std::vector<std::string> pieces;
            for (auto& p : Text::split(*lengthLine, ':'))
                if (!p.empty()) pieces.push_back(p);
            // "Content-Length: 42" splits into the name and " 42", which is trimmed and read as
            // 42.
            if (pieces.size() >= 2) {
                std::string value(Text::trim(pieces[1], " \t"));
                char* end = nullptr;
                errno = 0;
                long long v = std::strtoll(value.c_str(), &end, 10);
                // The number must fill the whole value, fit a long long and not be negative;
                // otherwise n stays -1.
                if (!value.empty() && end && *end == '\0' && errno == 0 && v >= 0) n = v;
            }
        }
        if (n < 0) {
            // Without a length there is no telling where the next frame begins, so everything
            // buffered is dropped and reading starts afresh with the next data. Messages already
            // completed in this call are still returned.
            buffer_.clear();
            start_ = searched_ = 0;
            return messages;
        }
        size_t bodyStart = sep + 4;
        // The separator was found in the buffer, so bodyStart is at most its size and the
        // subtraction can't wrap; adding n to bodyStart instead could overflow for a huge length.
        if (buffer_.size() - bodyStart < static_cast<size_t>(n)) {
            searched_ = sep;  // the header is whole: find it again at once when more comes
            break;
        }
        std::string_view body = std::string_view(buffer_).substr(bodyStart, static_cast<size_t>(n));
        auto message = Json::parse(body);
        // Moves past the body whether or not it parsed, so a malformed message costs only itself.
        start_ = searched_ = bodyStart + static_cast<size_t>(n);
        if (message && message->is_object()) messages.push_back(std::move(*message));
    }
    // Drop what was read once it is most of the buffer, so each byte moves a bounded number of times.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        // Both positions shift with the erased bytes: with start_ 600 and searched_ 1000 in a
        // buffer of 1000, 400 bytes remain, searched_ becomes 400 and start_ 0.
        searched_ -= std::min(searched_, start_);
        start_ = 0;
    }
    return messages;
}

// Called by the reader thread one chunk at a time, so messages are handled in the order they
// arrived.
void SourceKitLSP::consume(std::string_view data) {
    for (const JSONValue& message : frames_.feed(data)) handle(message);
}

void SourceKitLSP::handle(const JSONValue& message) {
    // A message with a method is a request or notification from the server; one without is an
    // answer to a request of ours.
    auto method = message.find("method");
    if (method != message.end() && method->is_string()) {
        if (*method == "textDocument/publishDiagnostics") {
            auto params = message.find("params");
            std::function<void(const std::string&, const std::vector<Diagnostic>&)> callback;
            {
                std::lock_guard lock(callbackLock_);
                // Copied so that it runs without callbackLock_ held; the callback may then call
                // setOnDiagnostics itself without blocking.
                callback = onDiagnostics_;
            }
            if (params != message.end() && params->is_object() && callback) {
                auto uri = params->find("uri");
                if (uri != params->end() && uri->is_string()) {
                    if (auto path = FileURL::toPath(uri->get<std::string>())) {
                        auto items = params->find("diagnostics");
                        callback(*path, parseDiagnostics(items != params->end() ? *items : JSONValue()));
                        return;
                    }
                }
            }
        }
        // Every request the server makes of us is answered with null.
        if (auto id = message.find("id"); id != message.end()) send({{"jsonrpc", "2.0"}, {"id", *id}, {"result", nullptr}});
        return;
    }
    auto id = message.find("id");
    // Our ids are integers from nextID_, so an answer with any other kind of id can't belong to
    // us.
    if (id == message.end() || !id->is_number_integer()) return;
    std::function<void(std::optional<JSONValue>)> callback;
    {
        std::lock_guard lock(lock_);
        auto it = waiting_.find(id->get<int64_t>());
        if (it == waiting_.end()) return;  // timed out or unknown: dropped
        callback = std::move(it->second);
        // Removing the entry under the lock means a request is completed once at most, whether by
        // its answer, its time-out or stop.
        waiting_.erase(it);
    }
    auto result = message.find("result");
    callback(result != message.end() ? std::optional<JSONValue>(*result) : std::nullopt);
}

// The first sync of a file opens it as version 1, and each later one sends the next version with
// the full text, so nothing has to be compared. close forgets the version, after which the next
// sync opens the file again.
void SourceKitLSP::sync(const std::string& path, const std::string& text) {
    if (!isRunning()) return;
    std::string uri = uriOf(path);
    // The version bump and the send stay together under the lock: two threads must never send
    // version 3 before version 2.
    std::lock_guard lock(lock_);
    if (stopped_.load()) return;
    auto it = versions_.find(uri);
    bool first = it == versions_.end();
    int64_t v = first ? 1 : it->second + 1;
    versions_[uri] = v;
    if (first)
        writeFrameLocked({{"jsonrpc", "2.0"},
                          {"method", "textDocument/didOpen"},
                          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "swift"}, {"version", v}, {"text", text}}}}}});
    else
        writeFrameLocked({{"jsonrpc", "2.0"},
                          {"method", "textDocument/didChange"},
                          {"params", {{"textDocument", {{"uri", uri}, {"version", v}}}, {"contentChanges", {{{"text", text}}}}}}});
}

std::pair<int64_t, int64_t> SourceKitLSP::position(int64_t offset, const std::string& text) {
    auto units = Text::toUTF16(text);
    int64_t o = std::clamp<int64_t>(offset, 0, static_cast<int64_t>(units.size()));
    int64_t line = 0, lineStart = 0;
    for (int64_t i = 0; i < o; ++i) {
        if (units[static_cast<size_t>(i)] == u'\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, o - lineStart};
}

// Every failure, be it a stopped server, a time-out or an answer of unexpected shape, comes back
// as an empty list.
std::vector<SourceKitLSP::Completion> SourceKitLSP::complete(const std::string& path, const std::string& text, int64_t offset,
                                                             double timeout) {
    if (!isRunning()) return {};
    sync(path, text);
    auto [line, character] = position(offset, text);
    std::optional<JSONValue> result;
    try {
        result = request("textDocument/completion",
                         {{"textDocument", {{"uri", uriOf(path)}}}, {"position", {{"line", line}, {"character", character}}}}, timeout);
    } catch (const PevraError&) {
        return {};
    }
    const JSONValue* items = nullptr;
    auto allObjects = [](const JSONValue& a) {
        return a.is_array() && std::all_of(a.begin(), a.end(), [](const JSONValue& v) { return v.is_object(); });
    };
    // The protocol allows a bare array or an object with "items". A list holding anything but
    // objects is refused whole, which lets the loop below call find on each entry.
    if (result && allObjects(*result))
        items = &*result;
    else if (result && result->is_object() && result->contains("items") && allObjects((*result)["items"]))
        items = &(*result)["items"];
    std::vector<Completion> out;
    if (!items) return out;
    for (const auto& item : *items) {
        auto label = item.find("label");
        if (label == item.end() || !label->is_string()) continue;
        Completion c;
        c.label = label->get<std::string>();
        auto edit = item.find("textEdit");
        // The edit's text is preferred, then insertText, and the label serves when neither is
        // there.
        if (edit != item.end() && edit->is_object() && edit->contains("newText") && (*edit)["newText"].is_string())
            c.insert = (*edit)["newText"].get<std::string>();
        else
            c.insert = Json::string(item, "insertText", c.label);
        c.detail = Json::string(item, "detail");
        c.kind = intOr(item, "kind", 0);
        c.filterText = Json::string(item, "filterText", c.label);
        c.isSnippet = intOr(item, "insertTextFormat", 0) == 2;
        out.push_back(std::move(c));
    }
    return out;
}

// No value means the server gave no usable answer to a pull; an empty list means it answered and
// had nothing to report.
std::optional<std::vector<SourceKitLSP::Diagnostic>> SourceKitLSP::diagnostics(const std::string& path, const std::string& text,
                                                                                double timeout) {
    if (!isRunning()) return std::nullopt;
    sync(path, text);
    // A server that answers pulls without announcing them (the toolchain's sourcekit-lsp on Linux
    // neither announces nor pushes when the client can pull) is asked once; its answer decides.
    Pull pull = pull_.load();
    if (pull == Pull::no) return std::nullopt;
    std::optional<JSONValue> result;
    try {
        result = request("textDocument/diagnostic", {{"textDocument", {{"uri", uriOf(path)}}}}, timeout);
    } catch (const PevraError&) {
        return std::nullopt;
    }
    // The first answer settles the question for this client. A time-out returns before this line
    // and leaves it open, so the next call asks again.
    if (pull == Pull::unknown) pull_ = (result && result->is_object()) ? Pull::yes : Pull::no;
    if (!result || !result->is_object()) return std::nullopt;
    auto items = result->find("items");
    if (items == result->end()) return std::vector<Diagnostic>{};
    return parseDiagnostics(*items);
}

void SourceKitLSP::close(const std::string& path) {
    std::string uri = uriOf(path);
    {
        std::lock_guard lock(lock_);
        // A file that was never opened, or is already closed, has no version, and the server is
        // told nothing.
        if (!versions_.erase(uri)) return;
    }
    notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
}

std::vector<SourceKitLSP::Diagnostic> SourceKitLSP::parseDiagnostics(const JSONValue& items) {
    std::vector<Diagnostic> out;
    if (!items.is_array()) return out;
    for (const auto& item : items) {
        // One entry that isn't an object empties the whole result, while an object lacking a
        // message or a range is only skipped below.
        if (!item.is_object()) return {};  // an array of objects or nothing
    }
    for (const auto& item : items) {
        auto message = item.find("message");
        auto range = item.find("range");
        if (message == item.end() || !message->is_string() || range == item.end() || !range->is_object()) continue;
        auto start = range->find("start");
        auto end = range->find("end");
        if (start == range->end() || !start->is_object() || end == range->end() || !end->is_object()) continue;
        Diagnostic d;
        d.line = intOr(*start, "line", 0);
        d.character = intOr(*start, "character", 0);
        d.endLine = intOr(*end, "line", 0);
        d.endCharacter = intOr(*end, "character", 0);
        // A missing severity counts as 1, the protocol's level for an error.
        d.severity = intOr(item, "severity", 1);
        d.message = message->get<std::string>();
        out.push_back(std::move(d));
    }
    return out;
}

std::string SourceKitLSP::databaseDir(const std::string& root) {
    const std::string own = Storage::ownFilesDir(root);
    return own == root + "/.pevra" ? root + "/" + searchPath : own + "/lsp";
}

std::string SourceKitLSP::searchPathFor(const std::string& root, const std::string& dir) {
    // Both paths are made canonical first, so a symbolic link in one of them doesn't distort the
    // result. Root /w/App with directory /w/data/lsp gives "../data/lsp"; if no relative path
    // exists, the default search path is used.
    const auto relative = std::filesystem::path(Paths::canonical(dir)).lexically_relative(Paths::canonical(root));
    return relative.empty() ? std::string(searchPath) : relative.string();
}

// Writes one entry for each source file, and all files of a module share its filtered arguments.
bool SourceKitLSP::writeCompileCommands(const std::vector<ModuleCompileInfo>& modules, const std::string& dir) {
    JSONValue commands = JSONValue::array();
    for (const auto& module : modules) {
        JSONValue arguments = JSONValue::array({"swiftc"});
        const auto listed = [&module](const std::string& path) { return module.mapped(path); };
        for (auto& a : compilerArguments(module.driverArgs, listed)) arguments.push_back(std::move(a));
        for (const auto& file : module.sourceFiles)
            commands.push_back({{"arguments", arguments}, {"directory", module.workingDirectory}, {"file", Paths::canonical(file)}});
    }
    std::string bytes = Json::dump(commands);  // object keys come out sorted
    std::string path = dir + "/compile_commands.json";
    // An identical database is left untouched and reported as false, so callers can tell when
    // there is nothing new.
    if (auto old = Files::read(path); old && *old == bytes) return false;
    try {
        Files::writeAtomically(path, bytes);
    } catch (const std::exception&) {
        // The server then keeps the old database; nothing else depends on it.
    }
    return true;
}

// Keeps what matters for understanding the code and drops the options that ask for build products.
// "-o App.o -Onone" comes out as "-Onone".
std::vector<std::string> SourceKitLSP::compilerArguments(const std::vector<std::string>& args,
                                                          const std::function<std::string(const std::string&)>& listed) {
    static const std::vector<std::string> withValue = {
        "-output-file-map", "-emit-localized-strings-path", "-index-store-path", "-serialize-diagnostics-path",
        "-emit-dependencies-path", "-emit-module-path", "-emit-objc-header-path", "-index-unit-output-path", "-o"};
    static const std::vector<std::string> alone = {"-c", "-emit-localized-strings", "-emit-dependencies", "-parseable-output",
                                                   "-serialize-diagnostics", "-incremental", "-emit-objc-header", "-emit-module"};
    auto in = [](const std::vector<std::string>& list, const std::string& a) {
        return std::find(list.begin(), list.end(), a) != list.end();
    };
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (in(withValue, a)) {
            // Skips the option's value as well; left behind, it would read as one more input file.
            ++i;
            continue;
        }
        if (in(alone, a)) continue;
        if (Text::startsWith(a, "@")) {
            // Replaces the list by the paths it holds, one to a line, each passed through listed
            // when that is given. A list that can't be read falls through and stays as the "@"
            // argument.
            if (auto text = Files::read(a.substr(1))) {
                // A file list escapes its blanks as the driver reads them ("Spaced\ App/A.swift").
                for (const auto& line : Text::split(*text, '\n')) {
                    const std::string t = ModuleCompileInfo::plainPath(line);
                    if (!t.empty()) out.push_back(listed ? listed(t) : t);
                }
                continue;
            }
        }
        out.push_back(a);
    }
    return out;
}

}  // namespace pevra
