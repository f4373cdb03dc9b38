/*
 * Keeps a fixed catalogue of remote MCP servers and drives their registration, sign-in and health
 * through the `claude` program. Two records exist side by side: the set of enabled ids in user
 * defaults, which decides what a session is given, and claude's own user-scope registration, which
 * `add` and `remove` change. The connector id ties them together. A sign-in runs as a `Login`,
 * whose terminal output is gathered in a buffer and searched for success and failure words to move
 * its state on, with the exit status settling whatever the output left open.
 */
#include "agents/Connectors.h"

#include "agents/AgentAuth.h"
#include "agents/DevEnvironment.h"
#include "platform/Defaults.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <cctype>

namespace pevra {

std::optional<std::string> Connector::setupNote() const {
    if (!needsClientCredentials) return std::nullopt;
    return "Needs an OAuth client from the Google Cloud console (Web application). Add http://localhost:" +
           std::to_string(Connectors::callbackPort) +
           "/callback as an authorized redirect URI, then paste the client ID and secret here.";
}

namespace Connectors {

namespace {


constexpr const char* kEnabledKey = "connectors.enabled";

std::string lower(const std::string& s) { return Text::lowercased(s); }

// Bytes from 0x80 up count as word characters, so a UTF-8 letter such as "é" does not split a
// word. The cast matters because `std::isalnum` is undefined for negative values.
bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) >= 0x80); }

// A half-open byte range [start, end) into the scanned text; it holds no characters, so that text
// must outlive its use.
struct Word {
    size_t start, end;
};

// Splits text into maximal runs of word characters. "sign-in ok" gives {0,4}, {5,7} and {8,10};
// text without word characters gives an empty list.
std::vector<Word> words(const std::string& text) {
    std::vector<Word> out;
    size_t i = 0;
    while (i < text.size()) {
        if (!wordChar(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && wordChar(text[j])) ++j;
        out.push_back({i, j});
        i = j;
    }
    return out;
}

}  // namespace

bool reportsSuccess(const std::string& lowered) {
    auto ws = words(lowered);
    for (size_t k = 0; k < ws.size(); ++k) {
        std::string_view w(lowered.data() + ws[k].start, ws[k].end - ws[k].start);
        if (w != "success" && w != "authenticated") continue;
        // A negated hit is skipped rather than ending the search, so "not authenticated" followed
        // later by "success" still returns true.
        if (k > 0 && std::string_view(lowered.data() + ws[k - 1].start, ws[k - 1].end - ws[k - 1].start) == "not") continue;
        return true;
    }
    return false;
}

bool reportsFailure(const std::string& lowered) {
    for (const auto& raw : Text::split(lowered, '\n')) {
        std::string line(Text::trim(raw, " \t"));
        for (const auto& w : words(line)) {
            std::string_view word(line.data() + w.start, w.end - w.start);
            if (word != "error" && word != "failed") continue;
            // In "sign-in failed: timeout" the word "failed" spans 8 to 14 and byte 14 is the
            // colon, so the line counts. Offsets refer to the trimmed line, which lets an indented
            // "error" still open it.
            if (w.start == 0 || (w.end < line.size() && line[w.end] == ':')) return true;
        }
    }
    return false;
}


bool containsWord(const std::string& text, const std::string& word) {
    for (const auto& w : words(text))
        if (std::string_view(text.data() + w.start, w.end - w.start) == word) return true;
    return false;
}

// Built once, on first use. The last field marks connectors for which `add` demands a client ID
// and secret. An id is stored in user defaults and in claude's registration, so changing one here
// cuts the connector off from both.
const std::vector<Connector>& catalog() {
    static const std::vector<Connector> list = {
        {"slack", "Slack", "https://mcp.slack.com/mcp", "Channels, threads and messages from your workspace.", "number", false},
        {"linear", "Linear", "https://mcp.linear.app/mcp", "Issues, projects and cycles.", "line.3.horizontal.decrease.circle", false},
        {"figma", "Figma", "https://mcp.figma.com/mcp",
         "Frames, components and variables from your files, so a screen can be built from its design.", "paintpalette", false},
        {"gmail", "Gmail", "https://gmailmcp.googleapis.com/mcp/v1", "Search and read mail, manage drafts and labels.", "envelope", true},
        {"github", "GitHub", "https://api.githubcopilot.com/mcp/",
         "Repositories, issues, pull requests and code search, private ones included once you authorize it.",
         "chevron.left.forwardslash.chevron.right", false},
    };
    return list;
}

// A missing or non-array value reads as nothing enabled, and entries that are not strings are
// passed over.
std::set<std::string> enabled() {
    std::set<std::string> ids;
    auto stored = Defaults::standard().value(kEnabledKey);
    if (stored && stored->is_array())
        for (const auto& v : *stored)
            if (v.is_string()) ids.insert(v.get<std::string>());
    return ids;
}

void setEnabled(const std::set<std::string>& ids) {
    JSONValue list = JSONValue::array();
    for (const auto& id : ids) list.push_back(id);  // a std::set is already in ascending order
    Defaults::standard().set(kEnabledKey, list);
}

JSONValue sessionServers() {
    JSONValue servers = JSONValue::object();
    auto on = enabled();
    // Walking the catalogue instead of the stored set drops stored ids that no longer have a
    // connector.
    for (const auto& c : catalog())
        if (on.count(c.id)) servers[c.id] = {{"type", "http"}, {"url", c.url}};
    return servers;
}

std::string rawValue(Health h) {
    switch (h) {
        case Health::notAdded: return "notAdded";
        case Health::connected: return "connected";
        case Health::needsSignIn: return "needsSignIn";
        case Health::failed: return "failed";
        case Health::unknown: return "unknown";
    }
    return "unknown";
}

// Searches through `rawValue`, so the two directions cannot disagree; a new enumerator must also
// join this list to be readable.
std::optional<Health> healthFromRaw(const std::string& raw) {
    for (Health h : {Health::notAdded, Health::connected, Health::needsSignIn, Health::failed, Health::unknown})
        if (rawValue(h) == raw) return h;
    return std::nullopt;
}

std::map<std::string, Health> parseList(const std::string& text) {
    std::map<std::string, Health> result;
    for (const auto& line : Text::split(text, '\n')) {
        if (line.empty()) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos || line[0] == ' ' || Text::startsWith(line, "Checking")) continue;
        std::string name(Text::trim(std::string_view(line).substr(0, colon), " \t\r\n\v\f"));
        std::string status = line.substr(colon);
        // The status words close the line ("name: <url or command> - ✓ Connected"); the address
        // before them may itself hold "auth" or "fail".
        if (auto dash = status.rfind(" - "); dash != std::string::npos) status = status.substr(dash + 3);
        status = lower(status);
        Health h = Health::unknown;
        // The order of the tests decides mixed wording: "not connected" must fall through to the
        // later cases, and a status holding both "auth" and "fail" asks for a sign-in.
        if (Text::contains(status, "connected") && !Text::contains(status, "not connected"))
            h = Health::connected;
        else if (Text::contains(status, "auth"))
            h = Health::needsSignIn;
        else if (Text::contains(status, "\u2717"))
            h = Health::failed;
        else if (Text::contains(status, "fail"))
            h = Health::failed;
        result[name] = h;
    }
    return result;
}

// An empty map can mean either that claude could not be run or that it listed nothing.
std::map<std::string, Health> health() {
    auto r = DevEnvironment::runClaude({"mcp", "list"}, 60);
    if (!r) return {};
    return parseList(r->out + "\n" + r->err);
}

std::optional<std::string> add(const Connector& connector, const std::optional<std::string>& clientID,
                               const std::optional<std::string>& clientSecret) {
    auto install = DevEnvironment::claudeInstall();
    if (!install) return std::string(AgentAuth::notInstalled);
    // Clears an earlier registration under the same id so that the add can replace it. The result
    // is ignored, since there may be nothing to remove.
    DevEnvironment::runClaude({"mcp", "remove", "-s", "user", connector.id}, 60);
    std::vector<std::string> args = {"mcp", "add", "-s", "user", "--transport", "http", connector.id, connector.url};
    std::map<std::string, std::string> env;
    if (connector.needsClientCredentials) {
        if (!clientID || clientID->empty() || !clientSecret || clientSecret->empty())
            return connector.title + " needs an OAuth client ID and secret";
        // The secret goes through the environment: a command line is visible to every process.
        args.insert(args.end(), {"--client-id", *clientID, "--client-secret", "--callback-port", std::to_string(callbackPort)});
        env["MCP_CLIENT_SECRET"] = *clientSecret;
    }
    auto r = DevEnvironment::runClaude(args, 300, env);
    if (!r) return std::string("could not run claude");
    if (r->ok()) return std::nullopt;
    return std::string(Text::trim(r->err.empty() ? r->out : r->err, " \t\r\n\v\f"));
}

// Logs out first, while the id is still registered, then unregisters it and takes it out of the
// enabled set. Without a claude program it returns early and the enabled set stays as it was.
void remove(const Connector& connector) {
    auto install = DevEnvironment::claudeInstall();
    if (!install) return;
    DevEnvironment::runClaude({"mcp", "logout", connector.id}, 60);
    DevEnvironment::runClaude({"mcp", "remove", "-s", "user", connector.id}, 60);
    auto ids = enabled();
    ids.erase(connector.id);
    setEnabled(ids);
}

void logout(const Connector& connector) { DevEnvironment::runClaude({"mcp", "logout", connector.id}, 60); }

Login::Login(Connector connector) : TerminalRunner(LoginState::starting()), connector_(std::move(connector)) {}

// The constructor is private, which rules out `std::make_shared`; hence the explicit `new`.
std::shared_ptr<Login> Login::create(Connector connector) { return std::shared_ptr<Login>(new Login(std::move(connector))); }

void Login::start() {
    startClaude({"mcp", "login", connector_.id}, State::failed);
}

// Judges the whole buffer anew on each call, so a word or address cut in two by one chunk is
// recognised once the rest arrives. Success is tested before failure, and both before the browser
// prompt.
void Login::handleOutput(const std::string& text) {
    std::lock_guard lock(mutex_);
    TerminalText::appendCleaned(buffer_, text);
    std::optional<std::string> url;
    if (auto at = buffer_.find("http"); at != std::string::npos) {
        size_t end = at;
        while (end < buffer_.size() && !std::isspace(static_cast<unsigned char>(buffer_[end]))) ++end;
        std::string candidate = buffer_.substr(at, end - at);
        if (Text::startsWith(candidate, "https://")) url = candidate;
    }
    std::string l = lower(buffer_);
    if (reportsSuccess(l)) {
        assignLocked(State::succeeded());
    } else if (reportsFailure(l)) {
        std::string last;
        // The last non-empty line becomes the message, cut by `prefix` with a limit of 200.
        for (const auto& line : TerminalText::trimmedLines(buffer_))
            if (!line.empty()) last = line;
        assignLocked(State::failed(last.empty() ? "The sign-in failed" : TerminalText::prefix(last, 200)));
    } else if (Text::contains(l, "browser") || url) {
        assignLocked(State::waitingForBrowser(url));
    }
}

// Success already read from the output stands whatever the exit status. After a non-zero exit, a
// failure message taken from the output is kept because it says more than the general one. Exit
// status 0 counts as success even if no success word appeared.
void Login::handleEnd(int status) {
    std::lock_guard lock(mutex_);
    if (process_) process_->detachOutput();
    if (state_.kind == State::Kind::succeeded) return;
    if (status != 0) {
        if (state_.kind != State::Kind::failed) assignLocked(State::failed("The sign-in stopped before it finished"));
        return;
    }
    assignLocked(State::succeeded());
}

}  // namespace Connectors
}  // namespace pevra
