/*
 * Runs four developer subcommands: two ask a Swift language server for diagnostics or completions,
 * one times compiles of a source file under several flag sets, and one sends a single prompt to a
 * coding agent and prints its events. Each checks its arguments first and leaves through usage()
 * when they do not fit, then prints through printLine and returns 0 or 1 as its status. Where
 * answers arrive by callback, a shared Signal lets the command wait for them with a time limit.
 * The helpers before the commands format values or work out offsets, folders and compiler flags.
 */
#include "DevCommands.h"

#include "CommandLine.h"
#include "agents/DevEnvironment.h"
#include "platform/Processes.h"
#include "support/Files.h"
#include "platform/Shell.h"
#include "support/Text.h"
#include "xcode/ModuleCompileInfo.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <unistd.h>

namespace pevra::cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Flushes after the newline, so a line shows at once even when stdout is a pipe and would
// otherwise be buffered.
void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Works on the spelling alone: "." and ".." are folded without following links, so /a/link/../b
// becomes /a/b wherever link points. The file need not exist.
std::string absolute(const std::string& path) {
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal().string();
}

// Follows symbolic links in the leading part of the path that exists and keeps the rest as
// written. If that fails, the purely lexical form from absolute() is returned.
std::string resolved(const std::string& path) {
    std::error_code ec;
    auto real = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? absolute(path) : real.string();
}

std::optional<long long> wholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // The end check refuses trailing text such as "12x". strtoll skips leading blanks by itself,
    // so " 12" needs its own test; a sign, as in "-12", is accepted.
    if (errno != 0 || end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    return value;
}

/// A signal that one thread gives and another waits for, with a limit.
class Signal {
public:
    // The flag is not reset, so a wait() that begins after give() returns at once instead of
    // missing the signal.
    void give() {
        std::lock_guard lock(mutex_);
        given_ = true;
        cv_.notify_all();
    }
    // Returns false when the limit passes without a signal. The predicate keeps a spurious wakeup
    // from ending the wait early.
    bool wait(double seconds) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return given_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool given_ = false;
};

// Escapes quotes, backslashes, line breaks and tabs, so the result stays on one line; other bytes
// pass through unchanged.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// A whole value keeps one decimal, so 2 prints as "2.0"; other values take the shortest form that
// reads back as the same double, such as "0.0123".
std::string decimal(double value) {
    if (value == static_cast<double>(static_cast<long long>(value))) return fmt::format("{:.1f}", value);
    return fmt::format("{}", value);
}

// Top-level strings go in bare and other values as JSON, so {"limit": 3} becomes "[limit: 3]".
// Input that is not an object gives "[]".
std::string keyValues(const JSONValue& input) {
    std::vector<std::string> entries;
    if (input.is_object())
        for (const auto& [key, value] : input.items())
            entries.push_back(key + ": " + (value.is_string() ? value.get<std::string>() : Json::dump(value)));
    return "[" + Text::joined(entries, ", ") + "]";
}

// Joins the call operators of several lambdas into one overload set, from which std::visit picks
// by the event's type. An event type that none of them accepts fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

// Quoting each item keeps a comma or line break inside it from reading as a separator: the items a
// and b,c give ["a", "b,c"].
std::string listNotation(const std::vector<std::string>& items) {
    std::vector<std::string> q;
    for (const auto& i : items) q.push_back(quoted(i));
    return "[" + Text::joined(q, ", ") + "]";
}

std::string describe(const SourceKitLSP::Diagnostic& d) {
    return fmt::format("{}:{} [{}] {}", d.line + 1, d.character, d.severity, d.message);
}

std::string describe(const SourceKitLSP::Completion& c) {
    return fmt::format("{} [{}] {}{}", c.label, c.kind, c.isSnippet ? "snippet " : "", c.insert);
}

int64_t completionOffset(const std::string& text, int64_t line, int64_t column) {
    if (line < 1) return 0;
    std::u16string units = Text::toUTF16(text);
    int64_t current = 1;
    size_t start = 0;
    for (size_t i = 0; current < line; ++i) {
        if (i >= units.size()) return 0;
        if (units[i] == u'\n') {
            ++current;
            start = i + 1;
        }
    }
    return std::max<int64_t>(0, static_cast<int64_t>(start) + column - 1);
}

// The nearest folder wins: for /p/App/A.swift it tries /p/App and then /p. The length test ends
// the climb before "/" itself is tried.
std::optional<std::string> compileCommandsRoot(const std::string& file) {
    fs::path folder = fs::path(absolute(file)).parent_path();
    while (folder.string().size() >= 2) {
        if (Files::exists(SourceKitLSP::databaseDir(folder.string()) + "/compile_commands.json")) return folder.string();
        auto parent = folder.parent_path();
        if (parent == folder) break;
        folder = parent;
    }
    return std::nullopt;
}

// The variant's name carries the switches: "implicit-nog" drops -explicit-module-build and -g,
// while "explicit" matches no switch and keeps the arguments as they are.
std::vector<std::string> benchArguments(const std::vector<std::string>& base, const std::string& variant) {
    bool implicit = variant.starts_with("implicit");
    bool noDebug = Text::contains(variant, "nog");
    bool noPlugins = Text::contains(variant, "noplugins");
    static const std::vector<std::string> pluginFlags = {"-plugin-path", "-external-plugin-path",
                                                         "-load-plugin-executable", "-load-plugin-library"};
    std::vector<std::string> out;
    for (size_t i = 0; i < base.size(); ++i) {
        const auto& a = base[i];
        if (implicit && a == "-explicit-module-build") continue;
        if (noDebug && a == "-g") continue;
        if (noPlugins && std::find(pluginFlags.begin(), pluginFlags.end(), a) != pluginFlags.end()) {
            // These flags take their value as the next argument, so both must go; a value left
            // behind would be read as an input file. From -plugin-path /x -O only -O remains.
            ++i;
            continue;
        }
        out.push_back(a);
    }
    return out;
}

// Returns nothing for the partial text and thinking events, which chatCommand then leaves
// unprinted.
std::optional<std::string> chatLine(const AgentChat::Event& event) {
    using C = AgentChat;
    return std::visit(
        Overloaded{
            [](const C::Ready& e) -> std::optional<std::string> {
                return "ready session=" + e.sessionID.substr(0, 8) + " model=" + e.model +
                       " tools=" + std::to_string(e.tools) + " mcp=" + listNotation(e.mcp);
            },
            [](const C::TextDelta&) -> std::optional<std::string> { return std::nullopt; },
            [](const C::ThinkingDelta&) -> std::optional<std::string> { return std::nullopt; },
            [](const C::AssistantText& e) -> std::optional<std::string> { return "assistant: " + e.text; },
            [](const C::ToolUse& e) -> std::optional<std::string> {
                return "tool: " + e.name + " " + Text::prefixCharacters(keyValues(e.input), 120);
            },
            [](const C::ToolResult& e) -> std::optional<std::string> {
                std::string line = "  result";
                if (e.isError) line += " (error)";
                // The text is cut first and its newlines become spaces afterwards, so a result of
                // many lines still prints as one.
                line += ": " + Text::replacingAll(Text::prefixCharacters(e.text, 160), "\n", " ");
                if (!e.images.empty()) line += " [+" + std::to_string(e.images.size()) + " image]";
                return line;
            },
            [](const C::TurnDone& e) -> std::optional<std::string> {
                std::string line = "done";
                if (e.isError) line += " (error)";
                // A cost or duration the event does not carry prints as 0.0 or 0.
                line += " cost=" + decimal(e.costUSD.value_or(0.0)) + " ms=" + std::to_string(e.durationMs.value_or(0));
                if (!e.result.empty()) line += "\n" + e.result;
                return line;
            },
            [](const C::Info& e) -> std::optional<std::string> { return "info: " + Text::prefixCharacters(e.text, 200); },
            [](const C::FastMode& e) -> std::optional<std::string> {
                return "fast mode " + e.state + (e.reason ? " (" + *e.reason + ")" : "");
            },
            [](const C::Retrying& e) -> std::optional<std::string> {
                return fmt::format("retrying {}/{} in {} ms ({})", e.attempt, e.of, e.delayMs,
                                   e.status ? std::to_string(*e.status) : "no response");
            },
            [](const C::Stderr& e) -> std::optional<std::string> { return "stderr: " + Text::prefixCharacters(e.line, 200); },
            [](const C::Error& e) -> std::optional<std::string> { return "error: " + e.message; },
            [](const C::Exited& e) -> std::optional<std::string> { return "exited " + std::to_string(e.status); },
        },
        event);
}

// Expects the root folder in args[1] and a file in args[2]. It starts the server, asks for
// diagnostics, falls back to waiting for pushed ones, and then asks for completions on the same
// text.
int lspCheckCommand(const std::vector<std::string>& args) {
    if (args.size() < 3) usage();
    // Root and file both have their links resolved, so a file reached through a link still lies
    // under the root by its path.
    std::string root = resolved(args[1]);
    std::string file = resolved(args[2]);
    auto content = Files::read(file);
    if (!content) {
        printLine("cannot read " + file);
        return 1;
    }
    // The extra first line exists only in memory; the file on disk is untouched. It gives the
    // server an unfinished name to complete, and moves the file's own lines down by one.
    std::string text = "Tod\n" + *content;
    auto start = Clock::now();
    std::optional<std::string> developerDir = Shell::developerDir();
    if (!developerDir)
        if (auto xcode = DevEnvironment::activeXcode()) developerDir = xcode->developerDir();
    std::shared_ptr<SourceKitLSP> lsp;
    try {
        lsp = SourceKitLSP::start(root, developerDir);
    } catch (const std::exception& e) {
        printLine(std::string("error: ") + e.what());
        return 1;
    }
    printLine(fmt::format("started in {} ms; pulls diagnostics: {}", msSince(start), lsp->pullsDiagnostics()));
    // The callback holds its own share of the signal, so a late push still finds it alive after
    // this function has returned.
    auto pushed = std::make_shared<Signal>();
    std::string name = fs::path(file).filename().string();
    // Set before the first request, so that diagnostics pushed in answer to it have a receiver.
    lsp->setOnDiagnostics([pushed, name](const std::string&, const std::vector<SourceKitLSP::Diagnostic>& ds) {
        std::vector<std::string> first;
        for (size_t i = 0; i < ds.size() && i < 3; ++i) first.push_back(describe(ds[i]));
        printLine(fmt::format("pushed {} for {}: {}", ds.size(), name, listNotation(first)));
        pushed->give();
    });
    start = Clock::now();
    auto pulled = lsp->diagnostics(file, text, 20);
    // Only a missing answer leads to the wait. An empty list is an answer too, and is printed as 0
    // pulled.
    if (!pulled) {
        printLine("no pulled diagnostics (waiting for a push)");
        // The result is not looked at: after 20 seconds without a push the check goes on to
        // completions.
        pushed->wait(20);
    } else {
        std::vector<std::string> first;
        for (size_t i = 0; i < pulled->size() && i < 4; ++i) first.push_back(describe((*pulled)[i]));
        printLine(fmt::format("pulled {} in {} ms: {}", pulled->size(), msSince(start), listNotation(first)));
    }
    start = Clock::now();
    // Offset 3 is the position right behind the "Tod" placed at the start of the text.
    auto items = lsp->complete(file, text, 3, 10);
    std::vector<std::string> first;
    for (size_t i = 0; i < items.size() && i < 5; ++i) first.push_back(describe(items[i]));
    printLine(fmt::format("completions at 'Tod': {} in {} ms; first: {}", items.size(), msSince(start), listNotation(first)));
    // The callback is taken off before the stop, so diagnostics that arrive during shutdown are
    // not printed among the results.
    lsp->setOnDiagnostics(nullptr);
    lsp->stop();
    return 0;
}

// Asks for the same completions twice, to show the cost of a first request beside that of a
// repeated one.
int completeCommand(const std::vector<std::string>& args) {
    if (args.size() < 4) usage();
    auto line = wholeNumber(args[2]);
    auto column = wholeNumber(args[3]);
    // usage() does not return, so both numbers hold a value from here on.
    if (!line || !column) usage();
    std::string file = absolute(args[1]);
    auto root = compileCommandsRoot(file);
    // The file is read only once a root is found; a missing database and an unreadable file end in
    // the same message.
    auto text = root ? Files::read(file) : std::nullopt;
    if (!root || !text) {
        printLine("no .pevra/lsp/compile_commands.json above " + file + "; run the project in Pevra first");
        return 1;
    }
    int64_t offset = completionOffset(*text, *line, *column);
    // The clock starts before the server does, so the first figure includes its start-up; it is
    // set again before the second request.
    auto start = Clock::now();
    std::optional<std::string> developerDir;
    if (auto xcode = DevEnvironment::activeXcode()) developerDir = xcode->developerDir();
    std::shared_ptr<SourceKitLSP> lsp;
    try {
        lsp = SourceKitLSP::start(*root, developerDir);
    } catch (const std::exception& e) {
        printLine(std::string("error: ") + e.what());
        return 1;
    }
    auto items = lsp->complete(file, *text, offset, 20);
    printLine(fmt::format("{} completions in {}ms (root {})", items.size(), msSince(start), *root));
    for (size_t i = 0; i < items.size() && i < 12; ++i) printLine("  " + items[i].label + "  " + items[i].detail);
    start = Clock::now();
    auto again = lsp->complete(file, *text, offset, 20);
    printLine(fmt::format("again: {} in {}ms", again.size(), msSince(start)));
    lsp->stop();
    return 0;
}

// Takes the folder that holds modules.json, a module name and a source file. Each variant is
// compiled three times and its fastest successful run is printed.
int benchCommand(const std::vector<std::string>& args) {
    if (args.size() < 4) usage();
    auto text = Files::read((fs::path(args[1]) / "modules.json").string());
    auto records = text ? ModuleCompileInfo::decodeList(*text) : std::nullopt;
    if (!records) usage();
    auto record = std::find_if(records->begin(), records->end(), [&](const auto& r) { return r.moduleName == args[2]; });
    if (record == records->end()) usage();

    // A private folder for the products, gone at the end: a fixed name in /tmp is anyone's to plant.
    char scratch[] = "/tmp/pevra-bench-XXXXXX";
    if (!::mkdtemp(scratch)) {
        printLine("error: cannot make a scratch folder");
        return 1;
    }
    const std::string output = std::string(scratch) + "/bench.dylib";
    for (const std::string variant : {"explicit", "implicit", "implicit-nog", "implicit-nog-Onone-noplugins"}) {
        // A ceiling as well as a start value: a printed 99.000s means that no successful run took
        // less than 99 seconds.
        double best = 99;
        for (int run = 0; run < 3; ++run) {
            std::vector<std::string> a = {"swiftc"};
            for (auto& v : benchArguments(record->thunkBaseArgs(), variant)) a.push_back(v);
            // Each run of a variant gets its own module name, Bench0 to Bench2. The linker flags
            // -undefined dynamic_lookup leave unknown symbols to be found at load time, so the
            // library links without the app that defines them.
            for (const std::string& v :
                 {std::string("-module-name"), "Bench" + std::to_string(run), std::string("-emit-library"), std::string("-o"),
                  output, std::string("-Xlinker"), std::string("-undefined"), std::string("-Xlinker"),
                  std::string("dynamic_lookup"), std::string("-Xfrontend"),
                  std::string("-disable-previous-implementation-calls-in-dynamic-replacements"),
                  std::string("-suppress-warnings"), args[3]})
                a.push_back(v);
            Shell::Options o;
            // Relative paths among the recorded arguments only resolve from the folder they were
            // recorded for.
            if (!record->workingDirectory.empty()) o.cwd = record->workingDirectory;
            auto start = Clock::now();
            ShellResult result;
            try {
                result = Shell::xcrun(a, o);
            } catch (const std::exception& e) {
                // A launch that throws is given a failing status, so it takes the same path as a
                // failed compile and is kept out of the best time.
                result.status = -1;
                result.err = e.what();
            }
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (result.status != 0) {
                // A fast failure is no compile time.
                printLine(result.err.substr(0, 400));
                continue;
            }
            best = std::min(best, seconds);
        }
        printLine(fmt::format("{} {:.3f}s", variant, best));
    }
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed does not fail a
    // finished benchmark.
    fs::remove_all(scratch, ec);
    return 0;
}

// Runs one turn: it starts the agent, sends the prompt, and waits until an event ends the turn or
// the limit passes.
int chatCommand(const std::vector<std::string>& args) {
    if (args.size() < 3) usage();
    std::string folder = absolute(args[1]);
    const std::string& prompt = args[2];
    std::optional<std::string> model;
    bool codex = false;
    for (size_t i = 3; i < args.size(); ++i) {
        // A --model at the very end has no value and is passed over; when it is given twice, the
        // later one counts.
        if (args[i] == "--model" && i + 1 < args.size()) model = args[i + 1];
        if (args[i] == "--codex") codex = true;
    }
    // The agent reaches Pevra through this very tool: its MCP server and its hooks.
    AgentChat::setMCPCommand(Processes::executablePath(::getpid()));
    std::string name = fs::path(folder).filename().string();
    auto chat = AgentChat::make(codex ? AgentChat::Backend::codex : AgentChat::Backend::claude, model,
                                AgentChat::Permission::edits, folder, AgentChat::systemPrompt(name, folder));
    auto ended = std::make_shared<Signal>();
    // The line is printed before the signal is given, so the closing event is on screen before the
    // waiting thread moves on.
    chat->setOnEvent([ended](const AgentChat::Event& event) {
        if (auto line = chatLine(event)) printLine(*line);
        // An error or an exit ends the wait as well, so an agent that fails does not hold the
        // command until the limit.
        if (std::holds_alternative<AgentChat::TurnDone>(event) || std::holds_alternative<AgentChat::Error>(event) ||
            std::holds_alternative<AgentChat::Exited>(event))
            ended->give();
    });
    try {
        chat->start();
    } catch (const std::exception& e) {
        printLine(std::string("error: ") + e.what());
        return 1;
    }
    chat->send(prompt);
    // A turn that runs out of time is stopped in the same way as a finished one, and the command
    // still returns 0.
    ended->wait(chatTurnLimit);
    chat->setOnEvent(nullptr);
    chat->stop();
    return 0;
}

}  // namespace pevra::cli
