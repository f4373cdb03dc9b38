/*
 * Reduces a markdown message to one readable line. The first non-empty line is cut out, then
 * parsed in two passes: the first copies characters to an output string, resolving escapes, code,
 * links and autolinks and noting each run of emphasis marks; the second pairs those runs and drops
 * the paired marks. Link labels go through the same parser by recursion. Since only one line is
 * parsed, emphasis that closes on a later line keeps its opening marks.
 */
#include "taskscreen/wording/PlainText.h"

#include <cstring>
#include <vector>

namespace pevra {

namespace {

// The first non-empty line, splitting at every line break Unicode knows.
std::string firstLine(const std::string& text) {
    // Starts with one empty line so `back()` is valid from the first character on. Breaks are
    // matched as UTF-8 bytes: C2 85 is the next-line character, E2 80 A8 and E2 80 A9 the line and
    // paragraph separators. "\r\n" counts as one break.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        size_t brk = 0;
        if (c == '\n' || c == '\v' || c == '\f') brk = 1;
        else if (c == '\r') brk = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        else if (text.compare(i, 2, "\xC2\x85") == 0) brk = 2;
        else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) brk = 3;
        if (brk) {
            lines.emplace_back();
            i += brk;
        } else {
            lines.back() += text[i++];
        }
    }
    for (auto& l : lines)
        if (!l.empty()) return l;
    // Reached only when the text is empty or holds nothing but breaks. A line of spaces is not
    // empty and would have been returned above.
    return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// `strchr` also finds the terminating zero, hence the test on `c`. Only ASCII punctuation counts;
// the bytes of other characters are treated like letters.
bool isPunct(char c) { return std::strchr("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", c) != nullptr && c != 0; }

struct Run {
    // An index into the input when `runAt` returns it; `inlineText` replaces it with the index
    // into its output.
    size_t at;
    size_t length;
    char mark;
    bool opens;
    bool closes;
};

// Emphasis runs of *, _ and ~ with CommonMark's flanking rules, simplified.
Run runAt(const std::string& s, size_t i) {
    const char mark = s[i];
    size_t end = i;
    while (end < s.size() && s[end] == mark) ++end;
    // The ends of the text count as blanks, so "**" at the very start can open and at the very end
    // can close. In "a * b" the star has blanks on both sides and can do neither.
    const char before = i == 0 ? ' ' : s[i - 1];
    const char after = end >= s.size() ? ' ' : s[end];
    bool left = !isBlank(after) && (!isPunct(after) || isBlank(before) || isPunct(before));
    bool right = !isBlank(before) && (!isPunct(before) || isBlank(after) || isPunct(after));
    if (mark == '_') {
        left = left && (!right || isPunct(before));
        right = right && (!left || isPunct(after));
    }
    return {i, end - i, mark, left, right};
}

std::string inlineText(const std::string& s);

// "[text](url)" or "![alt](url)" starting at `i` (at the "["); the end past ")" and the text.
bool linkAt(const std::string& s, size_t i, size_t& end, std::string& label) {
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t k = i; k < s.size(); ++k) {
        // An escaped bracket does not change the depth, so "[a \] b](u)" ends at the second "]".
        if (s[k] == '\\') { ++k; continue; }
        if (s[k] == '[') ++depth;
        // Nested brackets are counted: in "[a [b] c](u)" the depth returns to zero only at the
        // last "]".
        if (s[k] == ']' && --depth == 0) { close = k; break; }
    }
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != '(') return false;
    auto paren = s.find(')', close + 2);
    if (paren == std::string::npos) return false;
    // The label is shorter than `s`, so the recursion ends. `label` and `end` are written only on
    // success.
    label = inlineText(s.substr(i + 1, close - i - 1));
    end = paren + 1;
    return true;
}

std::string inlineText(const std::string& s) {
    // First pass: code spans, escapes, links and autolinks; emphasis runs are marked for pairing.
    std::string out;
    std::vector<Run> runs;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size() && isPunct(s[i + 1])) {
            // The character is copied without a run, so "\*" yields a star that can never pair.
            out += s[i + 1];
            i += 2;
            continue;
        }
        if (c == '`') {
            size_t n = 0;
            while (i + n < s.size() && s[i + n] == '`') ++n;
            auto close = s.find(std::string(n, '`'), i + n);
            if (close != std::string::npos) {
                // Code is copied as it stands: stars inside it are not noted as runs and survive
                // the second pass.
                out += s.substr(i + n, close - i - n);
                i = close + n;
                continue;
            }
            out += s.substr(i, n);
            i += n;
            continue;
        }
        if (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')) {
            size_t end = 0;
            std::string label;
            if (linkAt(s, c == '!' ? i + 1 : i, end, label)) {
                out += label;
                i = end;
                continue;
            }
        }
        if (c == '<') {
            auto close = s.find('>', i);
            auto inner = close == std::string::npos ? std::string() : s.substr(i + 1, close - i - 1);
            if (!inner.empty() && inner.find(' ') == std::string::npos &&
                (inner.find("://") != std::string::npos || inner.find('@') != std::string::npos)) {
                out += inner;
                i = close + 1;
                continue;
            }
        }
        if (c == '*' || c == '_' || c == '~') {
            Run r = runAt(s, i);
            // Escapes and links make the output shorter than the input, and the second pass works
            // on output positions.
            r.at = out.size();
            out += s.substr(i, r.length);
            runs.push_back(r);
            i += r.length;
            continue;
        }
        out += c;
        ++i;
    }
    // Second pass: pair each closing run with the nearest opener of the same mark and drop both.
    std::vector<bool> drop(out.size(), false);
    std::vector<size_t> open;
    for (size_t k = 0; k < runs.size(); ++k) {
        const Run& r = runs[k];
        // Only a double tilde is a mark: "~5" keeps its tilde, "~~old~~" gives "old".
        if (r.mark == '~' && r.length != 2) continue;
        bool paired = false;
        if (r.closes) {
            for (size_t j = open.size(); j-- > 0;) {
                const Run& o = runs[open[j]];
                if (o.mark != r.mark) continue;
                const size_t n = std::min(o.length, r.length);
                // Marks go from the inner sides, the opener's end and the closer's start: "**a*"
                // drops one from each and leaves "*a".
                for (size_t m = 0; m < n; ++m) drop[o.at + o.length - 1 - m] = drop[r.at + m] = true;
                // Forgets the opener and every run opened after it, so pairs cannot cross.
                open.resize(j);
                paired = true;
                break;
            }
        }
        if (!paired && r.opens) open.push_back(k);
    }
    std::string plain;
    for (size_t k = 0; k < out.size(); ++k)
        if (!drop[k]) plain += out[k];
    return plain;
}

}  // namespace

std::string plainText(const std::string& text) { return inlineText(firstLine(text)); }

}  // namespace pevra
