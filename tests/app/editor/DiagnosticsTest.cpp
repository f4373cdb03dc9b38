#include "editor/Diagnostics.h"

#include <gtest/gtest.h>

using namespace pevra::editor;
using Server = pevra::SourceKitLSP::Diagnostic;

namespace {

TEST(Diagnostics, ConversionPlacesRangesWithinTheText) {
    const QString text = "let a_b1234 = x\n  y\nz";  // lines start at 0, 16, 20
    struct Case {
        Server in;
        int location, length;
    } cases[] = {
        {{0, 4, 0, 11, 1, "e"}, 4, 7},
        {{0, 4, 0, 4, 1, "e"}, 4, 7},     // empty: the word at its start
        {{0, 3, 0, 3, 1, "e"}, 3, 1},     // at a space: that space
        {{0, 40, 0, 50, 1, "e"}, 15, 1},  // past the line's end: its end, then one unit
        {{1, 2, 9, 0, 2, "w"}, 18, 3},    // end line past the end: the text's end
        {{7, 0, 7, 0, 1, "e"}, 20, 1},    // past the end: the last unit
        {{-3, -1, 0, 3, 1, "e"}, 0, 3},   // negative numbers count as 0
        {{1, 0, 0, 0, 1, "e"}, 16, 1},    // end before start: empty, widened
    };
    for (const auto& c : cases) {
        const auto out = convertDiagnostics(text, {c.in});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(std::pair(out[0].location, out[0].length), std::pair(c.location, c.length))
            << c.in.line << ":" << c.in.character;
    }
    EXPECT_EQ(convertDiagnostics(u"", {{0, 0, 0, 0, 1, "e"}})[0].length, 0);
    EXPECT_EQ(convertDiagnostics(text, {{-2, 0, 0, 1, 1, "e"}})[0].line, 1);
}

TEST(Diagnostics, SortDropsHintsAndCutsMessages) {
    const QString text = "let a = b\nlet c = d";
    const auto out = convertDiagnostics(text, {{1, 4, 1, 5, 2, "late"},
                                               {0, 4, 0, 5, 3, "note"},
                                               {0, 4, 0, 5, 4, "hint"},
                                               {0, 4, 0, 5, 2, "warn"},
                                               {0, 4, 0, 5, 1, "error\nmore lines"}});
    std::vector<QString> messages;
    for (const auto& d : out) messages.push_back(d.message);
    EXPECT_EQ(messages, (std::vector<QString>{"error", "warn", "note", "late"}));
    EXPECT_EQ(out.back().line, 2);
    EXPECT_EQ(pillText(out, out[0]), QString::fromUtf8("error  \u00B7  2 more"));
    EXPECT_EQ(pillText(out, out[3]), "late");
}

TEST(Diagnostics, ShiftFollowsEdits) {
    // One diagnostic at [10, 15); an edit at `location` changing the length by `change`.
    struct Case {
        int location, change, start, length;
    } cases[] = {
        {8, 2, 12, 5},    // insert before: moves
        {10, 2, 12, 5},   // insert at its start: moves
        {12, 2, 10, 7},   // insert inside: grows
        {15, 2, 10, 5},   // insert at its end: unchanged
        {4, -3, 7, 5},    // delete wholly before: moves left
        {12, -2, 10, 3},  // delete from inside: shrinks
        {11, -9, 10, 1},  // ... to no less than 1
        {8, -4, 10, 5},   // it begins inside the deleted run: stays
        {10, 0, 10, 5},
    };
    for (const auto& c : cases) {
        std::vector<CodeDiagnostic> list{{10, 5, 1, "e", 1}};
        shiftDiagnostics(list, c.location, c.change);
        EXPECT_EQ(std::pair(list[0].location, list[0].length), std::pair(c.start, c.length))
            << c.location << " " << c.change;
    }
    std::vector<std::pair<int, int>> stops{{2, 3}, {10, 1}};
    shiftStops(stops, 5, 4);
    EXPECT_EQ(stops, (std::vector<std::pair<int, int>>{{2, 3}, {14, 1}}));
}

}  // namespace
