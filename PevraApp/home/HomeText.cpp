/*
 * Turns home screen state into the words and decisions shown there: summary, status line, a
 * title's plain first line, what the composer does with its text, and notes about the opened
 * folder. The functions keep no state and depend only on their arguments. The most involved path
 * is plainLine(), which splits text with lines(), disarms block marks with inlineOnly() and lets
 * QTextDocument read the remaining markdown.
 */
#include "home/HomeText.h"

#include <QTextDocument>
#include <algorithm>
#include <fmt/format.h>

namespace pevra {

namespace {

std::string trimmed(const std::string& s, std::string_view spaces = " \t\n\r\v\f") {
    const auto b = s.find_first_not_of(spaces);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(spaces) - b + 1);
}

// Line ends: the ASCII ones and NEL, LS, PS in UTF-8.
std::vector<std::string> lines(const std::string& text) {
    // Starts with one empty line, so out.back() is valid from the first character on and an empty
    // text gives one empty line.
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        std::size_t skip = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') skip = 1;
        else if (c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] == 0x85) skip = 2;
        else if (c == 0xE2 && i + 2 < text.size() && (unsigned char)text[i + 1] == 0x80 &&
                 ((unsigned char)text[i + 2] == 0xA8 || (unsigned char)text[i + 2] == 0xA9)) skip = 3;
        // A "\r\n" pair counts as two line ends and leaves an empty line between them, which
        // plainLine() passes over.
        if (skip) {
            out.emplace_back();
            // The loop's own ++i takes the last byte of the separator.
            i += skip - 1;
        } else {
            out.back() += char(c);
        }
    }
    return out;
}

// Only inline markdown counts: a line that would open a heading, list, quote, fence or rule keeps
// its mark, escaped so the reader leaves it as text.
std::string inlineOnly(const std::string& line) {
    const auto at = line.find_first_not_of(' ');
    if (at == std::string::npos) return line;
    auto escapedAt = [&](std::size_t i) { return line.substr(0, i) + "\\" + line.substr(i); };
    auto spaceOrEnd = [&](std::size_t i) { return i >= line.size() || line[i] == ' ' || line[i] == '\t'; };
    auto run = [&](char c) {
        auto i = at;
        while (i < line.size() && line[i] == c) ++i;
        return i - at;
    };
    const char c = line[at];
    if (c == '>') return escapedAt(at);
    // Seven or more marks, or a mark directly followed by text as in "#12", are no heading in
    // CommonMark and need no escape.
    if (c == '#' && run('#') <= 6 && spaceOrEnd(at + run('#'))) return escapedAt(at);
    if ((c == '-' || c == '+' || c == '*') && spaceOrEnd(at + 1)) return escapedAt(at);
    if ((c == '`' || c == '~') && run(c) >= 3) return escapedAt(at);
    // A rule is three or more of one mark with only blanks between: "---" is escaped here, while
    // "**bold**" holds other characters and stays markdown.
    if (c == '-' || c == '*' || c == '_') {
        const auto rest = line.substr(at);
        if (rest.find_first_not_of(std::string(1, c) + " \t") == std::string::npos &&
            std::count(rest.begin(), rest.end(), c) >= 3)
            return escapedAt(at);
    }
    // For an ordered list the backslash goes before the delimiter, as "1\. Fix", because markdown
    // doesn't treat a backslash before a digit as an escape.
    auto digits = at;
    while (digits < line.size() && std::isdigit((unsigned char)line[digits])) ++digits;
    if (digits > at && digits < line.size() && (line[digits] == '.' || line[digits] == ')') && spaceOrEnd(digits + 1))
        return escapedAt(digits);
    return line;
}

}  // namespace

// Waiting and working tasks come first: two to review and one working give "2 tasks need your
// review · 1 working." The running apps are mentioned only when neither exists. A base task is
// left out of the review count but still counts as working.
std::string homeSummary(const HomeCounts& c) {
    int needs = 0, working = 0;
    for (const auto& t : c.tasks) {
        if (!t.isBase && t.status == TaskRecord::Status::needsReview) ++needs;
        if (t.status == TaskRecord::Status::working) ++working;
    }
    std::vector<std::string> parts;
    if (needs >= 1)
        parts.push_back(fmt::format("{} task{} need{} your review", needs, needs == 1 ? "" : "s", needs == 1 ? "s" : ""));
    if (working >= 1) parts.push_back(fmt::format("{} working", working));
    if (!parts.empty()) return fmt::format("{}.", fmt::join(parts, " · "));
    if (c.running < 1)
        return c.inRepository ? "Nothing in progress." : "Not a git repository: tasks work on the folder directly.";
    return fmt::format("Nothing waiting on you; {} app{} running.", c.running, c.running == 1 ? "" : "s");
}

std::string homeStatusLine(const std::string& branch, int booted) {
    return fmt::format("{} · {} simulator{} booted", branch, booted, booted == 1 ? "" : "s");
}

std::string plainLine(const std::string& text) {
    // The whole text stays as the result's basis when every line is empty.
    std::string line = text;
    for (const auto& l : lines(text)) {
        if (!l.empty()) {
            line = l;
            break;
        }
    }
    // White space is kept: the reader would drop it at the ends (and take four spaces for code),
    // so only what lies between is read.
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return line;
    const auto last = line.find_last_not_of(" \t");
    QTextDocument doc;
    // Only the part between the outer blanks is parsed: "  **Fix** it " is read as "**Fix** it"
    // and returned as "  Fix it ".
    doc.setMarkdown(QString::fromStdString(inlineOnly(line.substr(first, last - first + 1))),
                    QTextDocument::MarkdownDialectCommonMark);
    const QString plain = doc.toPlainText();
    // Markup that leaves no visible text falls back to the raw line, so the result isn't blank.
    if (plain.isEmpty()) return line;
    return line.substr(0, first) + plain.toStdString() + line.substr(last + 1);
}

ComposerStart composerStart(const std::string& text, bool creatingTask, const std::string& device,
                            bool onCheckout, bool inRepository) {
    ComposerStart s;
    s.prompt = trimmed(text);
    // Blank input returns the struct's defaults with an empty prompt, before any action is chosen.
    if (s.prompt.empty()) return s;
    if (creatingTask) {
        // While a task is being created the prompt is handed back with `wait`; device and checkout
        // are left at their defaults.
        s.action = ComposerStart::Action::wait;
        return s;
    }
    s.action = ComposerStart::Action::create;
    // An empty device name means no choice, so the field is left as it was.
    if (!device.empty()) s.device = device;
    // A folder outside git has no worktrees to give.
    s.onCheckout = onCheckout || !inRepository;
    return s;
}

// Only a missing message gets the general wording; an empty one is returned as it is.
std::string composerFailure(const std::optional<std::string>& message) {
    return message ? *message : "Couldn't create the task.";
}

// The two notes are independent, so a folder can get both, with the missing project first, or
// none.
std::vector<FolderNote> folderNotes(const std::string& name, bool isProject, const std::optional<std::string>& cannotWrite) {
    std::vector<FolderNote> out;
    const std::string quoted = "\xE2\x80\x9C" + name + "\xE2\x80\x9D";
    if (!isProject)
        out.push_back({"notProject", "No .xcodeproj or .xcworkspace in " + quoted,
                       "There is nothing here for Pevra to build and run. Open the folder that holds the .xcodeproj or .xcworkspace.",
                       "open"});
    if (cannotWrite)
        out.push_back({"readOnly", "Pevra can't write in " + quoted,
                       *cannotWrite + " Edits can't be saved here, and tasks can't start: each one needs a git "
                                      "worktree inside the project. Pevra keeps its own files in its state folder, so "
                                      "the app still builds and runs.",
                       ""});
    return out;
}

}  // namespace pevra
