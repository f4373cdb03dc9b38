/*
 * Runs Claude Code's own sign-in, update and status commands and reduces what they print to small
 * states. An attempt is made with `create` and begun with `start`; its output then arrives in
 * chunks that are cleaned, gathered in a bounded buffer and read again as a whole, and `handleEnd`
 * settles the final state once the program has ended. Those calls share the buffer and the state,
 * which they touch under `mutex_`. Beside them stand the parsers for status JSON and error texts,
 * and a scripted Terminal window as the fallback.
 */
#include "agents/AgentAuth.h"

#include "agents/DevEnvironment.h"
#include "support/Json.h"
#include "platform/Shell.h"
#include "support/Regex.h"
#include "support/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pevra {

namespace TerminalText {

namespace {

constexpr size_t kLimit = 20000;
constexpr size_t kKeep = 8000;
}  // namespace

void appendBounded(std::string& buffer, const std::string& text) {
    buffer += text;
    // A grapheme is at least one byte, so a buffer of at most 20,000 bytes needs no count.
    if (buffer.size() <= kLimit) return;
    auto chars = Text::graphemes(buffer);
    if (chars.size() <= kLimit) return;
    // The graphemes are views into `buffer`, so pointer distance gives a byte offset. With 20,001
    // of them the one at index 12,001 becomes the new start, and no character is split.
    size_t from = static_cast<size_t>(chars[chars.size() - kKeep].data() - buffer.data());
    buffer.erase(0, from);
}

void appendCleaned(std::string& buffer, std::string_view chunk) {
    appendBounded(buffer, AgentAuth::Login::plain(Text::repairUTF8(chunk)));
}

// Counts graphemes, not bytes: the cut falls where the one at index `n` begins, so an accented
// letter or emoji stays whole.
std::string prefix(const std::string& text, size_t n) {
    if (text.size() <= n) return text;
    auto chars = Text::graphemes(text);
    if (chars.size() <= n) return text;
    return text.substr(0, static_cast<size_t>(chars[n].data() - text.data()));
}

std::vector<std::string> trimmedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (const auto& line : Text::split(text, '\n')) lines.emplace_back(Text::trim(line, " \t"));
    return lines;
}

}  // namespace TerminalText

namespace AgentAuth {

namespace {


std::string lower(const std::string& s) { return Text::lowercased(s); }

// Removes every match of ESC ']' [^BEL ESC]* (BEL | ESC '\').
std::string withoutOSC(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == ']') {
            size_t j = i + 2;
            while (j < s.size() && s[j] != '\x07' && s[j] != '\x1b') ++j;
            // A sequence with no terminator falls through to the copy below and stays in the text,
            // where `withoutOpenOSC` later finds it.
            if (j < s.size() && s[j] == '\x07') {
                i = j + 1;
                continue;
            }
            if (j + 1 < s.size() && s[j] == '\x1b' && s[j + 1] == '\\') {
                i = j + 2;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Removes every match of ESC '[' [0-9;?]* [ -/]* [@-~].
std::string withoutCSI(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            // Parameters, then intermediates, then one final byte: in ESC[1;31m, `j` passes over
            // 1;31 and stops at m, and all seven bytes go. Without a final byte the text is left
            // in.
            size_t j = i + 2;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) ++j;
            while (j < s.size() && s[j] >= ' ' && s[j] <= '/') ++j;
            if (j < s.size() && s[j] >= '@' && s[j] <= '~') {
                i = j + 1;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Removes every ESC ']' and the rest of its line (a title command cut off).
std::string withoutOpenOSC(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == ']') {
            size_t nl = s.find('\n', i);
            i = nl == std::string::npos ? s.size() : nl;
            continue;
        }
        out += s[i++];
    }
    return out;
}

// A word made safe for a shell: as it is when it holds only plain characters, else single-quoted.
std::string shellWord(const std::string& word) {
    bool plain = !word.empty();
    for (unsigned char c : word)
        if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == '@' || c == ':')) plain = false;
    if (plain) return word;
    // A quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    return "'" + Text::replacingAll(word, "'", "'\\''") + "'";
}

std::string appleScriptString(const std::string& text) {
    // Backslashes are doubled first; done second, that step would also double those put before the
    // quotes.
    return "\"" + Text::replacingAll(Text::replacingAll(text, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

void runTerminal(const std::string& subcommand) {
    auto install = DevEnvironment::claudeInstall();
    std::string script = terminalScript(install ? install->path : "claude", subcommand);
    try {
        Shell::run("/usr/bin/osascript", {"-e", script});
    } catch (const std::exception&) {
        // Opening Terminal is a courtesy: the person can still run the command shown.
    }
}

}  // namespace

std::optional<Status> status() {
    auto r = DevEnvironment::runClaude({"auth", "status"}, 30);
    if (!r) return std::nullopt;
    auto json = Json::parse(r->out);
    if (!json || !json->is_object()) return std::nullopt;
    Status s;
    if (auto it = json->find("loggedIn"); it != json->end() && it->is_boolean()) s.loggedIn = it->get<bool>();
    s.method = Json::string(*json, "authMethod");
    if (auto it = json->find("email"); it != json->end() && it->is_string())
        s.account = it->get<std::string>();
    else if (auto acc = json->find("account"); acc != json->end() && acc->is_object())
        if (auto e = acc->find("email"); e != acc->end() && e->is_string()) s.account = e->get<std::string>();
    return s;
}

std::optional<VersionNeed> versionError(const std::string& text) {
    // ICU's \d, as the platform's expressions have it: any decimal digit.
    static const Regex::Pattern pattern(R"(Claude Code (\d+\.\d+\.\d+) does not support this model; version (\d+\.\d+\.\d+) or newer)");
    auto m = pattern.first(text);
    if (!m) return std::nullopt;
    std::vector<std::string> kept;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty()) {
            UChar32 c;
            int32_t i = 0;
            U8_NEXT(piece.data(), i, static_cast<int32_t>(piece.size()), c);
            // U8_NEXT gives a negative value for ill-formed bytes, so such a piece is dropped. The
            // numeric test accepts digits of other scripts, as the pattern does.
            if (c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE)
                kept.push_back(piece);
        }
        piece.clear();
    };
    // The match is cut at spaces and semicolons. From "Claude Code 1.0.3 does not support this
    // model; version 1.0.24 or newer" the pieces kept are 1.0.3 and 1.0.24, in the order have,
    // need.
    for (char ch : m->group(0)) {
        if (ch == ' ' || ch == ';')
            flush();
        else
            piece += ch;
    }
    flush();
    if (kept.size() < 2) return std::nullopt;
    return VersionNeed{kept[0], kept[1]};
}

bool isAuthError(const std::string& text) {
    static const char* phrases[] = {"failed to authenticate", "oauth token has expired", "oauth token expired",
                                    "oauth token has been revoked", "invalid oauth token", "claude auth login",
                                    "not logged in", "invalid api key", "invalid x-api-key",
                                    "authentication_error", "run /login", "please log in"};
    std::string l = lower(text);
    for (const char* p : phrases)
        if (Text::contains(l, p)) return true;
    return false;
}

std::string terminalScript(const std::string& program, const std::string& subcommand) {
    // Quoting goes from the inside out: the program for the shell, then the whole command for
    // AppleScript. `subcommand` is not shell-quoted, so "auth login" arrives as two words.
    return "tell application \"Terminal\"\nactivate\ndo script " + appleScriptString(shellWord(program) + " " + subcommand) + "\nend tell";
}

void openUpdateInTerminal() { runTerminal("update"); }
void openLoginInTerminal() { runTerminal("auth login"); }

std::string Login::plain(const std::string& text) {
    // Finished title sequences must go before open ones: `withoutOpenOSC` drops the rest of a
    // line, and would take the text after a finished title with it.
    std::string s = withoutOpenOSC(withoutCSI(withoutOSC(text)));
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // A progress line redrawn with a carriage return becomes a line of its own, so the newest
        // comes last. CR LF gives an extra blank line, which the readers skip.
        if (c == '\r') c = '\n';
        if (c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 32) out += c;
    }
    return out;
}

// --- update ---

Update::Update() : TerminalRunner(UpdateState::running("Checking for the update…")) {}

std::shared_ptr<Update> Update::create() { return std::shared_ptr<Update>(new Update()); }

bool Update::reportsSuccess(const std::string& output) {
    // "already" alone also appears in failures ("another update is already running").
    return Text::contains(lower(output), "up to date");
}

void Update::start() {
    startClaude({"update"}, State::failed);
}

void Update::handleOutput(const std::string& text) {
    std::lock_guard lock(mutex_);
    TerminalText::appendCleaned(buffer_, text);
    std::string last;
    // The buffer is read whole each time, because a chunk may end in the middle of a line; the
    // last line with text is the progress shown.
    for (const auto& line : TerminalText::trimmedLines(buffer_))
        if (!line.empty()) last = line;
    if (!last.empty()) assignLocked(State::running(TerminalText::prefix(last, 120)));
}

void Update::handleEnd(int status) {
    {
        std::lock_guard lock(mutex_);
        if (process_) process_->detachOutput();
    }
    // Done without the lock, so the state stays readable meanwhile. The refresh must come before
    // the version is asked for.
    DevEnvironment::refreshClaude();
    std::string version = DevEnvironment::claudeVersion().value_or("?");
    std::lock_guard lock(mutex_);
    if (status == 0 || reportsSuccess(buffer_)) {
        assignLocked(State::succeeded(version));
        return;
    }
    std::string last;
    for (const auto& line : TerminalText::trimmedLines(buffer_))
        if (!line.empty()) last = line;
    assignLocked(State::failed(last.empty() ? "The update stopped before it finished" : TerminalText::prefix(last, 200)));
}

// --- sign-in ---

Login::Login() : TerminalRunner(LoginState::starting()) {}

std::shared_ptr<Login> Login::create() { return std::shared_ptr<Login>(new Login()); }

void Login::start() {
    startClaude({"auth", "login"}, State::failed);
}

void Login::consume(const std::string& chunk) {
    std::lock_guard lock(mutex_);
    TerminalText::appendCleaned(buffer_, chunk);
    std::optional<std::string> url;
    if (auto at = buffer_.find("visit: "); at != std::string::npos) {
        // Seven is the length of "visit: ". The address runs to the next whitespace; one cut off
        // by the end of a chunk is read in full once the rest arrives.
        size_t from = at + 7, to = from;
        while (to < buffer_.size() && !std::isspace(static_cast<unsigned char>(buffer_[to]))) ++to;
        url = buffer_.substr(from, to - from);
    }
    std::string l = lower(buffer_);
    // Texts pile up in the buffer, so the furthest stage is tested first: output that has shown
    // both the browser line and the code prompt gives `needsCode`.
    if (Text::contains(l, "login successful"))
        assignLocked(State::succeeded());
    else if (Text::contains(l, "paste code here"))
        assignLocked(State::needsCode(url));
    else if (Text::contains(buffer_, "Opening browser") || url)
        assignLocked(State::waitingForBrowser(url));
    // Success is final here: an earlier error line still in the buffer can't turn it into a
    // failure.
    if (state_.kind == State::Kind::succeeded) return;
    for (const auto& line : TerminalText::trimmedLines(buffer_)) {
        if (Text::startsWith(line, "Error") || Text::startsWith(line, "\u2717") || Text::contains(lower(line), "login failed")) {
            assignLocked(State::failed(line));
            break;
        }
    }
}

void Login::submit(const std::string& code) {
    std::shared_ptr<PseudoTerminal> input;
    {
        std::lock_guard lock(mutex_);
        // The pointer is copied under the lock and used outside it, so a slow write doesn't hold
        // up `consume`.
        input = input_;
    }
    if (!input) return;
    input->write(std::string(Text::trim(code, " \t\r\n")) + "\n");
}

void Login::handleEnd(int status) {
    {
        std::lock_guard lock(mutex_);
        if (process_) process_->detachOutput();
        if (state_.kind == State::Kind::succeeded) return;
    }
    bool signedIn = false;
    if (status == 0) {
        // A zero exit alone is not taken as proof: the program is asked for its status, without
        // the lock.
        auto s = AgentAuth::status();
        signedIn = s && s->loggedIn;
    }
    std::lock_guard lock(mutex_);
    // A confirmed sign-in wins even over a failure read from the output; otherwise that failure's
    // more exact text is kept.
    if (signedIn)
        assignLocked(State::succeeded());
    else if (state_.kind != State::Kind::failed)
        assignLocked(State::failed("The sign-in stopped before it finished"));
}

}  // namespace AgentAuth
}  // namespace pevra
