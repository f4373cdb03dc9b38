#include "support/MarkdownBlocks.h"

#include "support/Text.h"

#include <algorithm>
#include <charconv>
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

bool beginsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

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
                size_t end = line.find_first_of(inCode ? std::string_view("\\`") : std::string_view("\\`|"), i + 1);
                if (end == std::string_view::npos) end = line.size();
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
    std::vector<Alignment> alignments;
    for (const auto& c : cells(line)) {
        std::string s;
        for (char ch : c)
            if (ch != ' ') s += ch;
        if (s.empty() || s.find_first_not_of("-:") != std::string::npos || s.find('-') == std::string::npos) return std::nullopt;
        bool lead = s.front() == ':', trail = s.back() == ':';
        alignments.push_back(lead && trail ? Alignment::center : trail ? Alignment::trailing : Alignment::leading);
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

std::vector<Block> parse(std::string_view text, bool keepLineBreaks) {
    // Lines, with CR LF taken as LF; a lone CR is ordinary text. Counted first, with the empty lines that
    // part most blocks: growing the lists of a long text cost more than the count.
    size_t lineCount = 1, emptyLines = 0;
    for (size_t at = 0;;) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) break;
        ++lineCount;
        if (nl == at || (nl == at + 1 && text[at] == '\r')) ++emptyLines;
        at = nl + 1;
    }
    std::vector<std::string_view> lines;
    lines.reserve(lineCount);
    size_t pos = 0;
    for (;;) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        std::string_view line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = nl + 1;
    }
    const std::string_view joiner = keepLineBreaks ? "\n" : " ";
    std::vector<Block> out;
    out.reserve(emptyLines + 1);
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

    size_t i = 0, n = lines.size();
    while (i < n) {
        std::string_view trimmed = trimWhitespace(lines[i]);
        // 1. Fence.
        if (beginsWith(trimmed, "```") || beginsWith(trimmed, "~~~")) {
            flush();
            std::string_view fence = trimmed.substr(0, 3);
            std::string language(trimWhitespace(trimmed.substr(3)));
            std::vector<std::string_view> body;
            ++i;
            while (i < n && !beginsWith(trimWhitespace(lines[i]), fence)) body.push_back(lines[i++]);
            if (i < n) ++i;  // the closing line
            Block& code = add(Block::Kind::code);
            code.language = std::move(language);
            code.text = joinWith(body, "\n");
            continue;
        }
        // 2. Blank.
        if (trimmed.empty()) {
            flush();
            ++i;
            continue;
        }
        // 3. Heading.
        if (trimmed[0] == '#') {
            if (auto h = heading(trimmed)) {
                flush();
                Block& b = add(Block::Kind::heading);
                b.level = h->level;
                b.text = std::move(h->text);
                ++i;
                continue;
            }
        }
        // 4. Rule.
        if ((trimmed[0] == '-' || trimmed[0] == '*' || trimmed[0] == '_') && isRule(trimmed)) {
            flush();
            add(Block::Kind::rule);
            ++i;
            continue;
        }
        // 5. Table.
        if (trimmed.find('|') != std::string_view::npos && i + 1 < n) {
            if (auto aligns = separator(lines[i + 1])) {
                auto header = cells(trimmed);
                if (header.size() == aligns->size() || (header.size() > 1 && aligns->size() > 1)) {
                    flush();
                    aligns->resize(header.size(), Alignment::leading);
                    std::vector<std::vector<std::string>> rows;
                    i += 2;
                    while (i < n) {
                        std::string_view row = trimWhitespace(lines[i]);
                        if (row.empty() || row.find('|') == std::string_view::npos) break;
                        auto c = cells(row);
                        c.resize(header.size());
                        rows.push_back(std::move(c));
                        ++i;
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
            std::vector<std::string_view> quoted;
            while (i < n) {
                std::string_view t = trimWhitespace(lines[i]);
                if (t.empty() || t[0] != '>') break;
                quoted.push_back(trimWhitespace(t.substr(1)));
                ++i;
            }
            add(Block::Kind::quote).text = joinWith(quoted, joiner);
            continue;
        }
        // 7. List.
        if (auto first = listItem(lines[i])) {
            flush();
            bool numberedList = first->number.has_value();
            int64_t start = first->number.value_or(0);
            // The first line is already read; a list seldom grows past four items.
            std::vector<Item> items;
            items.reserve(4);
            items.push_back(std::move(*first));
            ++i;
            while (i < n) {
                if (auto item = listItem(lines[i]); item && (item->number.has_value() == numberedList || item->level >= 1)) {
                    items.push_back(std::move(*item));
                    ++i;
                    continue;
                }
                std::string_view t = trimWhitespace(lines[i]);
                if (!t.empty() && beginsWith(lines[i], "  ")) {
                    items.back().text.append(joiner);
                    items.back().text.append(t);
                    ++i;
                    continue;
                }
                break;
            }
            Block& list = add(numberedList ? Block::Kind::numbered : Block::Kind::bullets);
            if (numberedList) list.start = start;
            list.items = std::move(items);
            continue;
        }
        // 8. Paragraph text.
        paragraph.push_back(trimmed);
        ++i;
    }
    flush();
    return out;
}

}  // namespace pevra::MarkdownBlocks
