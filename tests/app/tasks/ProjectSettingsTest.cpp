/*
 * Pins down how project settings go from JSON text to a value and back, how two values compare,
 * and how the commit style shapes a message. Decoding falls back to a default for each unusable
 * key and keeps keys it does not know in `extra`, which encoding writes out again beside the known
 * ones. Shipping options may stand flat at the top level or inside a "shipping" object, and
 * encoding writes the object. The tests share no state and touch no files.
 */
#include "tasks/ProjectSettings.h"

#include <gtest/gtest.h>

using namespace pevra;

// Each case spells out the whole result, to show that one bad key leaves the others alone: with a
// title of 12 the title falls back to empty, yet the scheme "App" is still read. When "shipping"
// is an object the flat keys are ignored even for options it lacks, so a flat draftPRs of true
// reads as false there. A "shipping" that is no object is dropped and the flat keys count again.
TEST(ProjectSettings, ReadsKeyByKeyWithDefaults) {
    struct Case {
        const char* text;
        int version;
        std::string title, branchPattern, scheme, baseBranch;
        bool draftPRs, deleteBranch;
        std::vector<std::string> extraKeys;
        const char* why;
    } cases[] = {
        {"{}", 1, "", "pevra/{slug}", "", "", false, true, {}, "empty object"},
        {R"({"version": 7})", 1, "", "pevra/{slug}", "", "", false, true, {}, "later version reads as 1"},
        {R"({"version": 0})", 0, "", "pevra/{slug}", "", "", false, true, {}, "version 0 stays"},
        {R"({"version": "2"})", 1, "", "pevra/{slug}", "", "", false, true, {}, "version as text"},
        {R"({"title": 12, "scheme": "App"})", 1, "", "pevra/{slug}", "App", "", false, true, {}, "numeric title"},
        {R"({"draftPRs": true, "baseBranch": "dev"})", 1, "", "pevra/{slug}", "", "dev", true, true,
         {"baseBranch", "draftPRs"}, "flat shipping keys of older files"},
        {R"({"draftPRs": true, "shipping": {"deleteBranchAfterMerge": false}})", 1, "", "pevra/{slug}", "", "",
         false, false, {"draftPRs"}, "shipping object wins over flat keys"},
        {R"({"shipping": 3, "deleteBranchAfterMerge": false})", 1, "", "pevra/{slug}", "", "", false, false,
         {"deleteBranchAfterMerge"}, "shipping not an object"},
        {R"({"branchPattern": "feature/{slug}", "hooks": [1, {"a": null}], "n": null})", 1, "", "feature/{slug}",
         "", "", false, true, {"hooks", "n"}, "unknown keys carried"},
    };
    for (const auto& c : cases) {
        auto s = ProjectSettings::decode(c.text);
        ASSERT_TRUE(s) << c.why;
        EXPECT_EQ(s->version, c.version) << c.why;
        EXPECT_EQ(s->title, c.title) << c.why;
        EXPECT_EQ(s->branchPattern, c.branchPattern) << c.why;
        EXPECT_EQ(s->scheme, c.scheme) << c.why;
        EXPECT_EQ(s->baseBranch, c.baseBranch) << c.why;
        EXPECT_EQ(s->draftPRs, c.draftPRs) << c.why;
        EXPECT_EQ(s->deleteBranchAfterMerge, c.deleteBranch) << c.why;
        std::vector<std::string> keys;
        // The keys come out in name order, not file order: the case with draftPRs before
        // baseBranch expects baseBranch first. Flat shipping keys stay in `extra` even when their
        // value was taken over.
        for (auto& [k, v] : s->extra) keys.push_back(k);
        EXPECT_EQ(keys, c.extraKeys) << c.why;
    }
    // Text that is no JSON, or JSON whose top level is no object, gives no settings at all instead
    // of defaults.
    for (const char* bad : {"[]", "\"x\"", "nope", "", "3"}) EXPECT_FALSE(ProjectSettings::decode(bad)) << bad;
}

// Only the names of extra keys take part in ==, so code that compares settings to detect a change
// does not notice a new value under an unknown key.
TEST(ProjectSettings, EqualityLooksAtExtraKeysNotValues) {
    auto a = *ProjectSettings::decode(R"({"hooks": [1]})");
    auto b = *ProjectSettings::decode(R"({"hooks": {"x": 2}})");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, ProjectSettings{});
    b.rebuildAutomatically = true;  // memory only
    EXPECT_EQ(a, b);
    b.scheme = "Other";
    EXPECT_NE(a, b);
    EXPECT_EQ(*ProjectSettings::decode("{}"), ProjectSettings{});
}

TEST(ProjectSettings, WritesTheFileForm) {
    ProjectSettings s;
    s.scheme = "SampleTodos";
    // The exact text matters: keys sorted, two blanks of indent, the slash escaped as \/, and the
    // empty title and base branch left out instead of written as "".
    EXPECT_EQ(s.encode(), R"({
  "branchPattern": "pevra\/{slug}",
  "commitStyle": "basic",
  "scheme": "SampleTodos",
  "shipping": {
    "deleteBranchAfterMerge": true,
    "draftPRs": false
  },
  "version": 1
})");
    // Version 0 is written as 1; flat keys and unknown values go back beside the known ones.
    auto old = *ProjectSettings::decode(
        R"({"version": 0, "draftPRs": true, "zeta": {"deep": [1, 2.5, "x"]}, "big": 9007199254740993, "rebuildAutomatically": true})");
    auto written = JSONValue::parse(old.encode());
    EXPECT_EQ(written["version"], 1);
    // The flat key is written twice, once as carried in `extra` and once inside "shipping"; on the
    // next read the object wins.
    EXPECT_EQ(written["draftPRs"], true);
    EXPECT_EQ(written["shipping"]["draftPRs"], true);
    EXPECT_EQ(written["zeta"], JSONValue::parse(R"({"deep": [1, 2.5, "x"]})"));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this fails if unknown numbers
    // pass through floating point.
    EXPECT_EQ(written["big"].get<int64_t>(), 9007199254740993);
    // The in-memory switch is not a key of ours: a file's own key of that name is carried as is.
    EXPECT_EQ(written["rebuildAutomatically"], true);
    EXPECT_FALSE(old.rebuildAutomatically);
    ProjectSettings withBase;
    withBase.baseBranch = "develop";
    withBase.title = "Todos";
    auto w = JSONValue::parse(withBase.encode());
    EXPECT_EQ(w["shipping"]["baseBranch"], "develop");
    EXPECT_EQ(w["title"], "Todos");
}

// A message keeps its own prefix only when that is a lower-case type, with optional scope and "!",
// followed by a colon and a blank. Otherwise the given type is put in front and the first letter
// lowered, also beyond ASCII: "Fix: the crash" becomes "feat: fix: the crash".
TEST(ProjectSettings, CommitMessage) {
    ProjectSettings conventional;
    conventional.commitStyle = "conventional";
    struct Case {
        const char* message;
        const char* expected;
    } cases[] = {
        {"Add the login screen", "feat: add the login screen"},
        {"fix(login)!: keep the session", "fix(login)!: keep the session"},
        {"docs: readme", "docs: readme"},
        {"Fix: the crash", "feat: fix: the crash"},
        {"", "feat: "},
        {"Émoji first", "feat: émoji first"},
        {"fix:no blank", "feat: fix:no blank"},
    };
    for (const auto& c : cases) EXPECT_EQ(conventional.commitMessage(c.message, "feat"), c.expected) << c.message;
    // The style is compared exactly, so "Conventional" with a capital leaves the message as it is,
    // just like the default.
    ProjectSettings basic, capital;
    capital.commitStyle = "Conventional";
    for (const auto* s : {&basic, &capital}) EXPECT_EQ(s->commitMessage("Add it", "feat"), "Add it");
}
