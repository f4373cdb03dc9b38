/*
 * Holds the engine's own JSON reading and writing to what `Json::parse` and `Json::dump` do.
 * `JsonReader` must accept and refuse the same texts and build equal values; its second form of
 * `parse` also takes one top-level member out of the value and hands it back as a string view.
 * Each reader test runs many texts through one reader, so state left by an earlier text, even a
 * refused one, would show in a later result. The last test compares `appendCompact` with `dump`.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/JsonReader.h"

using namespace pevra;

namespace {

/// Equal values of equal types all the way down: `==` alone calls 1 and 1.0 equal.
void expectSame(const JSONValue& ours, const JSONValue& theirs, const std::string& text) {
    // Types come first because the lookups below need both sides to be of one kind. A failed
    // ASSERT leaves only this call, so the callers up the tree go on comparing.
    ASSERT_EQ(ours.type(), theirs.type()) << text;
    // The dump tells -0.0 from 0.0, which `==` calls equal.
    EXPECT_EQ(Json::dump(ours), Json::dump(theirs)) << text;
    EXPECT_EQ(ours, theirs) << text;
    // The walk follows the keys of `theirs`; a member that only `ours` has shows in the dump
    // comparison above.
    if (ours.is_object())
        for (auto it = theirs.begin(); it != theirs.end(); ++it) expectSame(ours.at(it.key()), *it, text);
    if (ours.is_array())
        for (size_t i = 0; i < theirs.size(); ++i) expectSame(ours[i], theirs[i], text);
}

}  // namespace

TEST(JsonReader, ReadsWhatJsonParseReads) {
    // Only agreement is checked, so a text moved between the two groups would still pass. The
    // number rows sit on the edges: 18446744073709551615 is the largest unsigned 64-bit value and
    // one more becomes a double, while 1e400 overflows and is refused but 1e-400 just shrinks to
    // zero. The object around 511 arrays nests 512 deep and the one around 512 nests 513, matching
    // the bare arrays before them.
    const std::vector<std::string> texts = {
        R"({"op":"sessions","token":"abc"})",
        R"({"a":1,"b":-2,"c":1.5,"d":"x","e":true,"f":false,"g":null,"h":[1,[2,{}]],"i":{"j":{"k":[]}}})",
        R"({"a":1,"a":2})",                       // the last of a repeated key
        R"({"n":18446744073709551615,"m":9223372036854775807,"l":-9223372036854775808})",
        R"({"big":18446744073709551616,"neg":-9223372036854775809,"huge":123456789012345678901234567890})",
        R"({"f":1E2,"g":0.1e1,"h":-0.0,"i":1e-400,"j":2.5e-308})",
        R"({"z":-0,"y":[-0],"x":"-0"})", R"({"date":"2026-01-02","n":5})",
        R"({"s":"\u00e9\ud83d\ude00\n\t\"\\\/","u":"\u0000"})",
        "\xEF\xBB\xBF{\"bom\":1}",              // a byte order mark: nlohmann skips it
        " \t\r\n{ \"w\" : [ 1 , 2 ] }\n ",
        "[1,2,3]", "\"text\"", "42", "-7", "3.25", "true", "null",
        // Refused by both.
        "", "{", R"({"a":1,})", "[1,]", R"({"a":01})", "1e400", R"("\ud800")", R"("\udc00x")", "{} {}",
        "{\"a\":\"\x01\"}", "nul", "{'a':1}", "[1 2]",
        std::string(600, '[') + std::string(600, ']'),   // too deep for either
        std::string(512, '[') + std::string(512, ']'), std::string(513, '[') + std::string(513, ']'),
        "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}", "{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}",
    };
    JsonReader reader;
    for (const auto& text : texts) {
        auto ours = reader.parse(text);
        auto theirs = Json::parse(text);
        ASSERT_EQ(ours.has_value(), theirs.has_value()) << text.substr(0, 40);
        if (theirs) expectSame(*ours, *theirs, text);
    }
}

TEST(JsonReader, SetsAsideOneTopLevelMember) {
    struct Case {
        std::string text;
        std::optional<std::string> aside;
        std::string rest;
    };
    // The member leaves the value whatever its type, but only a string is handed back: `"token":5`
    // gives nothing and is still gone from the rest. Members of inner objects and array elements
    // of that name stay. The rest is compared as dumped, with keys sorted, so `id` comes before
    // `op`.
    const std::vector<Case> cases = {
        {R"({"op":"status","token":"t1","id":3})", "t1", R"({"id":3,"op":"status"})"},
        {R"({"op":"status"})", std::nullopt, R"({"op":"status"})"},
        {R"({"token":5,"op":"x"})", std::nullopt, R"({"op":"x"})"},
        {R"({"token":"first","token":"second"})", "second", "{}"},
        {R"({"token":"first","token":null})", std::nullopt, "{}"},     // the last one counts
        {R"({"inner":{"token":"t"}})", std::nullopt, R"({"inner":{"token":"t"}})"},
        {"\xEF\xBB\xBF{\"token\":\"t2\",\"big\":18446744073709551616}", "t2", R"({"big":1.8446744073709552e+19})"},
        {R"(["token"])", std::nullopt, R"(["token"])"},
    };
    JsonReader reader;
    for (const auto& c : cases) {
        // Starts filled, so a parse that finds no token and leaves the variable alone fails the
        // comparison.
        std::optional<std::string_view> aside = "stale";
        auto value = reader.parse(c.text, "token", aside);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(Json::dump(*value), c.rest) << c.text;
        EXPECT_EQ(aside ? std::optional<std::string>(std::string(*aside)) : std::nullopt, c.aside) << c.text;
    }
    // The token is complete here but the closing brace is missing: a refused text must hand back
    // no member, not the one already read.
    std::optional<std::string_view> aside = "stale";
    EXPECT_FALSE(reader.parse(R"({"token":"t")", "token", aside));
    EXPECT_FALSE(aside);
}

TEST(JsonReader, ReadsShorterTextAfterLongerWithTheSameBuffers) {
    JsonReader reader;
    // The long text ends in a closing quote and brace. Were its tail still visible behind the
    // unclosed short text below, the two would join into valid JSON and be accepted.
    std::string longText = R"({"pad":")" + std::string(5000, 'x') + R"(","n":1})";
    ASSERT_TRUE(reader.parse(longText));
    // A short text in the grown buffer must not see the old text's tail.
    EXPECT_FALSE(reader.parse(R"({"pad":"x)"));
    auto value = reader.parse(R"({"n":2})");
    ASSERT_TRUE(value);
    EXPECT_EQ(Json::dump(*value), R"({"n":2})");
}

TEST(JsonWriter, AppendCompactWritesWhatDumpWrites) {
    // The smallest int64 is written as a subtraction because 9223372036854775808 does not fit a
    // signed literal. The length 10 keeps the bytes after the zero (3 + 1 + 6). The strings with
    // broken UTF-8 need a dump that does not throw, as nlohmann's does by default.
    const std::vector<JSONValue> cases = {
        nullptr, true, false, 0, -1, int64_t(-9223372036854775807LL - 1), uint64_t(18446744073709551615ULL), 1.5,
        3.0, -0.0, 1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), "",
        "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t\x01\x1f\x7f end", std::string("nul\0inside", 10),
        "Kyiv · Київ · 東京 · 🍎", "bad \xff\xfe byte", "cut \xE2\x82", JSONValue::array(), JSONValue::object(),
        JSONValue::parse(R"({"b":[1,{"c":null,"a":"x\ny"}],"a":{"":""},"\u00e9\n":2.25})"),
        JSONValue::binary({1, 2, 3}),
    };
    for (const auto& value : cases) {
        // Text already in the buffer must survive, since the writer appends.
        std::string out = "before ";
        Json::appendCompact(out, value);
        EXPECT_EQ(out, "before " + Json::dump(value)) << Json::dump(value);
    }
    // Built by hand because `parse` refuses a text with such a byte; keys must treat it as `dump`
    // does, just like values.
    JSONValue badKey = JSONValue::object();
    badKey["k\xff"] = "v";
    std::string out;
    Json::appendCompact(out, badKey);
    EXPECT_EQ(out, Json::dump(badKey));
}
