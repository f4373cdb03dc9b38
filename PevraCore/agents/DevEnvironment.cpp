/*
 * Probes the machine for Xcode, simulators and agent programs, and registers Pevra's MCP server
 * with Claude Code and Codex. Calls to claude go through `runClaude`, which asks `claudeInstall`
 * for the newest working copy; that search starts with `which` and is remembered until
 * `refreshClaude`. Three mutexes guard the shared state: the login-shell answers, the resolved
 * claude and the replaceable simulator listing. `claudeInstall` calls `which` while holding the
 * claude lock, so code holding the `which` lock must not ask for the claude lock.
 */
#include "agents/DevEnvironment.h"

#include "simulator/Simulator.h"

#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/Tools.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/PevraError.h"
#include "support/PropertyList.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace pevra::DevEnvironment {

namespace {

Shell::Options limited(double seconds, std::map<std::string, std::string> env = {}) {
    Shell::Options o;
    o.timeout = seconds;
    o.env = std::move(env);
    return o;
}

std::mutex& whichLock() {
    static std::mutex m;
    return m;
}
// Guards `claudeResolved` and `claudeBest`, which change together. The mutex is not recursive, so
// nothing called during the search may come back to `claudeInstall`.
std::mutex& claudeLock() {
    static std::mutex m;
    return m;
}

// Maps the joined names to the login shell's answer. An entry with an empty optional records a
// lookup that found nothing, which differs from having no entry. Hold `whichLock` while using it.
std::map<std::string, std::optional<std::string>>& shellWhich() {
    static std::map<std::string, std::optional<std::string>> m;
    return m;
}
// Kept apart from `claudeBest` so that a search that found no program is remembered too.
bool claudeResolved = false;
std::optional<ClaudeInstall> claudeBest;

std::mutex& listingLock() {
    static std::mutex m;
    return m;
}

// The simulator area's own listing, without Pevra's clones.
std::vector<SimulatorSummary> simctlListing() {
    std::vector<SimulatorSummary> devices;
    for (const auto& d : Simulator::devices()) devices.push_back({d.name, d.state});
    return devices;
}

// Hands out a reference to the shared function object, so callers hold `listingLock` while they
// read or replace it.
SimulatorListing& listing() {
    static SimulatorListing l = simctlListing;
    return l;
}

std::string trimmed(std::string_view s) { return std::string(Text::trim(s, " \t\r\n\v\f")); }

// First "digits.digits.digits" in the text.
std::optional<std::string> firstVersion(const std::string& text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < text.size(); ++i) {
        // Starts only at the first digit of a number, so a match cannot begin in the middle of
        // one.
        if (!digit(text[i]) || (i > 0 && digit(text[i - 1]))) continue;
        size_t j = i;
        int groups = 0;
        for (;;) {
            size_t k = j;
            while (k < text.size() && digit(text[k])) ++k;
            if (k == j) break;
            ++groups;
            j = k;
            if (groups == 3 || j >= text.size() || text[j] != '.' || j + 1 >= text.size() || !digit(text[j + 1])) break;
            ++j;
        }
        if (groups == 3) return text.substr(i, j - i);
    }
    return std::nullopt;
}

// Runs the program with a limit of 20 seconds and searches both output streams. A directory, a
// failed run or text without a three-part version gives nothing, which makes `claudeInstall` drop
// that candidate.
std::optional<std::string> versionOf(const std::string& program) {
    if (!Files::exists(program) || Files::isDirectory(program)) return std::nullopt;
    try {
        auto r = Shell::run(program, {"--version"}, limited(20));
        if (!r.ok()) return std::nullopt;
        return firstVersion(r.out + r.err);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}


std::string codexConfigPath() { return Paths::home() + "/.codex/config.toml"; }

}  // namespace


std::string tomlString(const std::string& text) {
    std::string out = "\"";
    // Reading bytes as unsigned keeps UTF-8 sequences out of the control-character test below, so
    // they are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Builds the rows in a fixed order. The probes that run a tool or list devices catch their own
// exceptions, so a failure there becomes a row with a suggested fix and the remaining checks still
// run.
std::vector<Check> runChecks(const std::optional<std::string>& runtimeDylib) {
    std::vector<Check> rows;

    Check xc;
    xc.id = "xcode";
    xc.title = "Xcode";
    if (auto active = activeXcode()) {
        xc.ok = true;
        xc.detail = active->name() + " " + active->version + " (" + active->build + ") at " + active->path;
    } else {
        // Tells a machine with no Xcode from one where Xcodes are installed but none could be made
        // active.
        xc.detail = installedXcodes().empty() ? "No Xcode.app found in /Applications" : "No usable Xcode";
        xc.fix = "Install Xcode from the App Store or developer.apple.com, then choose it here.";
    }
    rows.push_back(xc);

    Check tools;
    tools.id = "xcodebuild";
    tools.title = "Build tools";
    try {
        auto r = Shell::run("/usr/bin/xcrun", {"xcodebuild", "-version"}, limited(60));
        if (r.ok()) {
            tools.ok = true;
            tools.detail = trimmed(Text::replacingAll(r.out, "\n", " "));
        }
    } catch (const std::exception&) {
        // xcrun that cannot run is the failed check this row reports below.
    }
    if (!tools.ok) {
        tools.detail = "xcodebuild is not runnable";
        tools.fix = "Open Xcode once to finish installing its components, then come back.";
    }
    rows.push_back(tools);

    Check sim;
    sim.id = "sim";
    sim.title = "iOS Simulator";
    std::vector<SimulatorSummary> devices;
    try {
        SimulatorListing l;
        {
            // Copies the function under the lock and calls it after release, so a slow listing
            // does not hold up `setSimulatorListing`.
            std::lock_guard lock(listingLock());
            l = listing();
        }
        devices = l();
    } catch (const std::exception&) {
        devices.clear();
    }
    size_t phones = 0, booted = 0;
    for (const auto& d : devices) {
        // Other devices do not count. Three iPhones, one of them booted, and an iPad give "3
        // iPhone simulator(s), 1 booted".
        if (!Text::startsWith(d.name, "iPhone")) continue;
        ++phones;
        if (d.state == "Booted") ++booted;
    }
    if (phones > 0) {
        sim.ok = true;
        sim.detail = std::to_string(phones) + " iPhone simulator(s)";
        if (booted > 0) sim.detail += ", " + std::to_string(booted) + " booted";
    } else {
        sim.detail = "No iPhone simulators";
        sim.fix = "In Xcode: Settings → Components, install an iOS simulator runtime, then add a device in Window → Devices and Simulators.";
    }
    rows.push_back(sim);

    Check rt;
    rt.id = "runtime";
    rt.title = "Pevra runtime";
    if (runtimeDylib && Files::exists(*runtimeDylib)) {
        rt.ok = true;
        rt.detail = Files::lastComponent(*runtimeDylib);
    } else {
        rt.detail = "libPevraRuntime.dylib missing";
        rt.fix = "Rebuild Pevra with Scripts/build-app.sh.";
    }
    rows.push_back(rt);
    return rows;
}

std::optional<std::string> which(const std::vector<std::string>& names) {
    std::string home = Paths::home();
    const std::vector<std::string> folders = {home + "/.local/bin", "/opt/homebrew/bin", "/usr/local/bin", home + "/.npm-global/bin",
                                              "/usr/bin", home + "/.bun/bin", home + "/.volta/bin"};
    // Name order outranks folder order: the first name in the last folder beats the second name in
    // the first. These folders are looked at on each call, before the cache, so a program newly
    // placed there is found despite a remembered miss.
    for (const auto& name : names)
        for (const auto& folder : folders)
            if (Files::isExecutable(Tools::path(folder + "/" + name))) return folder + "/" + name;

    std::string key = Text::joined(names, "|");
    {
        std::lock_guard lock(whichLock());
        auto it = shellWhich().find(key);
        if (it != shellWhich().end()) return it->second;
    }
    std::optional<std::string> answer;
    try {
        // A login shell reads the person's profile and so sees search paths set there. The names
        // {"a", "b"} become "command -v a || command -v b", which stops at the first one found.
        // The lock is not held meanwhile, so two callers may both run the lookup.
        auto r = Shell::run("/usr/bin/env", {"bash", "-lc", "command -v " + Text::joined(names, " || command -v ")}, limited(20));
        if (r.ok()) {
            std::string out = trimmed(r.out);
            // Keeps the first line; without a line break `find` returns npos and the whole text is
            // taken.
            if (!out.empty()) answer = out.substr(0, out.find('\n'));
        }
    } catch (const std::exception&) {
        // A login shell that cannot run finds nothing; the answer stays absent.
    }
    std::lock_guard lock(whichLock());
    shellWhich()[key] = answer;
    return answer;
}

// Collects candidate paths, asks each distinct program for its version and keeps the highest. The
// lock is held throughout, so callers arriving at the same time wait for one search instead of
// starting their own.
std::optional<ClaudeInstall> claudeInstall() {
    std::lock_guard lock(claudeLock());
    if (claudeResolved) return claudeBest;
    // An executable named in this default wins without a search, and its version is reported as
    // the fixed text without running it.
    if (auto forced = Defaults::standard().string("debug.claudePath"); forced && Files::isExecutable(*forced)) {
        claudeBest = ClaudeInstall{*forced, "9.9.9"};
        claudeResolved = true;
        return claudeBest;
    }
    std::string home = Paths::home();
    std::vector<std::string> candidates;
    if (auto w = which({"claude"})) candidates.push_back(*w);
    for (const auto& p : {home + "/.local/bin/claude", home + "/.claude/local/claude", std::string("/opt/homebrew/bin/claude"),
                          std::string("/usr/local/bin/claude")})
        candidates.push_back(p);
    for (const auto& folder : {home + "/Library/Application Support/Claude/claude-code-vm", home + "/.local/share/claude/versions"}) {
        auto entries = Files::list(folder);
        if (!entries) continue;
        for (const auto& e : *entries) {
            std::string entry = folder + "/" + e;
            // An entry may be a folder holding `claude` or the program itself.
            candidates.push_back(Files::isExecutable(entry + "/claude") ? entry + "/claude" : entry);
        }
    }
    std::optional<ClaudeInstall> best;
    std::set<std::string> seen;
    for (const auto& c : candidates) {
        if (!Files::isExecutable(Tools::path(c))) continue;
        std::string resolved = Paths::canonical(Tools::path(c));
        // Several candidates can be links to one file; comparing canonical paths avoids running
        // the same program twice.
        if (!seen.insert(resolved).second) continue;
        auto version = versionOf(resolved);
        if (!version) continue;
        // Compares by number, so 2.10.0 beats 2.9.9. On a tie the earlier candidate stays, which
        // favours the one from `which`. The path stored is the one found, not the link's target.
        if (!best || Text::compareNumeric(*version, best->version) > 0) best = ClaudeInstall{c, *version};
    }
    claudeBest = best;
    claudeResolved = true;
    return best;
}

// The version override is independent of the path override: it changes what is reported here, not
// which program runs.
std::optional<std::string> claudeVersion() {
    if (auto v = Defaults::standard().string("debug.claudeVersion"); v && !v->empty()) return v;
    if (auto install = claudeInstall()) return install->version;
    return std::nullopt;
}

// Takes the two locks one after the other, not nested. The shell answers must go as well, or the
// next search could start from a remembered miss.
void refreshClaude() {
    {
        std::lock_guard lock(claudeLock());
        claudeResolved = false;
        claudeBest.reset();
    }
    std::lock_guard lock(whichLock());
    shellWhich().clear();
}

void resetCaches() {
    Xcodes::forgetSelection();
    refreshClaude();
}

// A program that ran and exited with an error still returns a result, so callers check `ok()` as
// well as presence.
std::optional<ShellResult> runClaude(const std::vector<std::string>& arguments, double timeout,
                                     const std::map<std::string, std::string>& env) {
    auto install = claudeInstall();
    if (!install) return std::nullopt;
    try {
        return Shell::run(install->path, arguments, limited(timeout, env));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Agent claudeCode() {
    auto install = claudeInstall();
    return {"Claude Code", install ? std::optional<std::string>(install->path) : std::nullopt};
}

Agent codex() { return {"Codex", which({"codex"})}; }

// Removes earlier entries first, with and without a scope, so that a new `cliPath` replaces an old
// one; those results are ignored because there may be none. The "--" ends claude's own options,
// leaving `cliPath` and "mcp" as the server's command.
std::optional<std::string> registerWithClaude(const std::string& cliPath) {
    auto install = claudeInstall();
    if (!install) return "Claude Code CLI not found";
    runClaude({"mcp", "remove", "-s", "user", "pevra"}, 60);
    runClaude({"mcp", "remove", "pevra"}, 60);
    auto r = runClaude({"mcp", "add", "-s", "user", "pevra", "--", cliPath, "mcp"}, 60);
    if (!r) return "could not run claude";
    if (r->ok()) return std::nullopt;
    return r->err.empty() ? r->out : r->err;
}

// A zero exit alone is not enough: the reply must also show a "Scope" and lack the "No MCP server"
// message.
bool claudeHasPevra() {
    auto r = runClaude({"mcp", "get", "pevra"}, 60);
    if (!r || !r->ok()) return false;
    std::string text = r->out + r->err;
    return !Text::contains(text, "No MCP server") && Text::contains(text, "Scope");
}

// Absent means either that claude could not be run or that no line starts with "pevra:". When
// found, the whole line becomes the detail, and "Failed" in the status outweighs "Connected".
std::optional<Health> claudePevraHealth() {
    auto r = runClaude({"mcp", "list"}, 60);
    if (!r) return std::nullopt;
    for (const auto& line : Text::split(r->out + r->err, '\n')) {
        if (!Text::startsWith(line, "pevra:")) continue;
        // The status words sit at the end of the line; the server's command or address before
        // them may itself contain "Connected" or "Failed".
        std::string_view status = line;
        if (auto dash = status.rfind(" - "); dash != std::string_view::npos) status = status.substr(dash + 3);
        return Health{Text::contains(status, "Connected") && !Text::contains(status, "Failed"), trimmed(line)};
    }
    return std::nullopt;
}

std::optional<std::string> registerWithCodex(const std::string& cliPath) {
    std::string path = codexConfigPath();
    std::string text = Files::read(path).value_or("");
    // An existing table is left untouched, since TOML does not allow the same table to be defined
    // twice.
    if (Text::contains(text, "[mcp_servers.pevra]")) return std::nullopt;
    // The leading line break puts the header on a line of its own even when the file does not end
    // with one.
    text += "\n[mcp_servers.pevra]\ncommand = " + tomlString(cliPath) + "\nargs = [\"mcp\"]\n";
    try {
        Files::createDirectories(Files::deletingLastComponent(path));
        Files::writeAtomically(path, text);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// Looks for the same header text that `registerWithCodex` writes, so the two must change together;
// a file that cannot be read counts as not registered.
bool codexHasPevra() { return Text::contains(Files::read(codexConfigPath()).value_or(""), "[mcp_servers.pevra]"); }

// A check that has already copied the previous listing finishes with it; the replacement applies
// from the next copy on.
void setSimulatorListing(SimulatorListing l) {
    std::lock_guard lock(listingLock());
    listing() = l ? std::move(l) : SimulatorListing(simctlListing);
}

}  // namespace pevra::DevEnvironment
