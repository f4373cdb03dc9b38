/*
 * Checks how build output becomes one error to show, and how failure text becomes advice. Each
 * table pairs an input text with the exact result, and nullopt marks text that must give none.
 * BuildIssue::first picks a single issue out of a log, and location() shortens it to a file name
 * and line. StartFailure::words picks at most one pair of strings, and its answer can change when
 * a compile error stands in the same text. hasCompileError is held to a regular expression and
 * accepts different lines from first.
 */
#include "BuildLogFixture.h"
#include "xcode/BuildIssue.h"
#include "xcode/StartFailure.h"

#include <gtest/gtest.h>
#include <regex>

using namespace pevra;
using Words = StartFailure::Words;

namespace {
// A located issue has at least a file and a line; only the column may be missing, as for
// "/p/A.swift:7: error:".
BuildIssue located(std::string file, int64_t line, std::optional<int64_t> column, std::string message) {
    return BuildIssue{std::move(file), line, column, std::move(message)};
}
// File, line and column are empty together here, so a half-read place such as "/p/A.swift:x:4:"
// must not leave its file behind in the issue.
BuildIssue messageOnly(std::string message) { return BuildIssue{std::nullopt, std::nullopt, std::nullopt, std::move(message)}; }
}  // namespace

// Without a located line, the first usable plain message is the answer. Blank messages and
// summaries such as "Build failed" or "Command SwiftCompile failed" are passed over, whatever
// their case, and a log with nothing else gives no issue.
TEST(BuildIssue, FirstErrorTable) {
    struct Row {
        std::string output;
        // nullopt means that no issue may be returned at all, not an issue with an empty message.
        std::optional<BuildIssue> issue;
    };
    const Row rows[] = {
        {"", std::nullopt},
        {"\n\n\n", std::nullopt},
        {"/Users/me/App/ContentView.swift:12:5: error: cannot find 'x' in scope",
         located("/Users/me/App/ContentView.swift", 12, 5, "cannot find 'x' in scope")},
        {"/p/A.swift:7: error: expected '}'", located("/p/A.swift", 7, std::nullopt, "expected '}'")},
        {"/p/A.swift:7:x: error: m", located("/p/A.swift", 7, std::nullopt, "m")},
        {"/p/A.h:3:10: fatal error: 'B.h' file not found", located("/p/A.h", 3, 10, "'B.h' file not found")},
        {"A.swift:3:4: error: m", messageOnly("m")},
        {"/p/A.swift:x:4: error: m", messageOnly("m")},
        {"/p/A.swift:+3:-4: error: m", located("/p/A.swift", 3, -4, "m")},
        {"/p/A.swift:99999999999999999999: error: m", messageOnly("m")},
        {"/p/A.swift:3:4:5: error: m", located("/p/A.swift", 3, 4, "m")},
        {"error: emit-module command failed with exit code 1\n/p/B.swift:2:1: error: m",
         located("/p/B.swift", 2, 1, "m")},
        {"error: first thing\nerror: second thing", messageOnly("first thing")},
        {"error: Build failed\nerror: fatalError\n   error: The following build commands failed:", std::nullopt},
        {"error: Build failed\nerror: fatal error", messageOnly("fatal error")},
        {"error: Command SwiftCompile failed with a nonzero exit code\nerror: real one", messageOnly("real one")},
        {"error: command CompileSwiftSources failed\nerror: EMIT-MODULE command failed", std::nullopt},
        {"error:      \nerror: \t \n", std::nullopt},
        {"\u3000\t/p/A.swift:1:2: error: \u00A0spaced out\u2003 ", located("/p/A.swift", 1, 2, "spaced out")},
        {"warning: /p/A.swift:1:2: note error: m", messageOnly("m")},
        {"/p/A.swift:1:2: warning: unused\n/p/A.swift:3:4: Error: case matters", std::nullopt},
        // A located line wins whatever its message says.
        {"/p/A.swift:1:2: error: build failed", located("/p/A.swift", 1, 2, "build failed")},
    };
    // EXPECT_EQ lets the later rows run after a mismatch, and the streamed output tells which row
    // failed.
    for (const auto& row : rows) EXPECT_EQ(BuildIssue::first(row.output), row.issue) << row.output;
}

TEST(BuildIssue, FailedBuildLogAndLocation) {
    // The root only fills in "$ROOT"; the path expected below starts with /Users/me and so does
    // not depend on it.
    auto log = buildlogfixture::load("failed-build.log", "/unused");
    auto issue = BuildIssue::first(log);
    // ASSERT ends the test here when there is no issue, before the optional is dereferenced.
    ASSERT_TRUE(issue);
    EXPECT_EQ(*issue, located("/Users/me/App/ContentView.swift", 12, 5, "cannot find 'x' in scope"));
    // The folder and the column 5 are both left out of the short form.
    EXPECT_EQ(issue->location(), "ContentView.swift:12");

    EXPECT_EQ(messageOnly("m").location(), std::nullopt);
    // A column without a line is not shown. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ((BuildIssue{"/p/A.swift", std::nullopt, 3, "m"}.location()), "A.swift");
    EXPECT_EQ((BuildIssue{"A.swift", 4, std::nullopt, "m"}.location()), "A.swift:4");
}

TEST(StartFailure, HasCompileErrorAgreesWithItsPattern) {
    // The pattern asks for a known extension, a line, perhaps a column, then a space and "error:".
    // Unlike BuildIssue::first it takes relative paths and numbers of any length, but not "fatal
    // error:".
    const std::regex pattern(R"(\.(swift|m|mm|c|cc|cpp|h|metal):\d+:(\d+:)? error:)");
    // The near misses each break one part: "A.swift:1:2:3:" has a number too many, "A.swift::2:"
    // lacks the line, and "A.hpp" only begins like the extension h. In the last text the first
    // match is enough.
    const std::string texts[] = {
        "/p/A.swift:1:2: error: x", "/p/A.swift:1: error: x", "A.m:3:4: error: x", "A.mm:3: error: x",
        "x.c:12:34: error: y", "x.cc:1:1: error:", "x.cpp:1:1: error:", "x.h:9: error:", "k.metal:1:1: error:",
        "A.swift:1:2:3: error: x", "A.swift::2: error: x", "A.swift:1:2:error: x", "A.swift:1:2: warning: x",
        "A.swift:a:2: error: x", "A.swiftx:1:2: error: x", "Aswift:1:2: error: x", "A.hpp:1:2: error: x",
        "A.swift:1:2: fatal error: x", "log\nA.swift:1:2: error: x\nmore", ".swift:1: error:", "A.SWIFT:1:2: error: x",
        "error: A.swift:1:2: error: x", "A.swift:12345678901234567890: error: x", "", "A.swift:1:2: error",
        "A.swift:1: error: first .h:2:3: error: second",
    };
    // The expected value comes from the pattern itself, so a change to what hasCompileError
    // accepts has to be made in both places.
    for (const auto& text : texts)
        EXPECT_EQ(StartFailure::hasCompileError(text), std::regex_search(text, pattern)) << text;
    EXPECT_TRUE(StartFailure::hasCompileError(buildlogfixture::load("failed-build.log", "/unused")));
}

TEST(StartFailure, WordsTable) {
    // Both strings are compared in full, so changing a single character of the shown wording means
    // changing it here too.
    const Words installed{"Xcode isn't installed", "Pevra builds with Xcode. Install it from the App Store, open it once, then try again."};
    const Words notSelected{"Xcode isn't selected",
                            "The command line tools point away from Xcode. Choose an Xcode in Settings › General, then try again."};
    const Words noSchemes{"No schemes yet",
                          "Open the project in Xcode once so it makes its schemes (Product › Scheme › Manage Schemes), then try again."};
    const Words noSimulator{"No iPhone simulator",
                            "Xcode has no iOS simulator to run on. Add an iOS runtime in Xcode › Settings › Components, then run again."};
    const Words stalled{"The simulator didn't start", "It stalled while booting. Pick another device, or run again to restart it."};
    const Words notApp{"Not an app scheme", "This scheme doesn't build an iOS app. Pick the app's scheme."};
    const Words signing{"Signing needs a team", "Choose a team in the project's Signing settings, or sign to run locally."};
    const Words noMatch{"No simulator matches",
                        "The scheme can't run on this simulator. Pick another device, or check the target's minimum iOS version."};
    // The reason must bring its own full stop, because only a space and the fixed advice are
    // added. "Reason: The file is damaged" gains a stop, "gone." keeps its single one, and text
    // without a "Reason:" part is used whole and unchanged.
    auto unreadable = [](const std::string& reason) {
        return Words{"Xcode can't read the project",
                     reason + " Open it in Xcode to see what's wrong, or restore the file from git, then try again."};
    };
    // The leading newline puts the error on a line of its own after the failure text. It turns the
    // signing text, which alone gives the signing words, into one that gives none.
    const std::string compileError = "\n/p/A.swift:1:2: error: x";

    struct Row {
        std::string text;
        std::optional<Words> words;
    };
    // Phrases are found in any case, but the version is cut out only in the normal spelling:
    // "Xcode 15.4 is older than Pevra supports" yields "Xcode 15.4", while the capital form is
    // quoted whole. The message about another process loses its "(process 812)" part and all that
    // follows it.
    const Row rows[] = {
        {"", std::nullopt},
        {"something else went wrong", std::nullopt},
        {"no Xcode installed", installed},
        {"NO XCODE INSTALLED at /Applications", installed},
        {"Xcode 15.4 is older than Pevra supports",
         Words{"Xcode is too old", "Xcode 15.4 is installed; Pevra needs Xcode 16 or later. Update it, or pick a newer one in Settings."}},
        {"XCODE 15 IS OLDER THAN PEVRA SUPPORTS",
         Words{"Xcode is too old",
               "XCODE 15 IS OLDER THAN PEVRA SUPPORTS is installed; Pevra needs Xcode 16 or later. Update it, or pick a newer one in Settings."}},
        {"xcode-select: error: tool 'xcodebuild' requires Xcode", notSelected},
        {"active developer directory '/Library/Developer/CommandLineTools' is a command line tools instance", notSelected},
        {"Unable to read project 'App.xcodeproj'. Reason: The file is damaged", unreadable("The file is damaged.")},
        {"Unable to read workspace 'W'. Reason: gone.Reason: twice", unreadable("gone.")},
        {"Unable to read project 'App.xcodeproj'.", unreadable("Unable to read project 'App.xcodeproj'.")},
        {"The project App.xcodeproj is missing its inner project.pbxproj", unreadable("The project App.xcodeproj is missing its inner project.pbxproj")},
        {"The project has no schemes", noSchemes},
        {"xcodebuild found no schemes", noSchemes},
        {"No iOS simulator available", noSimulator},
        {"another Pevra process already has this project open (process 812). One Pevra session per project: stop it there first.",
         Words{"Open somewhere else", "another Pevra process already has this project open. Stop it there, then run again here."}},
        {"the device did not finish booting in 120 s", stalled},
        // Causes 1 to 8 speak even when a compile error is there too.
        {"the device did not finish booting" + compileError, stalled},
        {"No Xcode installed" + compileError, installed},
        // Causes 10 to 12 never do.
        {"Signing for \"App\" requires a development team." + compileError, std::nullopt},
        {"Supported platforms for the buildables in the current scheme is empty.", notApp},
        {"The workspace does not contain a scheme named \"X\".", notApp},
        {"The scheme App is not currently configured for the run action.", notApp},
        {"no iOS application target in this scheme", notApp},
        {"Signing for \"App\" requires a development team.", signing},
        {"Unable to find a destination matching the provided destination specifier", noMatch},
        // The earlier rule wins.
        {"has no schemes; no iOS simulator available", noSchemes},
        {"no ios application target; requires a development team", notApp},
        {"requires a development team; unable to find a destination", signing},
    };
    for (const auto& row : rows) EXPECT_EQ(StartFailure::words(row.text), row.words) << row.text;
}
