// Cutting a text to a number of characters, as messages that quote tool output do.
#include "support/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The tail is found walking back from the end: it must cut where the whole text's characters do.
TEST(TextSuffix, TheTailOfALongTextCutsWhereTheWholeTextsCharactersDo) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one character
    const std::string flags = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";          // two flags
    const std::vector<std::string> texts = {
        std::string(9000, 'x') + "\r\nerror: end\r\n",
        "build log " + family + " done " + family + family,
        "\xF0\x9F\x87\xBA" + flags + flags + " tail",  // a lone regional indicator before the pairs
        "e\xCC\x81\xCC\x81\xCC\x81 and h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC",
        "bad \xFF\xFE bytes \xE2\x82 at the end \xC3",
        std::string(20, 'a') + "\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81",  // more bytes than characters
    };
    for (const auto& text : texts)
        for (size_t count : {1, 2, 3, 5, 8, 13, 40, 200}) {
            auto chars = Text::graphemes(text);
            std::string expected = chars.size() <= count
                                       ? text
                                       : text.substr(static_cast<size_t>(chars[chars.size() - count].data() - text.data()));
            EXPECT_EQ(Text::suffixCharacters(text, count), expected) << text.substr(0, 60) << " / " << count;
            std::string head = chars.size() <= count ? text : text.substr(0, static_cast<size_t>(chars[count].data() - text.data()));
            EXPECT_EQ(Text::prefixCharacters(text, count), head) << text.substr(0, 60) << " / " << count;
        }
}
