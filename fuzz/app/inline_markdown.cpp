// Markdown replies as the chat renders them: every block's inline text through the app's renderer.
// The HTML holds only the tags the renderer makes (a, b, i, code, br), properly nested, no anchor
// in an anchor, links only to http, https and mailto, and every other character escaped.
#include "FuzzTarget.h"

#include "chat/InlineMarkdown.h"
#include "support/MarkdownBlocks.h"
#include "support/Text.h"

#include <vector>

using namespace pevra;

namespace {

std::string unescaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        bool replaced = false;
        for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}) {
            if (s.substr(i).starts_with(entity)) {
                out += c;
                i += std::string_view(entity).size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += s[i];
    }
    return out;
}

/// The four entities the renderer writes, and nothing else after an ampersand.
bool escapedText(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<' || s[i] == '>' || s[i] == '"') return false;
        if (s[i] != '&') continue;
        auto rest = s.substr(i);
        if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;") && !rest.starts_with("&quot;"))
            return false;
    }
    return true;
}

void checkHTML(std::string_view html) {
    std::vector<std::string_view> open;
    size_t i = 0;
    while (i < html.size()) {
        const size_t tag = html.find('<', i);
        FUZZ_CHECK(escapedText(html.substr(i, tag == std::string_view::npos ? std::string_view::npos : tag - i)));
        if (tag == std::string_view::npos) break;
        const size_t end = html.find('>', tag);
        FUZZ_CHECK(end != std::string_view::npos);
        const std::string_view t = html.substr(tag, end - tag + 1);
        i = end + 1;
        if (t == "<br/>") continue;
        if (t == "<b>" || t == "<i>" || t == "<code>") {
            FUZZ_CHECK(open.empty() || open.back() != "code");  // code spans hold text only
            open.push_back(t.substr(1, t.size() - 2));
            continue;
        }
        if (t.starts_with("<a href=\"")) {
            FUZZ_CHECK(t.ends_with("\">"));
            const std::string_view href = t.substr(9, t.size() - 11);
            FUZZ_CHECK(escapedText(href));
            FUZZ_CHECK(InlineMarkdown::allowedLink(unescaped(href)));
            for (auto o : open) FUZZ_CHECK(o != "a" && o != "code");
            open.push_back("a");
            continue;
        }
        FUZZ_CHECK(t.starts_with("</"));
        FUZZ_CHECK(!open.empty());
        FUZZ_CHECK(t.substr(2, t.size() - 3) == open.back());
        open.pop_back();
    }
    FUZZ_CHECK(open.empty());
}

void render(std::string_view text) {
    checkHTML(InlineMarkdown::render(text));
    if (auto html = InlineMarkdown::html(text)) {
        FUZZ_CHECK(Text::isValidUTF8(text));
        checkHTML(*html);
    }
}

}  // namespace

PEVRA_FUZZ_TARGET(inline_markdown) {
    const std::string_view input = fuzz::text(data, size);
    render(input);
    for (bool keep : {false, true}) {
        for (const auto& block : MarkdownBlocks::parse(input, keep)) {
            if (block.kind == MarkdownBlocks::Block::Kind::code) continue;  // shown as it is
            render(block.text);
            for (const auto& item : block.items) render(item.text);
            for (const auto& cell : block.header) render(cell);
            for (const auto& row : block.rows)
                for (const auto& cell : row) render(cell);
        }
    }
    return 0;
}
