/*
 * Checks how task records become JSON text and come back, which file holds them for a project
 * folder, and which words stand for a session's state. The record tests start from one fixed
 * sample: encoding gives optional text, empty when a value can't be written, while decoding
 * returns the records or throws. The rejection cases are made by editing the encoder's own output,
 * so they depend on its exact spacing and number format; a change to the written form has to be
 * carried into their search strings as well.
 */
#include "tasks/TaskRecord.h"

#include "TestKit.h"
#include "platform/Shell.h"
#include "storage/Storage.h"
#include "support/Dates.h"
#include "support/Files.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace pevra;

namespace {

// The fixed id and creation date make the encoded text predictable. Fields not set here keep their
// defaults, so tests add just what they are about. 100.5 has an exact binary form, so it prints
// and compares without rounding.
TaskRecord sample() {
    TaskRecord r;
    r.id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    r.title = "Add login screen";
    r.slug = "add-login-screen";
    r.projectSubpath = "";
    r.device = "iPhone 17 Pro";
    r.created = *Dates::from2001(100.5);
    return r;
}

}  // namespace

// The exact text: sorted keys, two-space indent, escaped slashes, upper-case id, dates since 2001,
// absent optionals left out (not null), a false flag kept.
TEST(TasksFile, WritesTheFileForm) {
    TaskRecord r = sample();
    // The slashes in this path are what exercises the escaping.
    r.worktree = "/w/.pevra/worktrees/add-login-screen";
    r.placeholder = false;
    r.sessionID = "";  // an empty conversation id counts as none
    auto text = TasksFile::encode({r});
    // Stops the test here if nothing was encoded, since the next check dereferences the optional.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([
  {
    "cost": 0.0,
    "created": 100.5,
    "device": "iPhone 17 Pro",
    "id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
    "isBase": false,
    "lastSummary": "",
    "placeholder": false,
    "projectSubpath": "",
    "slug": "add-login-screen",
    "status": "idle",
    "title": "Add login screen",
    "worktree": "\/w\/.pevra\/worktrees\/add-login-screen"
  }
])");
    EXPECT_EQ(TasksFile::encode({}), "[]");
}

TEST(TasksFile, RoundTripsEveryField) {
    TaskRecord full = sample();
    full.branch = "pevra/add-login-screen";
    // A space and a non-ASCII letter have to come back unchanged.
    full.worktree = "/w/a b/é";
    full.projectSubpath = "App";
    full.status = TaskRecord::Status::done;
    full.merged = *Dates::from2001(200.25);
    full.sessionID = "s-1";
    full.cost = 1.75;
    full.lastSummary = "Done \"quoted\"";
    full.outcome = "pr merged";
    // One optional flag is true and the next false, so a reader that confuses false with absent
    // fails the comparison.
    full.placeholder = true;
    full.nameByUser = false;
    GitHub::PR pr;
    pr.number = 7;
    pr.url = "https://github.com/o/r/pull/7";
    pr.state = GitHub::PR::State::merged;
    pr.checks = GitHub::PR::Checks::failing;
    pr.approved = true;
    pr.headSHA = "abc";
    pr.checkedAt = *Dates::from2001(300);
    full.pr = pr;
    // The second record leaves the optionals unset, which shows that absent keys read back as
    // absent and that nothing carries over from the full record before it.
    TaskRecord base = sample();
    base.isBase = true;
    auto text = TasksFile::encode({full, base});
    ASSERT_TRUE(text);
    auto back = TasksFile::decode(*text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], full);
    EXPECT_EQ(back[1], base);
    // Nested objects are sorted too.
    EXPECT_LT(text->find("\"approved\""), text->find("\"checkedAt\""));
}

// JSON has no way to write NaN. The valid record in front shows that one bad value fails the whole
// encoding instead of yielding a shorter list.
TEST(TasksFile, EncodingFailsOnNumbersJsonCannotHold) {
    TaskRecord r = sample();
    r.cost = std::nan("");
    EXPECT_FALSE(TasksFile::encode({sample(), r}));
}

TEST(TasksFile, StrictReader) {
    const std::string good = *TasksFile::encode({sample()});
    // Builds a complete pull request with two values pasted in as raw JSON, so a rejection comes
    // from those values and not from a missing key.
    auto pr = [](const std::string& checkedAt, const std::string& number) {
        return R"({"approved": false, "changesRequested": false, "checkedAt": )" + checkedAt +
               R"(, "checks": "none", "headSHA": "abc", "isDraft": false, "number": )" + number +
               R"(, "state": "open", "url": "https://github.com/o/r/pull/7"})";
    };
    // Edits the first match in a fresh copy, so cases don't affect each other. A pattern that
    // isn't found is reported, and replace then throws, so no case runs on unedited text.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // The date limits follow from signed 64-bit nanoseconds since 1970, about 9223372036 seconds
    // either way. 2001 starts at 978307200, so 8300000000 gives 9278307200 and is too large, while
    // 8000000000.5 gives 8978307200.5 and fits. 4294967296 is 2^32, which would become 0 if cut to
    // 32 bits.
    struct Case {
        std::string text;
        bool readable;
        const char* why;
    } cases[] = {
        {good, true, "as written"},
        {with("\"cost\": 0.0,", "\"cost\": 0.0, \"later\": {\"x\": [1]}, \"branch\": null,"), true,
         "extra keys ignored, null optional"},
        {with("\"cost\": 0.0", "\"cost\": 2"), true, "integer cost"},
        {with("0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"), true, "lower-case id"},
        {with("\"status\": \"idle\"", "\"status\": \"paused\""), false, "unknown status"},
        {with("\"status\": \"idle\"", "\"status\": \"Idle\""), false, "status letter case"},
        {with("\"cost\": 0.0,", ""), false, "missing required key"},
        {with("\"cost\": 0.0", "\"cost\": null"), false, "null required key"},
        {with("\"cost\": 0.0", "\"cost\": \"0\""), false, "cost as text"},
        {with("\"isBase\": false", "\"isBase\": 0"), false, "flag as number"},
        {with("\"title\": \"Add login screen\"", "\"title\": 5"), false, "title as number"},
        {with("0F8FAD5B-D9CB-469F-A165-70867728950E", "not-a-uuid"), false, "bad id"},
        {with("\"isBase\": false", "\"isBase\": false, \"pr\": {\"number\": 1}"), false, "incomplete pull request"},
        {with("\"isBase\": false", "\"isBase\": false, \"placeholder\": \"yes\""), false, "flag as text"},
        // Dates and numbers past what they are held in (64 bits of nanoseconds, an int).
        {with("\"created\": 100.5", "\"created\": 8300000000.0"), false, "created past 2262"},
        {with("\"created\": 100.5", "\"created\": -10300000000"), false, "created before 1677"},
        {with("\"created\": 100.5", "\"created\": 8000000000.5"), true, "created in 2254"},
        {with("\"isBase\": false", "\"isBase\": false, \"merged\": 1e300"), false, "merged far out"},
        {with("\"isBase\": false", "\"isBase\": false, \"pr\": " + pr("8300000000.0", "7")), false,
         "checkedAt past 2262"},
        {with("\"isBase\": false", "\"isBase\": false, \"pr\": " + pr("300", "1e300")), false, "number 1e300"},
        {with("\"isBase\": false", "\"isBase\": false, \"pr\": " + pr("300", "4294967296")), false,
         "number past an int"},
        {with("\"isBase\": false", "\"isBase\": false, \"pr\": " + pr("300", "7.5")), false, "number 7.5"},
        {with("\"isBase\": false", "\"isBase\": false, \"pr\": " + pr("300", "7.0")), true, "number 7.0"},
        {"{}", false, "not a list"},
        {"[", false, "not JSON"},
        {"", false, "empty"},
    };
    for (const auto& c : cases) {
        // Starts as true because only a throw counts as a refusal; the decoded records themselves
        // aren't looked at.
        bool readable = true;
        try {
            TasksFile::decode(c.text);
        } catch (const std::exception&) {
            readable = false;
        }
        EXPECT_EQ(readable, c.readable) << c.why;
    }
    // One bad record spoils the whole file.
    std::string two = *TasksFile::encode({sample(), sample()});
    // Searching from the end hits the second record's status, so the first stays valid. The 6
    // below is the four letters of idle plus their two quotes.
    auto last = two.rfind("\"idle\"");
    EXPECT_THROW(TasksFile::decode(two.replace(last, 6, "\"gone\"")), std::exception);
}

TEST(TasksFile, PlaceAndNamePerProjectFolder) {
    testkit::StandinHome home;
    std::string a = TasksFile::path("/Users/me/Work/Todo App");
    std::string b = TasksFile::path("/Users/me/Other/Todo App");
    EXPECT_NE(a, b);
    // Both projects have the same last folder name, so the key made from the full path is what
    // keeps their files apart.
    EXPECT_EQ(a, Storage::root() + "/tasks/Todo App-" + Shell::stableKey("/Users/me/Work/Todo App") + ".json");
    EXPECT_EQ(a.substr(0, a.find('-')), b.substr(0, b.find('-')));  // the names differ after the dash
    // Nothing in this test writes a file, so asking for the paths must be enough for the folders
    // to exist.
    EXPECT_TRUE(Files::isDirectory(Storage::root() + "/tasks"));
    EXPECT_TRUE(Files::isDirectory(TasksFile::transcriptsDir()));
}

TEST(StateWord, Labels) {
    using S = Session::State;
    // The loop covers just the states listed here, so a new state needs its own row to be checked.
    std::pair<S, const char*> cases[] = {{S::idle, "Not running"},  {S::preparing, "Reading the project"},
                                         {S::building, "Building"}, {S::launching, "Launching"},
                                         {S::ready, "Running"},     {S::reloading, "Reloading"},
                                         {S::rebuilding, "Rebuilding"}, {S::failed, "Build failed"},
                                         {S::appExited, "The app quit"}, {S::stopped, "Stopped"}};
    for (auto [state, word] : cases) EXPECT_EQ(stateWord(state), word);
}
