/*
 * Exercises regex matching, escaping and substitution, then the round trip of JSON values through
 * XML property lists, including which failures throw PevraError.
 */
#include "support/PevraError.h"
#include "support/PropertyList.h"
#include "support/Regex.h"

#include <gtest/gtest.h>

using namespace pevra;

TEST(Regex, EscapedTextMatchesOnlyItself) {
    for (std::string literal : {"A+B (1).swift", "a.b*c?[d]{e}^f$g|h\\i/j-k#l", "plain"}) {
        // Anchored at both ends, so the extra x below must make the match fail.
        Regex::Pattern p("^" + Regex::escapedPattern(literal) + "$");
        EXPECT_TRUE(p.found(literal)) << literal;
        EXPECT_FALSE(p.found(literal + "x")) << literal;
    }
    EXPECT_FALSE(Regex::Pattern(Regex::escapedPattern("a.c")).found("abc"));
    EXPECT_THROW(Regex::Pattern("(unclosed"), PevraError);
}

TEST(Regex, GroupsAndByteOffsetsInUTF8) {
    Regex::Pattern p("(é+)(x)?-(\\d+)");
    auto m = p.first("naïve éé-42 tail");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(0), "éé-42");
    EXPECT_EQ(m->start(), 7u);  // "naïve " is seven bytes
    // The optional group took no part in the match, yet the digits keep number 3.
    EXPECT_FALSE(m->hasGroup(2));
    EXPECT_EQ(m->group(3), "42");
    EXPECT_EQ(p.all("é-1 éé-2 x").size(), 2u);
}

TEST(Regex, ReplacementTemplatesAndLiterals) {
    Regex::Pattern p("(\\w+)=(\\w+)");
    EXPECT_EQ(p.replacingWithTemplate("a=1, b=2", "$2:$1"), "1:a, 2:b");
    // Unescaped, $1 would expand to a and $0 to a=1.
    EXPECT_EQ(p.replacingWithTemplate("a=1", Regex::escapedTemplate("$1 \\ $0")), "$1 \\ $0");
    EXPECT_EQ(p.replacingLiterally("a=1, b=2", "$1"), "$1, $1");
}

TEST(PropertyList, XMLRoundTrip) {
    JSONValue value = {{"aps-environment", "development"}, {"flag", true}, {"count", -3}, {"list", {"a", "b"}}, {"ratio", 0.5}};
    auto back = PropertyList::parse(PropertyList::xml(value));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, value);
    EXPECT_EQ(PropertyList::parse("not a plist"), std::nullopt);
    // Property lists have no null type, so this throws, whereas unparsable input above gives
    // nullopt.
    EXPECT_THROW(PropertyList::xml({{"a", nullptr}}), PevraError);
}
