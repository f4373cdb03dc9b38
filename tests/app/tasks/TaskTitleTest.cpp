/*
 * Feeds prompts to deriveTitle and compares the whole returned title, so a cut, capital or
 * fallback that is off by one character fails. The first test is a table of phrase cuts, line
 * breaks, blank prompts, length and upper-casing; the second pins the unit in which cut positions
 * are counted.
 */
#include "tasks/ProjectStore.h"

#include <gtest/gtest.h>

using namespace pevra;

TEST(TaskTitle, PromptsToTitles) {
    // Ten letters over the 60 that stay whole: the expected title keeps 58 letters and adds an
    // ellipsis, 59 characters in all.
    const std::string seventy(70, 'a');
    struct Case {
        std::string prompt, title;
    } cases[] = {
        {"Add a settings screen. Verify it works", "Add a settings screen"},
        {"build a todo app and check that items persist", "Build a todo app"},
        {"Show the weather; then add a chart and verify", "Show the weather"},
        {"Fix it. Then test", "Fix it. Then test"},  // both phrases too early to cut
        {"make it pop and test", "Make it pop and test"},
        {"Make a list. Then add search. Verify it", "Make a list. Then add search"},
        {"add a dark mode toggle to settings.\nThen make it blue\nand round", "Add a dark mode toggle to settings"},
        {"  \n\t first line\u2028second", "First line"},
        {"", "New task"},
        {"   \n  ", "New task"},
        {"...", "New task"},
        {seventy, "A" + std::string(57, 'a') + "\u2026"},
        {std::string(60, 'b'), "B" + std::string(59, 'b')},  // 60 stays whole
        {"\u00dfmall letter first and test it", "SSmall letter first"},  // ICU's full upper-casing
        {"\u00e9clair recipe app AND VERIFY", "\u00c9clair recipe app"},
    };
    for (const auto& c : cases) EXPECT_EQ(deriveTitle(c.prompt), c.title) << c.prompt;
}

// Offsets count UTF-16 units: an emoji takes two, so the phrase after it starts at 13.
TEST(TaskTitle, CutOffsetsCountUTF16Units) {
    EXPECT_EQ(deriveTitle("\U0001F600 a b c d ef. rest"), "\U0001F600 a b c d ef");   // ". " at 13
    // The accented letter is two UTF-8 bytes but one UTF-16 unit, so counting bytes would put the
    // phrase at 13 and cut here too.
    EXPECT_EQ(deriveTitle("\u00e9 a b c d ef. rest"), "\u00c9 a b c d ef. rest");  // ". " at 12
}
