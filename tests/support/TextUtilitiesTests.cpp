/*
 * Checks the fuzzy matcher, the snippet expander, the link finder and the Markdown block parser
 * against tables of inputs with exact results. Offsets in matches, snippet stops and links count
 * UTF-16 units, not bytes, so several rows put an emoji or an accented letter before the part
 * measured. Where a routine can reach a result by two routes, random or rewritten texts go through
 * both and must agree; the link finder is held against a regular expression written here. Very
 * long inputs check that results stay right on repetitive text, and a quadratic scan would show
 * there as a test that hardly ends.
 */
#include "support/Fuzzy.h"
#include "support/Linkify.h"
#include "support/MarkdownBlocks.h"
#include "support/Snippet.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <unicode/regex.h>
#include <unicode/unistr.h>

using namespace pevra;

// Pins exact scores as well as positions, so a change in the weighting fails here even when the
// ranking order survives it.
TEST(Fuzzy, WorkedExamplesAndEdges) {
    struct Case {
        const char* query;
        const char* text;
        // No value means no match, which differs from the empty query's result: a match with score
        // 0 and no positions.
        std::optional<Fuzzy::Match> match;
    };
    // Positions show which occurrence wins: "view" in "reviewView" takes 6 to 9, at the capital,
    // rather than 2 to 5. The same letters in the same case earn more: "nsv" scores 40 on "NSView"
    // and "NSV" scores 43, both at 0, 1, 2. Having the letters in order is not enough, as "ab"
    // finds nothing in "xab_ax".
    const Case cases[] = {
        {"view", "view", Fuzzy::Match{52, {0, 1, 2, 3}}},
        {"view", "viewDidLoad", Fuzzy::Match{51, {0, 1, 2, 3}}},
        {"view", "reviewView", Fuzzy::Match{32, {6, 7, 8, 9}}},
        {"view", "preview", Fuzzy::Match{28, {3, 4, 5, 6}}},
        {"tv", "textView", Fuzzy::Match{18, {0, 4}}},
        {"nsv", "NSView", Fuzzy::Match{40, {0, 1, 2}}},
        {"NSV", "NSView", Fuzzy::Match{43, {0, 1, 2}}},
        {"nsv", "ns_view", Fuzzy::Match{29, {0, 1, 3}}},
        {"ab", "xab_ax", std::nullopt},
        {"", "anything", Fuzzy::Match{0, {}}},
        {"longer", "long", std::nullopt},
        // "İ" lowercases to two UTF-16 units: the text's length changes, so it never matches.
        {"i", "İx", std::nullopt},
        // Astral characters count two units.
        {"b", "😀b", Fuzzy::Match{1, {2}}},
        // A query that grows when lowercased must not fail: no case point past its own units.
        {"İ", "i̇", Fuzzy::Match{32, {0, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Fuzzy::match(c.query, c.text), c.match) << c.query << " / " << c.text;
}

// ASCII texts are matched eight bytes at a time, other texts unit by unit: the two must agree, in
// the scores that rank and in the positions. A last character that is neither a letter nor a word
// mark sends the same text down either path; the texts end inside a word, across several, or
// exactly on one.
TEST(Fuzzy, AsciiAndUnicodePathsAgree) {
    // The standard fixes the sequence mt19937 gives for a seed, and the code takes plain
    // remainders of it, so a failing text comes back on every run.
    std::mt19937 rng(11);
    const std::string alphabet = "aAbBcCvViIeEwW._/- x";
    std::vector<std::string> ascii, unicode;
    for (int i = 0; i < 2000; ++i) {
        std::string text(rng() % 140, ' ');
        for (auto& c : text) c = alphabet[rng() % alphabet.size()];
        // Every seventh text is cut to a multiple of eight bytes, for example 139 to 136, so the
        // mark added below starts a new block of eight by itself.
        if (i % 7 == 0) text.resize(text.size() / 8 * 8);
        ascii.push_back(text + "-");
        // The "é" is two bytes but one UTF-16 unit, just as "-" is one, so positions in both
        // versions of a text can be compared directly. No query below contains either mark, so the
        // tail cannot take part in a match.
        unicode.push_back(text + "é");
    }
    auto id = [](const std::string& s) -> const std::string& { return s; };
    // The queries mix upper and lower case, marks, a space and repeated letters.
    for (const char* q : {"a", "ab", "view", "VIew", "aBc", "a.b", "a_", "._", "x y", "abcabc", "wWw"}) {
        // The limit is the number of items, so no match is cut off and both lists can be compared
        // in full.
        auto a = Fuzzy::rank(ascii, q, id, id, ascii.size());
        auto u = Fuzzy::rank(unicode, q, id, id, unicode.size());
        // This must stop the test on failure, because the loop below indexes both lists by the
        // length of the first.
        ASSERT_EQ(a.size(), u.size()) << q;
        for (size_t i = 0; i < a.size(); ++i) {
            // Strips the tail from both items, one byte for "-" and two for "é", to leave the
            // common text. Equal scores keep input order and both lists were filled in the same
            // order, so any difference in rank means a difference in score.
            ASSERT_EQ(a[i].first.substr(0, a[i].first.size() - 1), u[i].first.substr(0, u[i].first.size() - 2)) << q << " #" << i;
            ASSERT_EQ(a[i].second, u[i].second) << q << " / " << a[i].first;
        }
        // Ranked rows carry positions but no score, so the scores themselves are compared through
        // direct matches on the first 200 texts.
        for (size_t i = 0; i < 200; ++i) ASSERT_EQ(Fuzzy::match(q, ascii[i]), Fuzzy::match(q, unicode[i])) << q << " / " << ascii[i];
    }
    // A NUL in the query finds nothing past the text's end.
    const std::string_view nul("a\0", 2);
    // The text is 15 bytes, one short of two blocks of eight. A zero byte found after it could
    // only come from beyond its end, so the query must fail here, and in the ranking below too.
    EXPECT_EQ(Fuzzy::match(nul, "xa.bcdefghijklm"), std::nullopt);
    EXPECT_TRUE(Fuzzy::rank(std::vector<std::string>{"xa.bcdefghijklm"}, nul, id, id, 1).empty());
    // A zero byte that really is in the text matches like any other character, here at index 2.
    // The explicit length keeps it from ending the view early.
    EXPECT_EQ(Fuzzy::match(nul, std::string_view("xa\0b", 4)), (Fuzzy::Match{10, {1, 2}}));
}

TEST(Fuzzy, RankOrdersByScoreKeepsTiesAndTakesLabelIndices) {
    std::vector<std::string> items = {"preview", "reviewView", "view", "viewDidLoad", "nothing"};
    auto id = [](const std::string& s) { return s; };
    // With the scores of the first table the order is 52, 51, 32, 28, the reverse of what the
    // input order would suggest for "preview". "nothing" does not match and is dropped, although
    // the limit has room for it.
    auto ranked = Fuzzy::rank(items, "view", id, id, 200);
    std::vector<std::string> order;
    for (auto& [item, _] : ranked) order.push_back(item);
    EXPECT_EQ(order, (std::vector<std::string>{"view", "viewDidLoad", "reviewView", "preview"}));
    EXPECT_TRUE(Fuzzy::rank(items, "view", id, id, 0).empty());

    // Empty query: first `limit` items, in order, no functions called.
    int calls = 0;
    auto counting = [&](const std::string& s) {
        ++calls;
        return s;
    };
    auto first = Fuzzy::rank(items, "", counting, counting, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].first, "preview");
    EXPECT_EQ(calls, 0);

    // Equal scores keep input order.
    std::vector<std::string> twins = {"ab1", "ab2"};
    // Both texts match "ab" at the same places with the same score, so only a stable order puts
    // "ab1" first.
    auto tied = Fuzzy::rank(twins, "ab", id, id, 10);
    EXPECT_EQ(tied[0].first, "ab1");

    // The label differs from the filter text: score from the filter, indices from the label.
    struct Item {
        std::string filter, label;
    };
    std::vector<Item> labelled = {{"count", "count(of:)"}, {"count", "func count"}, {"count", "zzz"}};
    // All three filters are equal, so the rows stay in input order. A label that does not match
    // the query, such as "zzz", still keeps its row and only gets no positions.
    auto byLabel = Fuzzy::rank(labelled, "co", [](const Item& i) { return i.filter; }, [](const Item& i) { return i.label; }, 10);
    ASSERT_EQ(byLabel.size(), 3u);
    EXPECT_EQ(byLabel[0].second, (std::vector<int64_t>{0, 1}));
    // The "c" is taken at 3 and the "o" at 6, although "co" stands together at 5 and 6.
    EXPECT_EQ(byLabel[1].second, (std::vector<int64_t>{3, 6}));  // a space makes no word start
    EXPECT_TRUE(byLabel[2].second.empty());

    // Positions only for the rows shown; the label is not asked for the others.
    int labels = 0;
    // The last argument limits the rows that get positions, not the rows returned: all four
    // matches come back, and the label function runs for the first two alone.
    auto shown = Fuzzy::rank(items, "view", id, [&](const std::string& s) { ++labels; return s; }, 200, 2);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].second, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(shown[1].second, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_TRUE(shown[2].second.empty() && shown[3].second.empty());
    EXPECT_EQ(labels, 2);
}

namespace {

// The detector as one regular expression: slow on long runs, but plainly what the scanner must find.
std::vector<Linkify::Link> linksByExpression(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    static std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"((?<![\w@.])([a-z][a-z0-9+.\-]*://[^\s<>"]+))"
                                     R"(|(?<![\w.+\-])([a-z0-9._%+\-]+@[a-z0-9\-]+(?:\.[a-z0-9\-]+)*\.[a-z]{2,})(?![\w\-]))"
                                     R"(|(?<![\w./])(www\.[a-z0-9\-]+(?:\.[a-z0-9\-]+)+(?:[/?#][^\s<>"]*)?))"),
        UREGEX_CASE_INSENSITIVE, pe, status));
    // The matcher refers to this string instead of copying it, so the string must live as long as
    // the matcher. The offsets it gives are UTF-16 units, as the links need.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
    std::vector<Linkify::Link> out;
    while (m->find(status)) {
        int32_t start = m->start(status), end = m->end(status);
        icu::UnicodeString found = u.tempSubStringBetween(start, end);
        bool open = found.indexOf(u'(') >= 0;
        while (!found.isEmpty()) {
            UChar last = found.charAt(found.length() - 1);
            if (std::u16string_view(u".,;:!?'").find(last) == std::u16string_view::npos && !(last == ')' && !open)) break;
            found.truncate(found.length() - 1);
            --end;
        }
        if (found.isEmpty()) continue;
        std::string url;
        found.toUTF8String(url);
        // A group that took no part in the match has start -1. The prefix goes into the URL alone;
        // the start and length still cover just the text as written.
        if (m->start(2, status) >= 0) url = "mailto:" + url;
        else if (m->start(3, status) >= 0) url = "http://" + url;
        out.push_back({start, end - start, url});
    }
    return out;
}

// Adds whole pieces until the text has at least the given bytes, so it can run over by part of a
// piece. The piece must not be empty, or the loop would not end.
std::string repeated(std::string_view piece, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
}

}  // namespace

// A stop is a start and a length in the expanded text. Stops come in order of their number with $0
// last, whatever their order in the snippet: "$0 a $1" gives 3 for $1 and then 0 for $0.
TEST(Snippet, ExpansionTable) {
    using R = Snippet::Range;
    struct Case {
        std::string snippet;
        std::string text;
        std::vector<R> stops;
    };
    // A placeholder nested in another gives its text but no stop, and a choice gives an empty stop
    // without its options. Anything malformed, unclosed or too large to be a number stays in the
    // text as written and makes no stop.
    const Case cases[] = {
        {"print(${1:value})$0", "print(value)", {{6, 5}, {12, 0}}},
        {"for ${1:item} in ${2:items} { $0 }", "for item in items {  }", {{4, 4}, {12, 5}, {20, 0}}},
        {"${1:outer ${2:inner}}", "outer inner", {{0, 11}}},
        {"$2 then $1", " then ", {{6, 0}, {0, 0}}},
        {"${1:a\\}b}", "a}b", {{0, 3}}},
        {"${1|a,b|}x", "x", {{0, 0}}},
        {"", "", {}},
        {"plain text", "plain text", {}},
        {"${name}", "${name}", {}},
        {"${}", "${}", {}},
        {"${1:open", "${1:open", {}},
        {"cost $", "cost $", {}},
        {"end\\", "end\\", {}},
        {"$0 a $1", " a ", {{3, 0}, {0, 0}}},
        {"$1 x $1", " x ", {{0, 0}, {3, 0}}},
        {"$²", "$²", {}},
        {"$99999999999999999999", "$99999999999999999999", {}},
        {"\\$1", "$1", {}},
        {"😀${1:😀}$2", "😀😀", {{2, 2}, {4, 0}}},
        {"$x", "$x", {}},
    };
    for (const auto& c : cases) {
        auto e = Snippet::expand(c.snippet);
        EXPECT_EQ(e.text, c.text) << c.snippet;
        EXPECT_EQ(e.stops, c.stops) << c.snippet;
    }
}

TEST(Snippet, DeepNestingIsCappedNotACrash) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "${1:";
    deep += "x";
    for (int i = 0; i < 100000; ++i) deep += "}";
    // Nested placeholders make no stops of their own, so only the outermost counts, however deep
    // the nesting goes.
    auto e = Snippet::expand(deep);
    EXPECT_EQ(e.stops.size(), 1u);
    EXPECT_NE(e.text.find("x"), std::string::npos);
    EXPECT_NE(e.text.find("${1:"), std::string::npos);  // the part past the cap stays literal
}

TEST(Snippet, UnclosedBracesAreLinear) {
    // No time is measured; the counts only prove the result. In the third row each "${1:x}" is
    // complete and gives a stop although an unclosed "${" follows it. In the last row the single
    // closing brace completes no placeholder.
    struct Case { std::string snippet; size_t stops; } cases[] = {
        {repeated("${", 200000), 0},
        {repeated("${1:", 200000), 0},
        {repeated("${1:x}${", 8 * 50000), 50000},
        {repeated("\\{${1", 100000), 0},
        {repeated("${1:{", 100000) + "}", 0},
    };
    for (const auto& c : cases) {
        auto e = Snippet::expand(c.snippet);
        EXPECT_EQ(e.stops.size(), c.stops) << c.snippet.substr(0, 12);
    }
    EXPECT_EQ(Snippet::expand(repeated("${", 200000)).text, repeated("${", 200000));
}

TEST(Linkify, MarkdownTable) {
    struct Case {
        std::string in, out;
    };
    // A URL is left alone inside a code span, or right after "<", a quote, "[", "(" or "/", where
    // it is usually linked or quoted already. Closing punctuation stays outside the link, as with
    // "?!" and the loose ")".
    const Case cases[] = {
        {"no links here", "no links here"},
        {"see https://a.dev/x, and http://b.dev.", "see [https://a.dev/x](https://a.dev/x), and [http://b.dev](http://b.dev)."},
        {"[https://a.dev](https://a.dev)", "[https://a.dev](https://a.dev)"},
        {"<https://a.dev> \"https://a.dev\" 'https://a.dev'", "<https://a.dev> \"https://a.dev\" 'https://a.dev'"},
        {"[see https://a.dev](x)", "[see [https://a.dev](https://a.dev)](x)"},
        {"`https://a.dev` then https://b.dev", "`https://a.dev` then [https://b.dev](https://b.dev)"},
        {"`a` https://x.dev `b`", "`a` [https://x.dev](https://x.dev) `b`"},
        {"go https://a.dev?!", "go [https://a.dev](https://a.dev)?!"},
        {"(https://a.dev)", "(https://a.dev)"},
        {"x https://a.dev) y", "x [https://a.dev](https://a.dev)) y"},
        {"a https://1.dev b https://2.dev", "a [https://1.dev](https://1.dev) b [https://2.dev](https://2.dev)"},
        {"dir/https://a.dev", "dir/https://a.dev"},
        {"é https://ü.dev/ä!", "é [https://ü.dev/ä](https://ü.dev/ä)!"},
    };
    for (const auto& c : cases) EXPECT_EQ(Linkify::markdown(c.in), c.out) << c.in;
}

TEST(Linkify, AttributedFindsUrlsHostsAndMail) {
    EXPECT_TRUE(Linkify::attributed("nothing to see").links.empty());
    // The emoji takes two units and the space one, so the first link starts at 3. The mail link
    // has length 14, that of the address as written, not the 21 of its URL with "mailto:".
    auto a = Linkify::attributed("😀 https://a.dev/x. Mail me@example.com or www.b.org, ftp://c.net");
    ASSERT_EQ(a.links.size(), 4u);
    EXPECT_EQ(a.links[0], (Linkify::Link{3, 15, "https://a.dev/x"}));
    EXPECT_EQ(a.links[1], (Linkify::Link{25, 14, "mailto:me@example.com"}));
    EXPECT_EQ(a.links[2], (Linkify::Link{43, 9, "http://www.b.org"}));
    EXPECT_EQ(a.links[3].url, "ftp://c.net");
}


TEST(Linkify, AttributedAgreesWithTheExpression) {
    const char* pieces[] = {"a", "b", "w", "W", "x", "m", "co", ".", "@", ":", "/", "//", "-", "+", "%", "_", " ",
                            ")", "(", "'", ",", "?", "#", "\"", "<", "é", "1", "\u017F", "\u212A", "\v", "\u0085",
                            "\u00A0", "😀", "www.", "://", "http", ".com", ".io", "\u0301", "\u200D"};
    std::mt19937 random(7);
    // Both ends are included, so a text may have no pieces at all. The standard leaves open how a
    // distribution uses its generator, so the texts repeat for one library but may differ in
    // another.
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), length(0, 24);
    for (int i = 0; i < 30000; ++i) {
        std::string text;
        for (size_t k = length(random); k > 0; --k) text += pieces[piece(random)];
        ASSERT_EQ(Linkify::attributed(text).links, linksByExpression(text)) << text;
    }
}

TEST(Linkify, LongRunsAreLinear) {
    // Each would rescan the rest of its run from every "-", "+" or "%" in a backtracking search.
    struct Case { std::string text; size_t links; } cases[] = {
        {repeated("a-", 200000), 0},
        {repeated("a+", 200000), 0},
        {repeated("a%", 200000), 0},
        {repeated("a.", 200000), 0},
        {repeated("a-", 100000) + "://x", 1},
        {repeated("a-", 100000) + "@b.cc", 1},
        {"www." + repeated("a-a.", 100000), 1},
        {"x@" + repeated("a.", 100000) + "1", 0},
        {"https://a.dev/" + repeated(")", 200000), 1},
        {repeated("http://a ", 9 * 30000), 30000},
    };
    for (const auto& c : cases) EXPECT_EQ(Linkify::attributed(c.text).links.size(), c.links) << c.text.substr(0, 12);
    EXPECT_EQ(Linkify::markdown(repeated("http://a ", 9 * 30000)).size(), 30000u * 21);
}

namespace {
using MB = MarkdownBlocks::Block;
using MarkdownBlocks::Alignment;
using MarkdownBlocks::Item;

// Blocks follow each other with and without blank lines, since the quote, the rule and the fence
// must end one another unaided. The list mixes "1." with "2)", and a table row holds both an
// escaped bar and a bar in a code span.
const char* kWorked =
    "# Plan ##\n"
    "Fixed the crash\n"
    "in the loader.\n"
    "\n"
    "1. Build\n"
    "2) Run the app\n"
    "   on the simulator\n"
    "   - [x] iPhone\n"
    "3. Ship\n"
    "\n"
    "| Step | Time |\n"
    "|:-----|-----:|\n"
    "| build | 2 s |\n"
    "| run \\| wait | `a|b` |\n"
    "\n"
    "> note: one\n"
    "> two\n"
    "---\n"
    "```sh\n"
    "make run\n"
    "```";

// The flag is the parser's second argument: true keeps the line breaks inside a paragraph, item or
// quote, false turns them into spaces. The other blocks are the same in both modes.
std::vector<MB> worked(bool keep) {
    std::string j = keep ? "\n" : " ";
    return {
        MB::heading(1, "Plan"),
        MB::paragraph("Fixed the crash" + j + "in the loader."),
        MB::numbered(1, {Item{"Build", 0, std::nullopt, 1}, Item{"Run the app" + j + "on the simulator", 0, std::nullopt, 2},
                         Item{"iPhone", 1, true, std::nullopt}, Item{"Ship", 0, std::nullopt, 3}}),
        MB::table({"Step", "Time"}, {Alignment::leading, Alignment::trailing}, {{"build", "2 s"}, {"run | wait", "`a|b`"}}),
        MB::quote("note: one" + j + "two"),
        MB::rule(),
        MB::code("sh", "make run"),
    };
}
}  // namespace

TEST(MarkdownBlocks, WorkedExampleInBothModes) {
    EXPECT_EQ(MarkdownBlocks::parse(kWorked, false), worked(false));
    EXPECT_EQ(MarkdownBlocks::parse(kWorked, true), worked(true));
    // Rewrites each line end as CR LF; the blocks must come out the same, with no CR left in any
    // text.
    std::string crlf;
    for (char c : std::string(kWorked)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(MarkdownBlocks::parse(crlf, false), worked(false));
}

// Separators of bars, dashes, colons and spaces alone are read without the cell splitter; an
// escape, a code span or a tab goes through it. Both must judge alike.
TEST(MarkdownBlocks, SeparatorTable) {
    using A = Alignment;
    struct Case {
        const char* line;
        std::optional<std::vector<A>> alignments;
    };
    // Outer bars are optional and spaces may stand between dashes, but each cell needs a dash: one
    // empty or colon-only cell rejects the whole line. A colon on both sides centres, one on the
    // right alone trails, and the rest lead.
    const Case cases[] = {
        {"|:-:|-|", std::vector{A::center, A::leading}},
        {"| -- | :-- | --: |", std::vector{A::leading, A::leading, A::trailing}},
        {"-|-", std::vector{A::leading, A::leading}},
        {":-", std::vector{A::leading}},
        {" :-: ", std::vector{A::center}},
        {"| - - | -: |", std::vector{A::leading, A::trailing}},
        {"---", std::vector{A::leading}},
        {"|-||", std::nullopt},
        {"|-|:|", std::nullopt},
        {"|-| |", std::nullopt},
        {"|", std::nullopt},
        {"|-|\t|", std::nullopt},
        {"|--|\\|", std::nullopt},
        {"|-|`-`|", std::nullopt},
        {"| x |", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkdownBlocks::separator(c.line), c.alignments) << c.line;
}

TEST(MarkdownBlocks, EdgeTable) {
    auto P = [](std::string t) { return MB::paragraph(std::move(t)); };
    // An item with neither a check box nor a number; both are unset, which differs from an
    // unticked box, where the value is false.
    auto bullet = [](std::string t, int64_t level = 0) { return Item{std::move(t), level, std::nullopt, std::nullopt}; };
    struct Case {
        std::string in;
        std::vector<MB> out;
    };
    // Neighbouring rows often differ by one detail that changes the block. "one" over "---" is a
    // paragraph and a rule, but "| one |" makes it a table. "- - -" continues a bullet list as an
    // item, yet after a numbered list it is a rule. The header sets a table's width: with three
    // columns, a row of one cell is padded and a row of four is cut. Two or three spaces of indent
    // give level 1, four spaces or two tabs level 2.
    const Case cases[] = {
        {"", {}},
        {"\n  \n\t\n", {}},
        {"#", {MB::heading(1, "")}},
        {"####### seven", {P("####### seven")}},
        {"#word", {P("#word")}},
        {"#\tx", {P("#\tx")}},
        {"## Learn C#", {MB::heading(2, "Learn C")}},
        {"***", {MB::rule()}},
        {"___", {MB::rule()}},
        {"- - -", {MB::rule()}},
        {"--", {P("--")}},
        {"-\t-\t-", {P("-\t-\t-")}},
        {"- a\n- - -", {MB::bullets({bullet("a"), bullet("- -")})}},
        {"1. a\n- - -", {MB::numbered(1, {Item{"a", 0, std::nullopt, 1}}), MB::rule()}},
        {"-", {P("-")}},
        {"- ", {MB::bullets({bullet("")})}},
        {"1.", {P("1.")}},
        {"1.x", {P("1.x")}},
        {"1234567890. x", {P("1234567890. x")}},
        {"3) x", {MB::numbered(3, {Item{"x", 0, std::nullopt, 3}})}},
        {"~~~\ncode\n```\nmore", {MB::code("", "code\n```\nmore")}},
        {"```\nopen", {MB::code("", "open")}},
        {"a | b\nnot a separator", {P("a | b not a separator")}},
        {"| one |\n---\n| x |", {MB::table({"one"}, {Alignment::leading}, {{"x"}})}},
        {"one\n---", {P("one"), MB::rule()}},
        {"|a|b|c|\n|:-:|-|\n|1|\n|1|2|3|4|",
         {MB::table({"a", "b", "c"}, {Alignment::center, Alignment::leading, Alignment::leading}, {{"1", "", ""}, {"1", "2", "3"}})}},
        // Rows with and without non-ASCII text: an escape takes a whole character, accent and all.
        {"| caf\u00e9 | \\e\u0301\\| |\n|-|-|\n| a\\|b | `x|y` |",
         {MB::table({"caf\u00e9", "e\u0301|"}, {Alignment::leading, Alignment::leading}, {{"a|b", "`x|y`"}})}},
        {"> q\nnext", {MB::quote("q"), P("next")}},
        {">> deep", {MB::quote("> deep")}},
        {"- a\n  - b\n   - c\n    - d\n\t\t- e",
         {MB::bullets({bullet("a"), bullet("b", 1), bullet("c", 1), bullet("d", 2), bullet("e", 2)})}},
        {"1. a\n\n2. b", {MB::numbered(1, {Item{"a", 0, std::nullopt, 1}}), MB::numbered(2, {Item{"b", 0, std::nullopt, 2}})}},
        {"- a\n1. b", {MB::bullets({bullet("a")}), MB::numbered(1, {Item{"b", 0, std::nullopt, 1}})}},
        {"- a\n  1. b", {MB::bullets({bullet("a"), Item{"b", 1, std::nullopt, 1}})}},
        {"- a\n  ```\n  code\n  ```", {MB::bullets({bullet("a ``` code ```")})}},
        {"- [ ] todo\n- [X] done\n- [x]no", {MB::bullets({Item{"todo", 0, false, {}}, Item{"done", 0, true, {}}, bullet("[x]no")})}},
        {"١. arabic digit", {MB::bullets({bullet("arabic digit")})}},
        {"a\rb", {P("a\rb")}},
        {"x\n", {P("x")}},
        // Line ends: CR LF parts blocks like LF; a CR with no LF after it stays text.
        {"x\r\n\r\ny\r", {P("x"), P("y\r")}},
        {"a | b", {P("a | b")}},
        {"| a`b|c` | d\\|e\\`f |\n|-|-|", {MB::table({"a`b|c`", "d|e`f"}, {Alignment::leading, Alignment::leading}, {})}},
        // No escape: the cells are taken as they stand, a bar inside code included.
        {"| `a|b` | c |\n|-|-|\n| `|` |  |", {MB::table({"`a|b`", "c"}, {Alignment::leading, Alignment::leading}, {{"`|`", ""}})}},
    };
    // Parsed without keeping line breaks, so the lines of a paragraph or item are expected joined
    // by one space.
    for (const auto& c : cases) EXPECT_EQ(MarkdownBlocks::parse(c.in, false), c.out) << c.in;
}
