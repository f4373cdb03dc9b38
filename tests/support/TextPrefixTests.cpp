// Cutting a text to a number of characters, as messages that quote tool output do.
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace pevra;

TEST(TextPrefix, CountsCharactersNotBytes) {
    EXPECT_EQ(Text::prefixCharacters("héllo", 2), "hé");
    EXPECT_EQ(Text::prefixCharacters("e\xCC\x81te", 1), "e\xCC\x81");  // e + combining acute is one character
    EXPECT_EQ(Text::prefixCharacters("abc", 3), "abc");
    EXPECT_EQ(Text::prefixCharacters("abc", 10), "abc");
    EXPECT_EQ(Text::prefixCharacters("abc", 0), "");
    EXPECT_EQ(Text::prefixCharacters("", 5), "");
}

TEST(TextSuffix, KeepsTheLastCharactersWhole) {
    EXPECT_EQ(Text::suffixCharacters("héllo", 4), "éllo");
    EXPECT_EQ(Text::suffixCharacters("te\xCC\x81", 1), "e\xCC\x81");  // never split from its accent
    EXPECT_EQ(Text::suffixCharacters("日本語のエラー", 3), "エラー");
    EXPECT_EQ(Text::suffixCharacters("abc", 10), "abc");
    EXPECT_EQ(Text::suffixCharacters("abc", 0), "");
    EXPECT_EQ(Text::suffixCharacters("", 5), "");
}
