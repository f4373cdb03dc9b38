/*
 * Checks the home screen's text helpers by calling them directly, with no window and no event
 * loop. Tables pair an input with the exact string expected, so a change of wording, punctuation
 * or plural fails here. The composer test reuses one result variable, so its checks describe the
 * latest call only.
 */
#include "home/HomeText.h"
#include "home/RebuildButton.h"
#include "home/Welcome.h"

#include <gtest/gtest.h>

using namespace pevra;
using Status = TaskRecord::Status;

namespace {

// Sets just the two fields the rows below vary; the rest of the record keeps its defaults.
TaskRecord task(Status status, bool isBase = false) {
    TaskRecord r;
    r.status = status;
    r.isBase = isBase;
    return r;
}

}  // namespace

// The rows fix an order of precedence: reviews, with working tasks appended, then running apps,
// then the idle sentences. An empty folder that is no repository but has one app running still
// reports the app. A base task counts as working but not as a review, so the third row gives "1
// working." from two records.
TEST(HomeSummary, CountsReviewsAndWorkThenFallsBackToRunningApps) {
    struct Case {
        HomeCounts counts;
        const char* line;
    };
    const Case cases[] = {
        {{{task(Status::needsReview)}, 0, true}, "1 task needs your review."},
        {{{task(Status::needsReview), task(Status::needsReview), task(Status::working)}, 0, true},
         "2 tasks need your review · 1 working."},
        {{{task(Status::needsReview, true), task(Status::working, true)}, 0, true}, "1 working."},
        {{{task(Status::idle)}, 2, true}, "Nothing waiting on you; 2 apps running."},
        {{{}, 1, false}, "Nothing waiting on you; 1 app running."},
        {{{task(Status::done)}, 0, true}, "Nothing in progress."},
        {{{}, 0, false}, "Not a git repository: tasks work on the folder directly."},
    };
    for (const auto& c : cases) EXPECT_EQ(homeSummary(c.counts), c.line);
    EXPECT_EQ(homeStatusLine("main", 1), "main · 1 simulator booted");
    // Zero takes the plural, so the singular must be tied to exactly one.
    EXPECT_EQ(homeStatusLine("HEAD", 0), "HEAD · 0 simulators booted");
}

// A carriage return and U+2028 end a line just as a newline does, so "one\r\ntwo" must leave no
// stray return. Block marks such as a heading's # stay, since the result is one line of text and
// not a rendered document.
TEST(HomePlain, TakesTheFirstNonEmptyLineAsPlainText) {
    const std::pair<std::string, std::string> cases[] = {
        {"**Fixed** the `login` [button](https://example.com)", "Fixed the login button"},
        {"\n\n_First_ line\nsecond **line**", "First line"},
        {"one\r\ntwo", "one"},
        {"a\u2028b", "a"},
        {"# Not a heading", "# Not a heading"},
        {"- not a list", "- not a list"},
        {"1. not a list", "1. not a list"},
        {"", ""},
        // White space is kept, a line of nothing else too.
        {"   ", "   "},
        {"\n \t\nnext", " \t"},
        {"  *Done*  ", "  Done  "},
        {"    **not** code", "    not code"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(plainLine(in), out) << in;
    // A summary of megabytes: the first line only.
    std::string big = "Done *quickly*\n" + std::string(4'000'000, 'x');
    // Only the text is compared, so slow handling of the 4,000,000 trailing characters would show
    // as a longer run and not as a failure.
    EXPECT_EQ(plainLine(big), "Done quickly");
}

TEST(Composer, BlankShakesBusyWaitsAPlainFolderForcesTheCheckout) {
    auto s = composerStart(" \n\t", false, "", false, true);
    EXPECT_EQ(s.action, ComposerStart::Action::shake);
    s = composerStart("Add a list", true, "", false, true);
    EXPECT_EQ(s.action, ComposerStart::Action::wait);
    // The prompt is trimmed at both ends, and an empty simulator name comes back as no device.
    s = composerStart("  Add a list\n", false, "", false, true);
    EXPECT_EQ(s.action, ComposerStart::Action::create);
    EXPECT_EQ(s.prompt, "Add a list");
    EXPECT_FALSE(s.device);
    EXPECT_FALSE(s.onCheckout);
    // The last argument alone turns the checkout on: the one before it is false here too.
    s = composerStart("Add a list", false, "iPhone 16", false, false);
    EXPECT_EQ(s.device, "iPhone 16");
    EXPECT_TRUE(s.onCheckout);
    EXPECT_EQ(composerFailure(std::nullopt), "Couldn't create the task.");
    EXPECT_EQ(composerFailure(std::string("no")), "no");
}

// The expected names hold at most two words. In "Let's track RUNNING" the apostrophe splits off an
// S, so Let and S fill both places and the rest is dropped. Input made up of stop words alone
// falls back to "My App", as empty input does.
TEST(Welcome, ProjectNamesSkipStopWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"a simple todo list app for me", "Todo List"},
        {"2048 puzzle", "2048 Puzzle"},
        {"I want an app that shows the weather", "Shows Weather"},
        {"make a new app for me", "My App"},
        {"", "My App"},
        {"café-finder, please!", "Café Finder"},
        {"Let's track RUNNING", "Let S"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(projectName(in), out) << in;
    // Unlike the name, the prompt keeps every word; only the outer white space goes.
    EXPECT_EQ(welcomePrompt("  I want an app that shows the weather \n"),
              "Build this app in the new SwiftUI project: I want an app that shows the weather");
}

// A single label such as "acme" passes, so a dot is not required. Empty labels, inner spaces,
// slashes and non-ASCII letters each give the default, while outer white space is trimmed first.
TEST(Welcome, OnlyAReverseDnsOrganizationIsUsed) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.acme", "com.acme"},
        {"  io.my-team.apps\t", "io.my-team.apps"},
        {"acme", "acme"},
        {"", defaultOrganizationID},
        {"   ", defaultOrganizationID},
        {".acme", defaultOrganizationID},
        {"com..acme", defaultOrganizationID},
        {"com.acme.", defaultOrganizationID},
        {"com.ac me", defaultOrganizationID},
        {"com.açme", defaultOrganizationID},
        {"com/acme", defaultOrganizationID},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(organizationID(in), out) << in;
}

TEST(HomePlain, BlockMarksStayButInlineMarkupAtTheStartIsRead) {
    const std::pair<std::string, std::string> cases[] = {
        {"*Fixed* it", "Fixed it"},
        {"__Bold__ start", "Bold start"},
        {"> quoted", "> quoted"},
        {"---", "---"},
        {"```swift", "```swift"},
        {"2048 tiles", "2048 tiles"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(plainLine(in), out) << in;
}

// The other title offers the opposite of the current setting: with returning off it offers to
// return, and with it on, the first screen.
TEST(RebuildControl, WordsFollowTheReturnSetting) {
    const auto off = rebuildWords(false);
    EXPECT_EQ(off.help, "Rebuild and relaunch with every waiting change (Ctrl+B)");
    EXPECT_EQ(off.otherTitle, "Rebuild and Return to This Screen");
    const auto on = rebuildWords(true);
    EXPECT_EQ(on.help, "Rebuild, relaunch and come back to this screen (Ctrl+B)");
    EXPECT_EQ(on.otherTitle, "Rebuild on the First Screen");
    RebuildButton noRun;  // no task run yet: the setting reads off and the presses do nothing
    EXPECT_EQ(noRun.otherTitle(), "Rebuild and Return to This Screen");
    // No expectation follows these presses; they pass by returning without a run to act on.
    noRun.rebuild();
    noRun.rebuildOther();
}
