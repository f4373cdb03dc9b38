/*
 * Checks the completion list from gathering to insertion. Document words and keywords are merged
 * into one list, the list is ranked against a typed query, and an accepted item becomes a text
 * edit with a selection. The badge for an item's kind and the popup's place are worked out
 * separately. The tests call plain functions on literal input, so they need neither a window nor a
 * server.
 */
#include "editor/Completion.h"

#include <gtest/gtest.h>

using namespace pevra::editor;

namespace {

TEST(Completion, LocalWordsThenKeywordsOnce) {
    // Neither the two-letter words if and ab nor 9ab, which starts with a digit, count as document
    // words. The word value occurs twice but is listed once, at its first place.
    const auto items = localCompletions(u"let value = other + value; if ab struct x_y _zz 9ab");
    ASSERT_GE(items.size(), 6u);
    std::vector<std::string> words;
    for (size_t i = 0; i < 6; ++i) words.push_back(items[i].label);
    // "let" is a document word first, so it is not listed again as a keyword.
    EXPECT_EQ(words, (std::vector<std::string>{"let", "value", "other", "struct", "x_y", "_zz"}));
    EXPECT_EQ(items[0].kind, 1);
    EXPECT_TRUE(items[0].local);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.label == "let"; }), 1);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.kind == 14; }), 80);
    // An empty query filters nothing out: 6 document words plus 80 keywords give 86. A change to
    // the keyword table moves both numbers.
    EXPECT_EQ(rankCompletions(items, u"").size(), 86u);  // every keyword but "let" and "struct"

    const auto ranked = rankCompletions(items, u"val");
    ASSERT_FALSE(ranked.empty());
    EXPECT_EQ(ranked[0].item.label, "value");
    EXPECT_EQ(ranked[0].indices, (std::vector<int64_t>{0, 1, 2}));
}

TEST(Completion, Badges) {
    struct Case {
        int64_t kind;
        Badge badge;
    } cases[] = {{2, {"M", BadgeTint::attribute}},  {4, {"M", BadgeTint::attribute}}, {3, {"F", BadgeTint::attribute}},
                 {6, {"V", BadgeTint::number}},     {21, {"V", BadgeTint::number}},   {7, {"C", BadgeTint::type}},
                 {8, {"P", BadgeTint::type}},       {9, {"Mo", BadgeTint::type}},     {20, {"E", BadgeTint::type}},
                 {14, {"K", BadgeTint::keyword}},   {15, {"{}", BadgeTint::secondary}}, {22, {"S", BadgeTint::type}},
                 {24, {"Op", BadgeTint::secondary}}, {25, {"T", BadgeTint::type}},   {1, {"ab", BadgeTint::tertiary}},
                 {99, {"ab", BadgeTint::tertiary}}};
    for (const auto& c : cases) EXPECT_EQ(badgeFor(c.kind), c.badge) << c.kind;
}

TEST(Completion, Placement) {
    // The list starts 36 left of the anchor (200 - 36 = 164) and 3 below its bottom (100 + 16 + 3
    // = 119). Its height is 24 per row plus 8, so 3 rows take 80 and the limit of 8 rows takes
    // 200. Above the line, the top is 560 - 3 - 80 = 477; at the right edge, x is 1000 - 8 - 460 =
    // 532.
    const QRectF content(0, 0, 1000, 600);
    struct Case {
        QRectF anchor;
        int rows;
        QRectF frame;
    } cases[] = {
        {{200, 100, 1, 16}, 3, {164, 119, 460, 80}},     // below the line
        {{200, 100, 1, 16}, 20, {164, 119, 460, 200}},   // at most 8 rows
        {{200, 560, 1, 16}, 3, {164, 477, 460, 80}},     // no room below: above
        {{900, 100, 1, 16}, 3, {532, 119, 460, 80}},     // pushed left, 8 inside
        {{10, 100, 1, 16}, 3, {8, 119, 460, 80}},        // kept 8 from the left
    };
    for (const auto& c : cases) EXPECT_EQ(popupPlacement(c.anchor, content, c.rows), c.frame) << c.anchor.x();
    // Narrower than the list: it stays at the left.
    EXPECT_EQ(popupPlacement({200, 10, 1, 16}, QRectF(0, 0, 300, 600), 1).x(), 8);
}

TEST(Completion, AcceptReplacesTheWordAndSelectsTheFirstStop) {
    const QString text = "x = valu";
    const auto plain = acceptCompletion(text, 8, {"value", "", "", 6, "value", false, true});
    EXPECT_EQ(plain.edit, (TextReplace{4, 4, "value", 9}));
    EXPECT_EQ(plain.selectionStart, 9);
    EXPECT_TRUE(plain.stops.empty());

    // The text goes in at 4, so the placeholder a is selected at 6 to 7. The stops left over are
    // pairs of start and length in the edited document: b at 9 with length 1, then $0 at 11 with
    // length 0.
    const auto snippet = acceptCompletion(text, 8, {"f", "f(${1:a}, ${2:b})$0", "", 3, "f", true, false});
    EXPECT_EQ(snippet.edit.insert, "f(a, b)");
    EXPECT_EQ(std::pair(snippet.selectionStart, snippet.selectionEnd), std::pair(6, 7));
    EXPECT_EQ(snippet.stops, (std::vector<std::pair<int, int>>{{9, 1}, {11, 0}}));
}

}  // namespace
