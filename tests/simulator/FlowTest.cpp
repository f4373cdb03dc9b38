/*
 * Checks how a Flow is stored as JSON under .pevra/flows in a project folder. One test saves a
 * flow and loads it again, one tries names that could lead out of that folder, and one decodes
 * objects with a key missing.
 */
#include "TestKit.h"

#include "simulator/Flow.h"
#include "support/Files.h"
#include "support/PevraError.h"

#include <gtest/gtest.h>

using namespace pevra;
using namespace pevra::testkit;

TEST(Flow, RoundTripsThroughItsFile) {
    TempDir project;
    Flow f;
    f.name = "sign in";
    // A whole second, because the stored text has no fraction and the loaded time must compare
    // equal.
    f.created = std::chrono::system_clock::from_time_t(1740821400);  // 2025-03-01T09:30:00Z
    f.steps.push_back({{"op", "tap"}, {"x", 0.5}, {"label", "Sign in"}});
    f.steps.push_back({{"op", "type"}, {"args", JSONValue::parse(R"([1, "a", true, null, {"k": 2.5}])")}});
    f.save(project.path());
    auto text = Files::read(project / ".pevra/flows/sign in.json");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"created\": \"2025-03-01T09:30:00Z\""), std::string::npos);
    EXPECT_LT(text->find("\"created\""), text->find("\"name\""));  // sorted keys
    auto back = Flow::load(project.path(), "sign in");
    EXPECT_EQ(back.name, f.name);
    EXPECT_EQ(back.created, f.created);
    EXPECT_EQ(back.steps, f.steps);
    EXPECT_TRUE(back.steps[1]["args"][0].is_number());  // 1 stays a number, never true
    EXPECT_TRUE(back.steps[1]["args"][2].is_boolean());
}

TEST(Flow, RefusesNamesThatAreNotPlainFileNames) {
    TempDir project;
    // A ".." is refused even inside a name, as in "x..y", and loading refuses the same names as
    // saving.
    for (const char* name : {"", "../escape", "a/b", "..", ".hidden", "x..y", "/abs"}) {
        Flow f;
        f.name = name;
        EXPECT_THROW(f.save(project.path()), PevraError) << name;
        EXPECT_THROW(Flow::load(project.path(), name), PevraError) << name;
    }
    // The refusal has to come before any folder is made, so a bad name leaves no trace in the
    // project.
    EXPECT_FALSE(Files::exists(project / ".pevra"));
    EXPECT_FALSE(Files::exists(project.path() + "/../escape.json"));
}

TEST(Flow, DecodingNeedsAllThreeKeys) {
    auto full = JSONValue::parse(R"({"name": "n", "created": "2025-03-01T09:30:00Z", "steps": [], "extra": 1})");
    EXPECT_EQ(Flow::fromJSON(full).name, "n");
    for (const char* key : {"name", "created", "steps"}) {
        // Each round starts from a fresh copy, so exactly one key is missing; the unknown "extra"
        // key does no harm.
        auto partial = full;
        partial.erase(key);
        EXPECT_THROW(Flow::fromJSON(partial), PevraError) << key;
    }
}
