// What a whole-file injection concludes from the runtime's answer: an image that swapped nothing
// in goes to a rebuild, and values the app reads once get their sentence.
#include <gtest/gtest.h>

#include "reload/InjectVerdicts.h"

using namespace pevra;

TEST(InjectVerdicts, NothingSwappedOnlyWhenTheAppTookNothingOutsidePreviews) {
    // A reply that passes on its own: ok, zero symbols and no classes key. Most rows keep it and
    // change one other input, so a failing row points at the condition that broke.
    const JSONValue none = {{"ok", true}, {"symbols", 0}};
    // One context more than a verdict names, so App.D has to be dropped from the expected list.
    const std::vector<std::string> four = {"App.A", "App.B", "App.C", "App.D"};
    using List = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        JSONValue reply;
        std::vector<std::string> contexts;
        bool layoutEmpty, layoutTypes;
        // A list means the verdict holds and names the contexts; nullopt means there is no
        // verdict. An empty list is not expected, which is why a row with nothing but a preview
        // context gives nullopt.
        List expected;
    } cases[] = {
        {"nothing taken", none, {"App.A"}, true, false, List{{"App.A"}}},
        {"first three contexts named", none, four, true, false, List{{"App.A", "App.B", "App.C"}}},
        {"previews left out", none, {"App.P.$preview", "App.A"}, true, false, List{{"App.A"}}},
        {"only previews", none, {"App.P.$preview"}, true, false, std::nullopt},
        {"symbols swapped", {{"ok", true}, {"symbols", 2}}, {"App.A"}, true, false, std::nullopt},
        {"symbols not a whole number", {{"ok", true}, {"symbols", 0.5}}, {"App.A"}, true, false, std::nullopt},
        {"symbols missing", {{"ok", true}}, {"App.A"}, true, false, std::nullopt},
        {"classes patched", {{"ok", true}, {"symbols", 0}, {"classes", {"App.A"}}}, {"App.A"}, true, false, std::nullopt},
        {"empty classes", {{"ok", true}, {"symbols", 0}, {"classes", JSONValue::array()}}, {"App.A"}, true, false,
         List{{"App.A"}}},
        {"layout to redo", none, {"App.A"}, false, false, std::nullopt},
        {"plan with layout types", none, {"App.A"}, true, true, std::nullopt},
        {"failed reply", {{"ok", false}, {"symbols", 0}}, {"App.A"}, true, false, std::nullopt},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name in the message
    // tells which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(InjectVerdicts::nothingSwapped(c.reply, c.contexts, c.layoutEmpty, c.layoutTypes), c.expected) << c.name;
}

// A relaunch brings a value read at launch only through code the image reached: with nothing
// rebound and no class patched, the new value waits for a rebuild.
TEST(InjectVerdicts, LaunchValuesUnreachedOnlyWhenNothingWasRebound) {
    struct Case {
        const char* name;
        JSONValue reply;
        // Gates the verdict: with the same reply of ok and rebound 0, true expects true and false
        // expects false.
        bool launchValues;
        bool expected;
    } cases[] = {
        {"nothing rebound", {{"ok", true}, {"symbols", 1}, {"rebound", 0}}, true, true},
        {"empty classes", {{"ok", true}, {"rebound", 0}, {"classes", JSONValue::array()}}, true, true},
        {"call sites rebound", {{"ok", true}, {"symbols", 1}, {"rebound", 2}}, true, false},
        {"a class patched", {{"ok", true}, {"rebound", 0}, {"classes", {"App.Store"}}}, true, false},
        {"an older runtime says nothing", {{"ok", true}, {"symbols", 1}}, true, false},
        {"rebound not a whole number", {{"ok", true}, {"rebound", 0.5}}, true, false},
        {"no launch values", {{"ok", true}, {"rebound", 0}}, false, false},
        {"failed reply", {{"ok", false}, {"rebound", 0}}, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InjectVerdicts::launchValuesUnreached(c.reply, c.launchValues), c.expected) << c.name;
}

TEST(InjectVerdicts, LaunchValueSentenceNamesLastPiecesInNumber) {
    // The wording shared by singular and plural. Between the two checks just the names, "is a
    // value" or "are values", and "it" or "them" differ.
    const std::string tail =
        " the app sets once, often at launch (a flag, a configuration): code that already read ";
    const std::string relaunch =
        " keeps the old value until a relaunch (pevra_relaunch, seconds, no rebuild), which starts the app with the new one";
    EXPECT_EQ(InjectVerdicts::launchValueSentence({"App.isBeta"}), "isBeta is a value" + tail + "it" + relaunch);
    // Names are cut to what follows the last dot, so App.Config.isBeta loses both qualifiers,
    // while apiBase has no dot and stays whole. Two names are joined with a comma and take the
    // plural.
    EXPECT_EQ(InjectVerdicts::launchValueSentence({"App.Config.isBeta", "apiBase"}),
              "isBeta, apiBase are values" + tail + "them" + relaunch);
}
