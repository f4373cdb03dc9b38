/*
 * Pins the stored form of chat messages: what TranscriptCodec::encode writes for one message and
 * what decode accepts for a whole array of them. Most tests encode a message, then either parse
 * the JSON or wrap it in brackets and decode it again to compare. The last test feeds decode
 * handwritten text, where one unacceptable message makes the whole result empty.
 */
#include "chat/ChatMessage.h"
#include "support/Json.h"

#include <gtest/gtest.h>

using namespace pevra;

namespace {

const std::string id1 = "0B3C5A8E-1F2D-4C6B-9A7E-3D2F1E0C9B8A";

// The id comes from make, so a test that compares the exact encoded text has to set its own id
// first.
ChatMessage sample() {
    ChatMessage m = ChatMessage::make(ChatMessage::Kind::tool, "");
    m.toolName = "screenshot";
    m.toolInput = R"({"path":"/tmp/a"})";
    m.toolResult = "ok";
    m.toolID = "t1";
    return m;
}

std::string repeat(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

}  // namespace

TEST(TranscriptCodec, WritesKeysInOrderAndLeavesOutWhatIsNeverStored) {
    // The three fields set after the id exist only in memory. They get values here so that their
    // absence from the text proves they were skipped, not merely unset.
    ChatMessage m = sample();
    m.id = id1;
    m.streaming = true;
    m.started = std::chrono::system_clock::now();
    m.retry = "again";
    const std::string text = TranscriptCodec::encode(m);
    EXPECT_EQ(text, R"({"id":")" + id1 +
                        R"(","kind":"tool","text":"","toolName":"screenshot","toolInput":"{\"path\":\"/tmp/a\"}","toolResult":"ok",)"
                        R"("toolError":false,"toolID":"t1","attachments":[]})");
    auto back = TranscriptCodec::decode("[" + text + "]");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_FALSE((*back)[0].streaming);
    EXPECT_FALSE((*back)[0].started);
    EXPECT_FALSE((*back)[0].retry);
    // Cleared to match what decode gives back, so that the comparison covers all the remaining
    // fields at once.
    m.streaming = false;
    m.started.reset();
    m.retry.reset();
    EXPECT_EQ((*back)[0], m);
}

TEST(TranscriptCodec, OptionalKeysAppearOnlyWhenSet) {
    struct Case {
        int64_t images;
        std::optional<std::string> shown;
        bool hasImages, hasShown;
    };
    // A count of 0 leaves its key out, but an empty shown string is still written: set and empty
    // differs from not set, and the round trip must keep that difference.
    for (const Case& c : {Case{0, std::nullopt, false, false}, Case{3, std::nullopt, true, false},
                          Case{0, std::string(), false, true}, Case{1, std::string("typed"), true, true}}) {
        ChatMessage m = sample();
        m.imageCount = c.images;
        m.shown = c.shown;
        ChatAttached a{"element", "Save", "top right", 2, ""};
        m.attachments = {a};
        auto json = *Json::parse(TranscriptCodec::encode(m));
        EXPECT_EQ(json.contains("imageCount"), c.hasImages);
        if (c.hasImages) { EXPECT_EQ(json["imageCount"], c.images); }
        EXPECT_EQ(json.contains("shown"), c.hasShown);
        if (c.hasShown) { EXPECT_EQ(json["shown"], *c.shown); }
        EXPECT_FALSE(json.contains("imageData"));
        EXPECT_EQ(json["attachments"][0].dump(), R"({"kind":"element","number":2,"path":"","subtitle":"top right","title":"Save"})");
        auto back = TranscriptCodec::decode("[" + TranscriptCodec::encode(m) + "]");
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)[0], m);
    }
}

TEST(TranscriptCodec, ToolResultsAreCutAtWholeCharacters) {
    ChatMessage m = sample();
    m.toolResult = std::string(25000, 'x');
    auto json = *Json::parse(TranscriptCodec::encode(m));
    EXPECT_EQ(json["toolResult"].get<std::string>(), std::string(20000, 'x'));
    EXPECT_EQ(m.toolResult.size(), 25000u);  // memory keeps the whole result

    // A family emoji is one character of seven code points: the cut never splits one.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // The limit counts characters as a reader sees them, not bytes. Each family takes 18 bytes, so
    // the 20000 kept here come to 360000 bytes, while 20000 plain letters take 20000.
    m.toolResult = repeat(family, 20005);
    json = *Json::parse(TranscriptCodec::encode(m));
    EXPECT_EQ(json["toolResult"].get<std::string>(), repeat(family, 20000));
    // Exactly at the limit nothing is cut.
    m.toolResult = repeat(family, 20000);
    EXPECT_EQ(TranscriptCodec::prefixGraphemes(m.toolResult, 20000), m.toolResult);
}

TEST(TranscriptCodec, ReadsOldAndOddFilesByTheRules) {
    // Left without its closing brace, so that each case can add its own keys and close the object.
    const std::string head = R"({"id":")" + id1 + R"(","kind":"tool","text":"")";
    struct Case {
        std::string body;
        std::optional<int64_t> images;  // none: the whole file fails
    };
    // An imageCount wins over the length of imageData: 5 beats two entries. When it is absent or
    // null, the array's length counts, so [1] gives 1, and imageData that is no array gives 0.
    // Null is accepted for toolName, toolError and attachments, and unknown keys are ignored, but
    // a value of the wrong type, a null or absent text, or an attachment without its number fails
    // the file.
    const Case cases[] = {
        {head + R"(,"imageData":["a","b"]})", 2},
        {head + R"(,"imageData":["a","b"],"imageCount":5})", 5},
        {head + R"(,"imageData":"abc"})", 0},
        {head + R"(,"imageCount":null,"imageData":[1]})", 1},
        {head + R"(,"toolName":null,"toolError":null,"attachments":null,"extra":{"x":1}})", 0},
        {head + R"(,"toolError":"yes"})", std::nullopt},
        {head + R"(,"imageCount":"2"})", std::nullopt},
        {head + R"(,"shown":3})", std::nullopt},
        {R"({"id":")" + id1 + R"(","kind":"robot","text":""})", std::nullopt},
        {R"({"id":"not-a-uuid","kind":"user","text":""})", std::nullopt},
        {R"({"id":")" + id1 + R"(","kind":"user"})", std::nullopt},
        {R"({"id":")" + id1 + R"(","kind":"user","text":null})", std::nullopt},
        {head + R"(,"attachments":[{"kind":"element","title":"A","subtitle":"","path":""}]})", std::nullopt},
        {head + R"(,"attachments":[{"kind":"file","title":"a.png","subtitle":"","number":0,"path":"/a.png"}]})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto back = TranscriptCodec::decode("[" + c.body + "]");
        // Must stop the test on a mismatch, since the next line reads both optionals.
        ASSERT_EQ(back.has_value(), c.images.has_value());
        if (back) { EXPECT_EQ((*back)[0].imageCount, *c.images); }
    }
    // Whole-file failures: truncated, not an array, one bad message among good ones.
    EXPECT_FALSE(TranscriptCodec::decode("[" + head + "}"));
    EXPECT_FALSE(TranscriptCodec::decode("{}"));
    // Index 8 is the case with the unknown kind "robot"; adding or moving cases above it changes
    // what this line tests.
    EXPECT_FALSE(TranscriptCodec::decode("[" + head + "}," + cases[8].body + "]"));
    // An empty list is a success with no messages, which callers can tell from a failed read.
    EXPECT_TRUE(TranscriptCodec::decode("[]"));
    // An escaped slash and any key order read the same.
    auto slashed = TranscriptCodec::decode(R"([{"text":"a\/b","kind":"user","id":")" + id1 + R"("}])");
    ASSERT_TRUE(slashed);
    EXPECT_EQ((*slashed)[0].text, "a/b");
}
