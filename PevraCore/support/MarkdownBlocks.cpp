#include "support/MarkdownBlocks.h"

#include "support/Text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pevra::MarkdownBlocks {

Block Block::heading(int64_t level, std::string text) {
    Block b;
    b.kind = Kind::heading;
    b.level = level;
    b.text = std::move(text);
    return b;
}
Block Block::paragraph(std::string text) {
    Block b;
    b.kind = Kind::paragraph;
    b.text = std::move(text);
    return b;
}
Block Block::bullets(std::vector<Item> items) {
    Block b;
    b.kind = Kind::bullets;
    b.items = std::move(items);
    return b;
}
Block Block::numbered(int64_t start, std::vector<Item> items) {
    Block b;
    b.kind = Kind::numbered;
    b.start = start;
    b.items = std::move(items);
    return b;
}
Block Block::code(std::string language, std::string text) {
    Block b;
    b.kind = Kind::code;
    b.language = std::move(language);
    b.text = std::move(text);
    return b;
}
Block Block::quote(std::string text) {
    Block b;
    b.kind = Kind::quote;
    b.text = std::move(text);
    return b;
}
Block Block::table(std::vector<std::string> header, std::vector<Alignment> alignments, std::vector<std::vector<std::string>> rows) {
    Block b;
    b.kind = Kind::table;
    b.header = std::move(header);
    b.alignments = std::move(alignments);
    b.rows = std::move(rows);
    return b;
}
Block Block::rule() {
    Block b;
    b.kind = Kind::rule;
    return b;
}

namespace {

// Decodes the code point at byte i; -1 past the end or on bad bytes.
UChar32 codePointAt(std::string_view s, size_t i, size_t* next = nullptr) {
    if (i >= s.size()) return -1;
    int32_t k = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), k, static_cast<int32_t>(s.size()), c);
    if (next) *next = static_cast<size_t>(k);
    return c;
}

// Whether the code point at byte i would join the character before it (a combining mark and
// the like), so that the character before is not the plain marker it looks like.
bool extendsPrevious(std::string_view s, size_t i) {
    if (i >= s.size() || static_cast<unsigned char>(s[i]) < 0x80) return false;
    UChar32 c = codePointAt(s, i);
    if (c < 0) return false;
    auto gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
}

// The character at byte i is exactly the ASCII character c.
bool charAt(std::string_view s, size_t i, char c) { return i < s.size() && s[i] == c && !extendsPrevious(s, i + 1); }

bool isSpaceSeparator(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

bool isNumericCodePoint(UChar32 c) {
    if (c < 0) return false;
    auto t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Byte by byte: prefixes are a few bytes long, shorter than a call to compare memory.
bool beginsWith(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (s[i] != prefix[i]) return false;
    return true;
}

std::string joinWith(const std::vector<std::string_view>& parts, std::string_view joiner) {
    std::string out;
    size_t total = 0;
    for (auto p : parts) total += p.size() + joiner.size();
    out.reserve(total);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(joiner);
        out.append(parts[i]);
    }
    return out;
}

}  // namespace

std::string_view trimWhitespace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        unsigned char c = static_cast<unsigned char>(s[b]);
        if (c == ' ' || c == '\t') {
            ++b;
            continue;
        }
        if (c < 0x80) break;
        size_t next;
        if (!isSpaceSeparator(codePointAt(s, b, &next))) break;
        b = next;
    }
    while (e > b) {
        unsigned char c = static_cast<unsigned char>(s[e - 1]);
        if (c == ' ' || c == '\t') {
            --e;
            continue;
        }
        if (c < 0x80) break;
        size_t start = e - 1;  // back to the lead byte
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!isSpaceSeparator(codePointAt(s, start))) break;
        e = start;
    }
    return s.substr(b, e - b);
}

std::optional<Heading> heading(std::string_view line) {
    size_t n = 0;
    while (charAt(line, n, '#')) ++n;
    if (n < 1 || n > 6) return std::nullopt;
    if (n < line.size() && !charAt(line, n, ' ')) return std::nullopt;
    std::string_view rest = trimWhitespace(line.substr(n));
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
    return Heading{static_cast<int64_t>(n), std::string(trimWhitespace(rest))};
}

bool isRule(std::string_view line) {
    char kind = 0;
    size_t count = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' && !extendsPrevious(line, i + 1)) continue;
        if ((c != '-' && c != '*' && c != '_') || extendsPrevious(line, i + 1)) return false;
        if (kind && c != kind) return false;
        kind = c;
        ++count;
    }
    return count >= 3;
}

std::vector<std::string> cells(std::string_view raw) {
    std::string_view line = trimWhitespace(raw);
    if (charAt(line, 0, '|')) line.remove_prefix(1);
    if (!line.empty() && line.back() == '|' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) line.remove_suffix(1);
    std::vector<std::string> out;
    // At most one cell more than the bars: a row's cells are not grown one at a time.
    out.reserve(static_cast<size_t>(std::count(line.begin(), line.end(), '|')) + 1);
    std::string cell;
    bool escaped = false, inCode = false;
    auto take = [&](std::string_view ch) {
        if (escaped) {
            cell.append(ch);
            escaped = false;
        } else if (ch == "\\") {
            escaped = true;
        } else if (ch == "`") {
            inCode = !inCode;
            cell.append(ch);
        } else if (ch == "|" && !inCode) {
            out.emplace_back(trimWhitespace(cell));
            cell.clear();
            escaped = inCode = false;
        } else {
            cell.append(ch);
        }
    };
    // An ASCII line's characters are its bytes (a line holds no CR LF pair): most tables need no
    // grapheme walk.
    if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // With no escape, a cell is the text between two bars outside code, kept as it stands:
        // taken in place rather than built up in a string.
        if (line.find('\\') == std::string_view::npos) {
            size_t from = 0;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '`') {
                    inCode = !inCode;
                } else if (line[i] == '|' && !inCode) {
                    out.emplace_back(trimWhitespace(line.substr(from, i - from)));
                    from = i + 1;
                }
            }
            out.emplace_back(trimWhitespace(line.substr(from)));
            return out;
        }
        // The same steps as `take`, on bytes, with runs of plain text appended at once.
        for (size_t i = 0; i < line.size();) {
            char c = line[i];
            if (escaped) {
                cell.push_back(c);
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '`') {
                inCode = !inCode;
                cell.push_back(c);
            } else if (c == '|' && !inCode) {
                out.emplace_back(trimWhitespace(cell));
                cell.clear();
                escaped = inCode = false;
            } else {
                // Up to the next byte that means something here: looked for in one pass, not one
                // search of the set per byte.
                size_t end = i + 1;
                while (end < line.size() && line[end] != '\\' && line[end] != '`' && (inCode || line[end] != '|')) ++end;
                cell.append(line.substr(i, end - i));
                i = end;
                continue;
            }
            ++i;
        }
    } else {
        for (auto ch : Text::graphemes(line)) take(ch);
    }
    out.emplace_back(trimWhitespace(cell));
    return out;
}

std::optional<std::vector<Alignment>> separator(std::string_view raw) {
    std::string_view line = trimWhitespace(raw);
    if (line.find('-') == std::string_view::npos) return std::nullopt;
    if (line.find('|') == std::string_view::npos && !charAt(line, 0, ':') && !charAt(line, 0, '-')) return std::nullopt;
    auto alignment = [](bool lead, bool trail) {
        return lead && trail ? Alignment::center : trail ? Alignment::trailing : Alignment::leading;
    };
    std::vector<Alignment> alignments;
    // Most separators are bars, dashes, colons and spaces alone: with no escape or code span the
    // cells are the runs between bars, read in place instead of copied out as strings.
    if (std::all_of(line.begin(), line.end(), [](char c) { return c == '-' || c == ':' || c == ' ' || c == '|'; })) {
        std::string_view body = line;
        if (body.front() == '|') body.remove_prefix(1);
        if (!body.empty() && body.back() == '|') body.remove_suffix(1);
        alignments.reserve(static_cast<size_t>(std::count(body.begin(), body.end(), '|')) + 1);
        for (size_t from = 0;;) {
            const size_t bar = body.find('|', from);
            const std::string_view cell = body.substr(from, bar == std::string_view::npos ? bar : bar - from);
            const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
            if (first == std::string_view::npos || cell.find('-') == std::string_view::npos) return std::nullopt;
            alignments.push_back(alignment(cell[first] == ':', cell[last] == ':'));
            if (bar == std::string_view::npos) return alignments;
            from = bar + 1;
        }
    }
    for (const auto& c : cells(line)) {
        std::string s;
        for (char ch : c)
            if (ch != ' ') s += ch;
        if (s.empty() || s.find_first_not_of("-:") != std::string::npos || s.find('-') == std::string::npos) return std::nullopt;
        alignments.push_back(alignment(s.front() == ':', s.back() == ':'));
    }
    return alignments;
}

std::optional<Item> listItem(std::string_view line) {
    size_t i = 0;
    int64_t width = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t') && !extendsPrevious(line, i + 1)) {
        width += line[i] == '\t' ? 2 : 1;
        ++i;
    }
    if (i >= line.size()) return std::nullopt;
    Item item;
    item.level = width / 2;
    std::string_view body;
    char first = line[i];
    if ((first == '-' || first == '*' || first == '+') && !extendsPrevious(line, i + 1) && charAt(line, i + 1, ' ')) {
        body = line.substr(i + 2);
    } else {
        // Of ASCII, only the digits are numeric: most lines are turned away here without a
        // character-property look-up.
        if (static_cast<unsigned char>(first) < 0x80 && (first < '0' || first > '9')) return std::nullopt;
        // A run of 1 to 9 numeric characters, then "." or ")", then a space.
        size_t k = i, runStart = i;
        int count = 0;
        bool ascii = true;
        while (k < line.size()) {
            size_t next;
            UChar32 c = codePointAt(line, k, &next);
            if (!isNumericCodePoint(c) || extendsPrevious(line, next)) break;
            if (c < '0' || c > '9') ascii = false;
            ++count;
            k = next;
            if (count > 9) return std::nullopt;
        }
        if (count < 1) return std::nullopt;
        if (!(charAt(line, k, '.') || charAt(line, k, ')')) || !charAt(line, k + 1, ' ')) return std::nullopt;
        if (ascii) {
            int64_t number = 0;
            std::from_chars(line.data() + runStart, line.data() + k, number);
            item.number = number;
        }
        body = line.substr(k + 2);
    }
    if (beginsWith(body, "[ ] ")) {
        item.checked = false;
        body.remove_prefix(4);
    } else if (beginsWith(body, "[x] ") || beginsWith(body, "[X] ")) {
        item.checked = true;
        body.remove_prefix(4);
    }
    item.text = std::string(body);
    return item;
}

namespace {

/// The high bit of each byte of `w` that equals `c`, and no other bit: exact, unlike the quick test for
/// a zero byte, so the bits can be counted and the lowest one trusted.
uint64_t byteMask(uint64_t w, unsigned char c) {
    constexpr uint64_t ones = 0x0101010101010101ULL, low7 = 0x7F7F7F7F7F7F7F7FULL, high = 0x8080808080808080ULL;
    const uint64_t t = w ^ (ones * c);
    return ~(((t & low7) + low7) | t) & high;
}

/// The lines of a text read one at a time, with CR LF taken as LF (a lone CR is ordinary text): a text
/// of many short lines is not copied into a list of them first. The line after the current one can be
/// looked at; it is found once either way.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) { current_ = find(0); }
    bool done() const { return done_; }
    std::string_view line() const { return current_.text; }
    bool hasNext() const { return !current_.last; }
    /// The line after the current one; only when there is one.
    std::string_view peek() {
        if (!peeked_) next_ = find(current_.following), peeked_ = true;
        return next_.text;
    }
    void advance() {
        if (current_.last) {
            done_ = true;
            return;
        }
        current_ = peeked_ ? next_ : find(current_.following);
        peeked_ = false;
    }

private:
    struct Line {
        std::string_view text;
        size_t following = 0;  // where the next line starts
        bool last = true;      // no line break after it
    };
    Line find(size_t at) const {
        const size_t nl = lineBreak(at);
        if (nl == std::string_view::npos) return {text_.substr(at), text_.size(), true};
        std::string_view line = text_.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return {line, nl + 1, false};
    }
    // The next LF from `at`, eight bytes at a time: most lines are a few words long, shorter than the
    // set-up of a library search.
    size_t lineBreak(size_t at) const {
        const char* p = text_.data();
        for (; at + 8 <= text_.size(); at += 8) {
            uint64_t w;
            std::memcpy(&w, p + at, 8);
            if (const uint64_t hits = byteMask(w, '\n')) return at + size_t(std::countr_zero(hits)) / 8;
        }
        for (; at < text_.size(); ++at)
            if (p[at] == '\n') return at;
        return std::string_view::npos;
    }
    std::string_view text_;
    Line current_, next_;
    bool peeked_ = false, done_ = false;
};

/// How many lines hold nothing (an empty line, or a lone CR before LF) after a line break: the
/// parts between most blocks. Eight bytes at a time, without a call per line.
size_t emptyLinesAfterBreaks(std::string_view text) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    auto load = [&](size_t at) {
        uint64_t w;
        std::memcpy(&w, text.data() + at, 8);
        return w;
    };
    size_t count = 0, i = 0;
    // A byte i counts when it is LF and LF or CR LF follows; the loads at i+1 and i+2 line those up.
    for (; i + 10 <= text.size(); i += 8) {
        const uint64_t at0 = load(i), at1 = load(i + 1), at2 = load(i + 2);
        const uint64_t hits = byteMask(at0, '\n') & (byteMask(at1, '\n') | (byteMask(at1, '\r') & byteMask(at2, '\n')));
        // One bit a byte: the multiply sums the eight bytes into the top one.
        count += size_t(((hits >> 7) * ones) >> 56);
    }
    for (; i < text.size(); ++i)
        if (text[i] == '\n' && i + 1 < text.size() &&
            (text[i + 1] == '\n' || (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n')))
            ++count;
    return count;
}

}  // namespace

std::vector<Block> parse(std::string_view text, bool keepLineBreaks) {
    const std::string_view joiner = keepLineBreaks ? "\n" : " ";
    std::vector<Block> out;
    // Blocks are large: their room is made once, from the empty lines that part most of them.
    out.reserve(emptyLinesAfterBreaks(text) + 2);
    // Blocks are made in place: a block is large, and most of its parts stay empty.
    auto add = [&](Block::Kind kind) -> Block& {
        Block& b = out.emplace_back();
        b.kind = kind;
        return b;
    };
    std::vector<std::string_view> paragraph;
    auto flush = [&] {
        if (paragraph.empty()) return;
        add(Block::Kind::paragraph).text = joinWith(paragraph, joiner);
        paragraph.clear();
    };
    // The lines of a code block or quote, and the items of a list, gathered here: one list reused
    // instead of one made and freed per block.
    std::vector<std::string_view> gathered;
    std::vector<Item> items;

    Lines lines(text);
    while (!lines.done()) {
        std::string_view trimmed = trimWhitespace(lines.line());
        // 1. Fence.
        if (beginsWith(trimmed, "```") || beginsWith(trimmed, "~~~")) {
            flush();
            std::string_view fence = trimmed.substr(0, 3);
            std::string language(trimWhitespace(trimmed.substr(3)));
            gathered.clear();
            lines.advance();
            for (; !lines.done() && !beginsWith(trimWhitespace(lines.line()), fence); lines.advance())
                gathered.push_back(lines.line());
            if (!lines.done()) lines.advance();  // the closing line
            Block& code = add(Block::Kind::code);
            code.language = std::move(language);
            code.text = joinWith(gathered, "\n");
            continue;
        }
        // 2. Blank.
        if (trimmed.empty()) {
            flush();
            lines.advance();
            continue;
        }
        // 3. Heading.
        if (trimmed[0] == '#') {
            if (auto h = heading(trimmed)) {
                flush();
                Block& b = add(Block::Kind::heading);
                b.level = h->level;
                b.text = std::move(h->text);
                lines.advance();
                continue;
            }
        }
        // 4. Rule.
        if ((trimmed[0] == '-' || trimmed[0] == '*' || trimmed[0] == '_') && isRule(trimmed)) {
            flush();
            add(Block::Kind::rule);
            lines.advance();
            continue;
        }
        // 5. Table.
        if (trimmed.find('|') != std::string_view::npos && lines.hasNext()) {
            if (auto aligns = separator(lines.peek())) {
                auto header = cells(trimmed);
                if (header.size() == aligns->size() || (header.size() > 1 && aligns->size() > 1)) {
                    flush();
                    aligns->resize(header.size(), Alignment::leading);
                    std::vector<std::vector<std::string>> rows;
                    lines.advance();
                    lines.advance();
                    for (; !lines.done(); lines.advance()) {
                        std::string_view row = trimWhitespace(lines.line());
                        if (row.empty() || row.find('|') == std::string_view::npos) break;
                        auto c = cells(row);
                        c.resize(header.size());
                        rows.push_back(std::move(c));
                    }
                    Block& table = add(Block::Kind::table);
                    table.header = std::move(header);
                    table.alignments = std::move(*aligns);
                    table.rows = std::move(rows);
                    continue;
                }
            }
        }
        // 6. Quote.
        if (trimmed[0] == '>') {
            flush();
            gathered.clear();
            for (; !lines.done(); lines.advance()) {
                std::string_view t = trimWhitespace(lines.line());
                if (t.empty() || t[0] != '>') break;
                gathered.push_back(trimWhitespace(t.substr(1)));
            }
            add(Block::Kind::quote).text = joinWith(gathered, joiner);
            continue;
        }
        // 7. List.
        if (auto first = listItem(lines.line())) {
            flush();
            bool numberedList = first->number.has_value();
            int64_t start = first->number.value_or(0);
            // The first line is already read.
            items.clear();
            items.push_back(std::move(*first));
            for (lines.advance(); !lines.done(); lines.advance()) {
                const std::string_view line = lines.line();
                if (auto item = listItem(line); item && (item->number.has_value() == numberedList || item->level >= 1)) {
                    items.push_back(std::move(*item));
                    continue;
                }
                std::string_view t = trimWhitespace(line);
                if (!t.empty() && beginsWith(line, "  ")) {
                    items.back().text.append(joiner);
                    items.back().text.append(t);
                    continue;
                }
                break;
            }
            Block& list = add(numberedList ? Block::Kind::numbered : Block::Kind::bullets);
            if (numberedList) list.start = start;
            // Made to size: a list's room is kept for the whole reply.
            list.items.reserve(items.size());
            std::move(items.begin(), items.end(), std::back_inserter(list.items));
            continue;
        }
        // 8. Paragraph text.
        paragraph.push_back(trimmed);
        lines.advance();
    }
    flush();
    return out;
}

}  // namespace pevra::MarkdownBlocks
