#include "git/TaskNaming.h"

#include "agents/DevEnvironment.h"

#include "git/GitQueries.h"

#include "git/Worktrees.h"
#include "platform/Defaults.h"
#include "platform/Paths.h"
#include "platform/Tools.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/SerialQueue.h"
#include "platform/Shell.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>

namespace pevra::TaskNaming {

namespace {

// Each entry is a single word, and isPlaceholder() depends on that because it compares just one
// word. The first entry is also the base of the numbered names that follow once all are taken.
constexpr std::array<const char*, 52> placeholders = {
    "Otter",    "Heron",    "Lynx",      "Puffin",  "Badger",  "Falcon",   "Marten",  "Ibis",      "Gecko",
    "Walrus",   "Koala",    "Narwhal",   "Pelican", "Wombat",  "Osprey",   "Bison",   "Axolotl",   "Quokka",
    "Tapir",    "Manta",    "Lisbon",    "Kyoto",   "Oslo",    "Tbilisi",  "Valparaíso", "Hobart", "Porto",
    "Ghent",    "Quito",    "Bergen",    "Nara",    "Cusco",   "Tallinn",  "Hanoi",   "Asheville", "Galway",
    "Marrakesh", "Tromsø",  "Oregon",    "Vermont", "Montana", "Nebraska", "Maine",   "Idaho",     "Utah",
    "Delaware", "Wyoming",  "Alaska",    "Kansas",  "Ohio",    "Nevada",   "Arizona"};

using gitdetail::trimmed;

// The first `n` characters as a reader counts them.
std::string firstCharacters(const std::string& s, size_t n) {
    auto g = Text::graphemes(s);
    if (g.size() <= n) return s;
    // Each grapheme is a view into s, so the distance between the pointers is the byte offset
    // where character n begins. Cutting there never splits an accented letter or a combined emoji.
    size_t end = static_cast<size_t>(g[n].data() - s.data());
    return s.substr(0, end);
}

size_t characterCount(const std::string& s) { return Text::graphemes(s).size(); }

std::string upperFirst(const std::string& s) {
    auto g = Text::graphemes(s);
    if (g.empty()) return s;
    // Works on the whole first grapheme, since an accented letter takes several bytes and its
    // upper case may take a different number.
    std::string first(g[0]);
    return Text::uppercased(first) + s.substr(first.size());
}

// More than 60 characters: the first 58, trailing blanks off, and an ellipsis.
std::string capped(const std::string& s) {
    if (characterCount(s) <= 60) return s;
    // A text of 61 characters becomes at most 59 with the ellipsis, while one of exactly 60 is
    // left alone.
    std::string cut = firstCharacters(s, 58);
    while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t')) cut.pop_back();
    return cut + "\u2026";
}

// Changes A to Z alone and so keeps every byte offset. fallback() needs that, because it searches
// the lowered copy and cuts the original at the same place.
std::string asciiLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Up to the first line break of any kind.
std::string firstLine(const std::string& s) {
    size_t end = s.size();
    // A break that doesn't occur gives npos, the largest value, so the minimum ignores it and the
    // earliest real break wins.
    for (const char* brk : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        end = std::min(end, s.find(brk));
    return s.substr(0, end);
}

// The byte ranges of the line's quoted texts, quotes included: straight or curly double quotes,
// each opened quote closed by the next closing one. An unclosed quote quotes nothing.
std::vector<std::pair<size_t, size_t>> quotedSpans(const std::string& line) {
    static const std::string open = "\xE2\x80\x9C", close = "\xE2\x80\x9D";
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t at = 0; at < line.size();) {
        size_t straight = line.find('"', at), curly = line.find(open, at);
        if (straight == std::string::npos && curly == std::string::npos) break;
        // npos is larger than any position, so this comparison also holds when just one kind of
        // quote is present.
        const bool isCurly = curly < straight;
        const size_t start = isCurly ? curly : straight;
        const std::string& closing = isCurly ? close : std::string("\"");
        const size_t from = start + (isCurly ? open.size() : 1);
        const size_t end = line.find(closing, from);
        // Nothing after an unclosed quote is looked at. For say "a" now the result is the single
        // span 4 to 7, with the end exclusive.
        if (end == std::string::npos) break;
        spans.emplace_back(start, end + closing.size());
        at = end + closing.size();
    }
    return spans;
}

// Both bounds are strict, so a position on the opening quote itself is not inside.
bool insideQuotes(const std::vector<std::pair<size_t, size_t>>& spans, size_t at) {
    return std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return at > s.first && at < s.second; });
}

// Trims full stops, quotes and apostrophes from both ends, but keeps a quoted text that ends the
// title ("Change the title to "My list"") whole.
std::string trimmedTitle(const std::string& title) {
    std::string t(Text::trim(title, ".'"));
    // Each pass removes at least one character or stops, so the loop ends. A title quoted as a
    // whole loses both quotes. A quote that belongs to no pair is dropped from its end, so Fix
    // login" becomes Fix login. With two quoted texts, as in "A" and "B", nothing is removed.
    while (!t.empty()) {
        const bool quoteFirst = t.front() == '"', quoteLast = t.back() == '"';
        const auto spans = quotedSpans(t);
        const bool wholeQuoted = quoteFirst && quoteLast && spans.size() == 1 && spans[0] == std::pair<size_t, size_t>{0, t.size()};
        if (wholeQuoted) t = t.substr(1, t.size() - 2);
        else if (quoteFirst && (spans.empty() || spans.front().first != 0)) t = t.substr(1);
        else if (quoteLast && (spans.empty() || spans.back().second != t.size())) t.pop_back();
        else break;
        // Removing a quote can uncover another full stop or apostrophe, so the ends are trimmed
        // again before the next pass.
        t = std::string(Text::trim(t, ".'"));
    }
    return t;
}

// The words between the quotes of each quoted text of the message's first line.
std::vector<std::string> quotedWords(const std::string& message) {
    const std::string line = firstLine(trimmed(message));
    std::vector<std::string> out;
    for (const auto& [start, end] : quotedSpans(line)) {
        const bool curly = line.compare(start, 1, "\"") != 0;
        // A curly quote takes 3 bytes and a straight one takes 1. For "My list" in straight quotes
        // the span is 9 bytes and the inner text 9 - 2 = 7; in curly quotes it is 13 bytes and 13
        // - 6 = 7.
        const size_t mark = curly ? 3 : 1;
        std::string inner(Text::trim(line.substr(start + mark, end - start - 2 * mark)));
        if (!inner.empty()) out.push_back(inner);
    }
    return out;
}

}  // namespace

const std::set<std::string>& types() {
    static const std::set<std::string> t = {"feat", "fix", "refactor", "chore", "docs", "test", "perf", "style"};
    return t;
}

// The types listed here mirror types(). Change both together: a word offered here but absent there
// is discarded by parse() in favour of a guess.
std::string prompt() {
    return "Name this software task for a sidebar and a git branch. Reply with JSON only, no prose:\n"
           "{\"title\": \"2 to 6 words, sentence case, no trailing period\", \"type\": \"one of feat, fix, refactor, "
           "chore, docs, test, perf, style\", \"slug\": \"2 to 5 lowercase words joined by hyphens\"}\n"
           "The task: ";
}

std::optional<std::string> claudeProgram() {
    if (auto install = DevEnvironment::claudeInstall()) return install->path;
    return std::nullopt;
}

// The work is queued because ask() waits for another program. The completion is called from that
// queued block, so a caller bound to a particular thread has to switch back itself.
void name(const std::string& message, std::function<void(Name)> completion) {
    GlobalPool::async([message, completion = std::move(completion)] {
        auto n = ask(message);
        completion(n && keepsQuotes(n->title, message) ? *n : fallback(message));
    });
}

// Returns none for every kind of failure: no program, a timeout, a bad exit or an unusable reply.
// The caller then needs just one fallback. Setting debug.claudePath also skips the question.
std::optional<Name> ask(const std::string& message) {
    if (auto debug = Defaults::standard().string("debug.claudePath")) return std::nullopt;
    auto program = claudeProgram();
    if (!program) return std::nullopt;
    const char* tmp = std::getenv("TMPDIR");
    Shell::Options o;
    // Runs in the temporary folder, so the program doesn't start inside a project. An unset or
    // empty TMPDIR means /tmp.
    o.cwd = tmp && *tmp ? tmp : "/tmp";
    o.timeout = 25;
    try {
        // The message is cut to 1500 characters to bound the prompt. One turn and an empty tool
        // list keep this to a plain text answer.
        auto r = Shell::run(*program,
                            {"-p", prompt() + firstCharacters(message, 1500), "--model", "haiku", "--output-format",
                             "text", "--max-turns", "1", "--strict-mcp-config", "--disable-slash-commands",
                             "--no-session-persistence", "--tools", ""},
                            o);
        if (!r.ok()) return std::nullopt;
        return parse(r.out);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Name> parse(const std::string& reply) {
    // Models often wrap JSON in prose or a code fence, so everything from the first opening brace
    // to the last closing one is taken. A closing brace before the opening one makes the reply
    // unusable.
    auto open = reply.find('{');
    auto close = reply.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close <= open) return std::nullopt;
    auto parsed = Json::parse(std::string_view(reply).substr(open, close - open + 1));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const JSONValue& json = *parsed;
    if (!json.contains("title") || !json["title"].is_string()) return std::nullopt;
    std::string title = trimmed(json["title"].get<std::string>());
    if (title.empty()) return std::nullopt;
    // The ends are trimmed before the cap, so stray quotes and full stops don't count towards the
    // 60 characters.
    title = trimmedTitle(title);
    title = capped(title);
    std::string type;
    if (json.contains("type") && json["type"].is_string()) type = Text::lowercased(json["type"].get<std::string>());
    // Only the title is indispensable. An unknown or missing type is guessed from the title, and a
    // missing or empty slug is built from it.
    if (!types().count(type)) type = guessType(title);
    std::string source = title;
    if (json.contains("slug") && json["slug"].is_string() && !json["slug"].get<std::string>().empty())
        source = json["slug"].get<std::string>();
    return Name{upperFirst(title), type, Worktrees::slug(source)};
}

// Checks the finished title, after any capping, so a quoted text that was cut short fails too.
// Letter case is ignored, and a message whose first line quotes nothing passes.
bool keepsQuotes(const std::string& title, const std::string& message) {
    const std::string t = Text::lowercased(title);
    for (const auto& words : quotedWords(message))
        if (!Text::contains(t, Text::lowercased(words))) return false;
    return true;
}

std::string guessType(const std::string& text) {
    // The added blanks let a pattern with a leading or trailing blank match at the very start or
    // end. " fix" thus finds "Fix login" but not "prefix", while patterns without blanks also
    // match inside longer words.
    std::string t = " " + Text::lowercased(text) + " ";
    auto any = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* w) { return Text::contains(t, w); });
    };
    // The first group that matches decides, so "Fix slow test" is a fix and neither a test nor a
    // perf task.
    if (any({" fix", "bug", "crash", "broken", "doesn't", "wrong", "error"})) return "fix";
    if (any({" refactor", " clean up", " rename", " move "})) return "refactor";
    if (any({" test"})) return "test";
    if (any({" faster", " speed up", " perf", " slow"})) return "perf";
    return "feat";
}

// Builds a name without any model, so it must give a usable title for any message, even an empty
// one. The first line is shortened to its first clause.
Name fallback(const std::string& message) {
    std::string line = firstLine(trimmed(message));
    for (const char* joint : {". ", "; ", " and verify", " and check", " then ", ", then"}) {
        // A joint inside a quoted text is the quote's own: the person's words stay whole.
        const auto spans = quotedSpans(line);
        // Spans and lowered copy are made anew for every joint, because an earlier joint may have
        // shortened the line and the offsets must fit what is left.
        const std::string lower = asciiLower(line);
        auto at = lower.find(joint);
        while (at != std::string::npos && insideQuotes(spans, at)) at = lower.find(joint, at + 1);
        // A cut has to leave at least 13 UTF-16 units. "Fix the login page. Then add tests" is cut
        // at offset 18 to "Fix the login page", but "Fix it. Then add tests" stays whole because
        // its joints are at 6 and 7. Just the first unquoted occurrence of each joint is
        // considered.
        if (at != std::string::npos && Text::utf16Offset(line, at) >= 13) line = line.substr(0, at);
    }
    line = std::string(Text::trim(line, " .,;:"));
    line = capped(line);
    // Covers a blank message and one made up of punctuation alone.
    if (line.empty()) line = "New task";
    std::string title = upperFirst(line);
    std::vector<std::string> words;
    // Empty pieces are skipped before counting, so the slug gets up to five real words.
    for (auto& w : Text::split(Worktrees::slug(title), '-'))
        if (!w.empty() && words.size() < 5) words.push_back(w);
    return Name{title, guessType(title), Text::joined(words, "-")};
}

// Picks among the names not yet taken; the caller supplies the random source, so a fixed one gives
// repeatable picks.
std::string placeholder(const std::set<std::string>& taken, const std::function<unsigned()>& random) {
    std::vector<std::string> free;
    for (auto* p : placeholders)
        if (!taken.count(p)) free.push_back(p);
    if (!free.empty()) return free[random() % free.size()];
    // Reached once every name is taken: tries "Otter 2", "Otter 3" and so on. The taken set is
    // finite, so a free number turns up.
    for (int n = 2;; ++n) {
        std::string candidate = std::string(placeholders[0]) + " " + std::to_string(n);
        if (!taken.count(candidate)) return candidate;
    }
}

// Looks at the first word alone, so that the numbered "Otter 2" is recognised as well. The
// comparison is case-sensitive.
bool isPlaceholder(const std::string& title) {
    std::string word = title;
    for (auto& piece : Text::split(title, ' '))
        if (!piece.empty()) {
            word = piece;
            break;
        }
    return std::any_of(placeholders.begin(), placeholders.end(), [&](const char* p) { return word == p; });
}

// Infers how branches are named from up to 300 recently committed refs. The tests run from the
// most specific pattern to the least, and none means there is no clear habit.
std::optional<std::string> conventionPattern(const std::string& root) {
    std::string out;
    try {
        out = Worktrees::git({"for-each-ref", "--count=300", "--sort=-committerdate", "--format=%(refname:short)",
                              "refs/heads", "refs/remotes"},
                             root);
    } catch (...) {
        return std::nullopt;
    }
    static const std::set<std::string> bases = {"main", "develop", "dev", "HEAD", "origin", "master", "trunk",
                                                "staging", "release"};
    std::vector<std::string> names;
    for (auto& raw : Text::split(out, '\n')) {
        if (raw.empty()) continue;
        // Without the remote's prefix, a local branch and its copy on origin become the same name
        // and count once. Branches under pevra/ are left out so that they don't pass for the
        // project's own habit.
        std::string n = Text::startsWith(raw, "origin/") ? raw.substr(7) : raw;
        if (bases.count(n) || Text::startsWith(n, "pevra/")) continue;
        if (std::find(names.begin(), names.end(), n) != names.end()) continue;
        names.push_back(n);
    }
    // One entry for each branch with a slash, repeats kept, because they are counted below.
    // "Fix/login" adds "fix".
    std::vector<std::string> prefixes;
    for (auto& n : names) {
        if (!Text::contains(n, "/")) continue;
        for (auto& part : Text::split(n, '/'))
            if (!part.empty()) {
                prefixes.push_back(Text::lowercased(part));
                break;
            }
    }
    // Fewer than three branches are too little to judge by.
    if (names.size() <= 2 || prefixes.empty()) return std::nullopt;
    std::map<std::string, int> counts;
    for (auto& p : prefixes) ++counts[p];
    int conventional = 0, featureLike = 0;
    for (auto& p : prefixes) {
        // bugfix and hotfix count on both sides, while feature counts only as feature-like.
        if (types().count(p) || p == "bugfix" || p == "hotfix") ++conventional;
        if (p == "feature" || p == "bugfix" || p == "hotfix") ++featureLike;
    }
    double n = static_cast<double>(names.size());
    // The share is of all names, those without a slash included. Of 10 branches, 3 under fix/ and
    // 1 under feature/ reach the 30 percent, and 1 > 3 - 1 is false, so the answer is
    // {type}/{slug}. With 2 bugfix/, 1 fix/ and 3 feature/ it is 5 > 3 - 5, which gives
    // feature/{slug}.
    if (conventional > 0 && static_cast<double>(conventional) >= 0.3 * n)
        return featureLike > conventional - featureLike ? "feature/{slug}" : "{type}/{slug}";
    int count = static_cast<int>(names.size());
    int f = counts.count("feature") ? counts["feature"] : 0;
    // Up to six branches, two under feature/ are enough; above that it takes 30 percent, rounded
    // down, so 2 of 9 or 3 of 10.
    if ((count <= 6 && f >= 2) || (count > 6 && f >= (3 * count) / 10)) return "feature/{slug}";
    std::string best;
    int c = 0;
    // The map is sorted and the comparison strict, so a tie goes to the prefix that comes first in
    // the alphabet.
    for (auto& [p, k] : counts)
        if (k > c) {
            best = p;
            c = k;
        }
    static const std::set<std::string> refused = {"feature", "release", "dependabot", "renovate"};
    // Any other prefix needs a stronger majority: 2 of up to four branches, or 40 percent rounded
    // down, so 4 of 10 under team/ give team/{slug}. Prefixes of update bots and releases say
    // nothing about how people name their work, and if one of them leads there is no second
    // choice.
    if (((count <= 4 && c >= 2) || (count > 4 && c >= (4 * count) / 10)) && !refused.count(best)) return best + "/{slug}";
    return std::nullopt;
}

}  // namespace pevra::TaskNaming
