/*
 * Turns inline Markdown into HTML in two stages. A left-to-right pass collects nodes, which are
 * either finished HTML or runs of * and _ whose meaning is still open; processEmphasis then pairs
 * the runs and records their tags, and joining the nodes gives the result. A link's label goes
 * through a second Parser, whose finished HTML enters the outer list as text. html() reports
 * failure by returning nothing, and render() then falls back to the escaped source.
 */
#include "chat/InlineMarkdown.h"

#include "support/Linkify.h"
#include "support/Text.h"

#include <cctype>
#include <vector>

namespace pevra::InlineMarkdown {

namespace {

constexpr int maxDepth = 16;

// Bytes of a multi-byte UTF-8 character are never punctuation here, so delimiterRun treats them
// like letters.
bool isPunct(unsigned char c) { return c < 128 && std::ispunct(c); }
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Inside a paragraph a line break is kept as a break; `breaks` false leaves it as it is.
void escapeInto(std::string& out, std::string_view text, bool breaks = true) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += breaks ? "<br/>" : "\n"; break;
        default: out += c;
        }
    }
}

// A text node is final when added. A delimiter run stays open until processEmphasis: `count`
// shrinks with each pairing and what is left prints literally, while `original` keeps the full
// length for the rule of three.
struct Node {
    enum Kind { text, delim } kind = text;
    std::string html;   // text: ready HTML
    char ch = 0;        // delim
    int count = 0;      // delimiters left
    int original = 0;
    bool canOpen = false, canClose = false, active = true;
    std::string openTags, closeTags;  // emphasis tags won by this run
};

class Parser {
public:
    explicit Parser(int depth) : depth_(depth) {}
    bool failed = false;

    // Each branch consumes at least one byte, so the loop ends on any input. After a failure the
    // returned string is empty and `failed` tells the caller to discard it.
    std::string parse(std::string_view s, bool inLink) {
        if (depth_ > maxDepth) {
            failed = true;
            return {};
        }
        nodes_.clear();
        size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            // The escaped character goes straight to text, so \* cannot become a delimiter. A
            // backslash before a letter falls through to the last branch and prints as itself.
            if (c == '\\' && i + 1 < s.size() && isPunct(static_cast<unsigned char>(s[i + 1]))) {
                addText(s.substr(i + 1, 1));
                i += 2;
            } else if (c == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
                addText("\n");
                i += 2;
            } else if (c == '`') {
                i = codeSpan(s, i);
            } else if (c == '*' || c == '_') {
                i = delimiterRun(s, i);
            } else if (c == '!' && i + 1 < s.size() && s[i + 1] == '[') {
                size_t end;
                std::string label, dest;
                if (linkAt(s, i + 1, end, label, dest)) {
                    // The label is added as plain text, so Markdown inside it shows literally.
                    addText(label);  // an image shows its description; nothing is fetched
                    i = end;
                } else {
                    addText("!");
                    ++i;
                }
            } else if (c == '[' && !inLink) {
                size_t end;
                std::string label, dest;
                if (linkAt(s, i, end, label, dest)) {
                    // A separate parser is needed because nodes_ is still being filled here. Since
                    // the label comes back as finished HTML, emphasis cannot start inside a link
                    // and end outside it.
                    Parser inner(depth_ + 1);
                    std::string body = inner.parse(label, true);
                    if (inner.failed) failed = true;
                    addLink(dest, body);
                    i = end;
                } else {
                    addText("[");
                    ++i;
                }
            } else if (c == '<') {
                const size_t close = s.find('>', i + 1);
                // With no closing > this stays empty, and the < prints as text.
                std::string_view inside = close == std::string_view::npos ? std::string_view() : s.substr(i + 1, close - i - 1);
                if (!inside.empty() && inside.find_first_of(" \n<") == std::string_view::npos && allowedLink(inside)) {
                    // Inside a link's text an autolink is its address alone: no anchor in an anchor.
                    if (inLink) addText(inside);
                    else addLink(std::string(inside), escape(inside));
                    i = close + 1;
                } else {
                    addText("<");
                    ++i;
                }
            } else {
                // Starts one past i because s[i] may itself be special, such as a lone backslash
                // or a [ inside a link's text. Starting at i would add nothing and loop forever.
                size_t j = i + 1;
                while (j < s.size() && std::string_view("\\`*_![<").find(s[j]) == std::string_view::npos) ++j;
                addText(s.substr(i, j - i));
                i = j;
            }
        }
        // Must come before the join below, which prints the tags and the leftover counts that this
        // sets.
        processEmphasis();
        std::string out;
        for (const auto& n : nodes_) {
            if (n.kind == Node::text) {
                out += n.html;
            } else {
                // A closer's used delimiters are its first ones, an opener's its last ones.
                out += n.closeTags + std::string(size_t(n.count), n.ch) + n.openTags;
            }
        }
        return out;
    }

private:
    void addText(std::string_view t) {
        std::string h;
        escapeInto(h, t);
        // Text next to text is merged, so two text nodes never stand side by side.
        if (!nodes_.empty() && nodes_.back().kind == Node::text) {
            nodes_.back().html += h;
        } else {
            Node n;
            n.html = std::move(h);
            nodes_.push_back(std::move(n));
        }
    }
    // Adds the string as it is, so callers must have escaped any source text in it.
    void addHTML(std::string h) {
        Node n;
        n.html = std::move(h);
        if (!nodes_.empty() && nodes_.back().kind == Node::text) nodes_.back().html += n.html;
        else nodes_.push_back(std::move(n));
    }
    void addLink(const std::string& dest, const std::string& body) {
        // A refused address drops the anchor and keeps the link's text.
        if (!allowedLink(dest)) {
            addHTML(body);
            return;
        }
        std::string h = "<a href=\"";
        escapeInto(h, dest);
        h += "\">" + body + "</a>";
        addHTML(std::move(h));
    }

    // Only a run of exactly as many backticks closes the span. In ``a`b`` the opening run is 2,
    // the single backtick in the middle is skipped, and the content is a`b. With no match the
    // opening run becomes text and parsing goes on right after it.
    size_t codeSpan(std::string_view s, size_t i) {
        size_t n = 0;
        while (i + n < s.size() && s[i + n] == '`') ++n;
        size_t search = i + n;
        while (true) {
            const size_t at = s.find('`', search);
            if (at == std::string_view::npos) break;
            size_t m = 0;
            while (at + m < s.size() && s[at + m] == '`') ++m;
            if (m == n) {
                std::string content(s.substr(i + n, at - i - n));
                for (auto& ch : content)
                    if (ch == '\n') ch = ' ';
                // One space is removed from each end, which lets a span begin or end with a
                // backtick. Content made of spaces alone is kept.
                if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
                    content.find_first_not_of(' ') != std::string::npos)
                    content = content.substr(1, content.size() - 2);
                std::string h = "<code>";
                escapeInto(h, content);
                addHTML(h + "</code>");
                return at + m;
            }
            search = at + m;
        }
        addText(s.substr(i, n));
        return i + n;
    }

    size_t delimiterRun(std::string_view s, size_t i) {
        const char c = s[i];
        size_t n = 0;
        while (i + n < s.size() && s[i + n] == c) ++n;
        // Both ends of the text count as spaces, so a run at the very start can open and one at
        // the very end can close.
        const unsigned char before = i == 0 ? ' ' : static_cast<unsigned char>(s[i - 1]);
        const unsigned char after = i + n >= s.size() ? ' ' : static_cast<unsigned char>(s[i + n]);
        const bool left = !isSpace(after) && (!isPunct(after) || isSpace(before) || isPunct(before));
        const bool right = !isSpace(before) && (!isPunct(before) || isSpace(after) || isPunct(after));
        Node d;
        d.kind = Node::delim;
        d.ch = c;
        d.count = d.original = int(n);
        if (c == '*') {
            d.canOpen = left;
            d.canClose = right;
        } else {
            // Underscores are stricter than asterisks. In snake_case the run has letters on both
            // sides, so left and right are both true and neither neighbour is punctuation: it can
            // neither open nor close. An asterisk there could do both.
            d.canOpen = left && (!right || isPunct(before));
            d.canClose = right && (!left || isPunct(after));
        }
        nodes_.push_back(std::move(d));
        return i + n;
    }

    /// `[label](dest "title")` starting at the bracket; nested brackets and code spans inside.
    static bool linkAt(std::string_view s, size_t i, size_t& end, std::string& label, std::string& dest) {
        // Finds the bracket that matches the first one: [a [b] c](d) gives the label "a [b] c". A
        // ] that is escaped or inside a code span is passed over. Callers may read the out
        // parameters only when the result is true.
        int depth = 0;
        size_t j = i;
        for (; j < s.size(); ++j) {
            if (s[j] == '\\') {
                ++j;
                continue;
            }
            if (s[j] == '`') {
                size_t n = 0;
                while (j + n < s.size() && s[j + n] == '`') ++n;
                const size_t close = s.find(std::string(n, '`'), j + n);
                if (close != std::string_view::npos) j = close + n - 1;
                continue;
            }
            if (s[j] == '[') ++depth;
            if (s[j] == ']' && --depth == 0) break;
        }
        if (j >= s.size() || j + 1 >= s.size() || s[j + 1] != '(') return false;
        label = std::string(s.substr(i + 1, j - i - 1));
        size_t k = j + 2;
        while (k < s.size() && isSpace(static_cast<unsigned char>(s[k]))) ++k;
        std::string d;
        // The form in angle brackets may contain spaces; the bare form ends at the first one.
        if (k < s.size() && s[k] == '<') {
            const size_t close = s.find('>', k);
            if (close == std::string_view::npos) return false;
            d = std::string(s.substr(k + 1, close - k - 1));
            k = close + 1;
        } else {
            int parens = 0;
            while (k < s.size() && !isSpace(static_cast<unsigned char>(s[k]))) {
                if (s[k] == '(') ++parens;
                // Balanced parentheses belong to the address. For (a(b)c) the inner ) brings the
                // count from 1 to 0 and is kept, and the next one finds 0 and ends the address as
                // "a(b)c".
                if (s[k] == ')' && parens-- == 0) break;
                d += s[k++];
            }
        }
        while (k < s.size() && isSpace(static_cast<unsigned char>(s[k]))) ++k;
        if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {  // a title: read and dropped
            const size_t close = s.find(s[k], k + 1);
            if (close == std::string_view::npos) return false;
            k = close + 1;
            while (k < s.size() && isSpace(static_cast<unsigned char>(s[k]))) ++k;
        }
        if (k >= s.size() || s[k] != ')') return false;
        dest = std::move(d);
        end = k + 1;
        return true;
    }

    // In *a**b* the middle run could open or close and 1 + 2 is 3, so it pairs with neither
    // asterisk. The outer two pair and the result is <i>a**b</i>.
    static bool pairs(const Node& op, const Node& closer) {
        // The rule of three: a run that can both open and close pairs only by sums not of three.
        return !((op.canClose || closer.canOpen) && (op.original + closer.original) % 3 == 0 &&
                 !(op.original % 3 == 0 && closer.original % 3 == 0));
    }

    /// Pairs delimiter runs into emphasis, nearest opener first. One stack of open runs per
    /// character keeps a long text linear: a match drops every run opened after its opener.
    void processEmphasis() {
        std::vector<size_t> open[2];  // '*', '_'
        for (size_t c = 0; c < nodes_.size(); ++c) {
            Node& closer = nodes_[c];
            if (closer.kind != Node::delim) continue;
            auto& stack = open[closer.ch == '_'];
            if (closer.canClose) {
                while (closer.count > 0) {
                    size_t at = stack.size();
                    // Looks at no more than 64 open runs, which bounds the work for a closer that
                    // matches none of them.
                    for (size_t k = stack.size(), look = 0; k > 0 && look < 64; --k, ++look) {
                        if (pairs(nodes_[stack[k - 1]], closer)) {
                            at = k - 1;
                            break;
                        }
                    }
                    if (at >= stack.size()) break;
                    const size_t o = stack[at];
                    Node& op = nodes_[o];
                    // Two from each side make bold, one makes italic. For ***a*** the first round
                    // uses 2 and the second 1, giving <i><b>a</b></i>: later pairs lie further
                    // out, so their opening tag goes in front and their closing tag behind.
                    const int use = op.count >= 2 && closer.count >= 2 ? 2 : 1;
                    op.count -= use;
                    closer.count -= use;
                    op.openTags = std::string(use == 2 ? "<b>" : "<i>") + op.openTags;
                    closer.closeTags += use == 2 ? "</b>" : "</i>";
                    // An opener with delimiters left stays available to this or a later closer.
                    stack.resize(op.count > 0 ? at + 1 : at);
                    // Keeps tags from crossing. In *a _b* c_ the underscore opened inside the
                    // italic part is dropped, so the last underscore finds no partner and both
                    // print literally.
                    auto& other = open[closer.ch != '_'];
                    while (!other.empty() && other.back() > o) other.pop_back();
                }
            }
            // What a closer has left may still open emphasis further on.
            if (closer.canOpen && closer.count > 0) stack.push_back(c);
        }
    }

    int depth_;
    std::vector<Node> nodes_;
};

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    escapeInto(out, text, false);
    return out;
}

bool allowedLink(std::string_view url) {
    std::string lower;
    for (char c : url.substr(0, 8)) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
}

std::optional<std::string> html(std::string_view text) {
    // Checked first because the parser works on bytes and copies them through unchanged.
    if (!Text::isValidUTF8(text)) return std::nullopt;
    Parser parser(0);
    std::string out = parser.parse(text, false);
    if (parser.failed) return std::nullopt;
    return out;
}

std::string render(std::string_view text) {
    if (auto h = html(Linkify::markdown(text))) return *h;
    std::string plain;
    // Line breaks become <br/> here too, so the fallback keeps the same lines as parsed text.
    escapeInto(plain, text);
    return plain;
}

}  // namespace pevra::InlineMarkdown
