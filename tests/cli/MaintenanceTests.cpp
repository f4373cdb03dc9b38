// ctl, storage and simulators: request typing, exit statuses and the listings on a fixture HOME.
#include "../simulator/SimTestKit.h"
#include "CliTestKit.h"
#include "Maintenance.h"
#include "control/Instances.h"
#include "support/Text.h"
#include "platform/Defaults.h"
#include "storage/Storage.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/time.h>

using namespace pevra;
using namespace pevra::testkit;

namespace {

// Sets the access and the modification time alike, so the path looks equally old by either one.
// The product is taken as a double before the cast, so fractions of a day count too: 5 days put
// the time 432000 seconds back.
void age(const std::string& path, double days) {
    struct timeval t[2];
    t[0].tv_sec = t[1].tv_sec = ::time(nullptr) - static_cast<time_t>(days * 86400);
    t[0].tv_usec = t[1].tv_usec = 0;
    ::utimes(path.c_str(), t);
}

// Keeps only lines that end in a newline and drops whatever follows the last one: "a\nb\nc" gives
// a and b, and empty output gives an empty list. A trailing newline therefore adds no empty last
// line to the counts checked below.
std::vector<std::string> outputLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t from = 0;
    // The condition also stores where the newline is, and the step moves just past it, so two
    // newlines in a row give an empty line and not an endless loop.
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(out.substr(from, nl - from));
    return lines;
}

}  // namespace

TEST(Ctl, RequestTyping) {
    struct Case {
        std::vector<std::string> args;
        JSONValue expected;
    };
    const std::string cwd = "/w";
    // The word after "ctl" is the operation, and "status" stands in when there is none. Pairs are
    // split at the first "=", so a=b=c means a is "b=c". A later pair replaces an earlier one, and
    // also the op and cwd filled in beforehand. A word without "=" such as "plain" is dropped,
    // while "=x" keeps its empty key. One file still becomes a list, and 2024 stays text as a
    // label although 5 becomes a number as x.
    std::vector<Case> cases = {
        {{"ctl"}, {{"op", "status"}, {"cwd", cwd}}},
        {{"ctl", "reload", "timeout=30", "files=a.swift"}, {{"op", "reload"}, {"cwd", cwd}, {"timeout", 30}, {"files", {"a.swift"}}}},
        // Typed as the operation declares its arguments.
        {{"ctl", "tap", "label=2024", "x=5", "project=7"}, {{"op", "tap"}, {"cwd", cwd}, {"label", "2024"}, {"x", 5}, {"project", "7"}}},
        {{"ctl", "wait", "files=a.swift,b.swift", "timeout=5"},
         {{"op", "wait"}, {"cwd", cwd}, {"files", {"a.swift", "b.swift"}}, {"timeout", 5}}},
        {{"ctl", "ui", "label=", "=x", "plain", "limit=-2.5"}, {{"op", "ui"}, {"cwd", cwd}, {"label", ""}, {"", "x"}, {"limit", -2.5}}},
        {{"ctl", "status", "op=history", "cwd=/other", "a=1", "a=b=c"}, {{"op", "history"}, {"cwd", "/other"}, {"a", "b=c"}}},
        // Only plain decimals become numbers; "inf" once broke the JSON writer.
        {{"ctl", "x", "a=007", "b=1e3", "c=inf", "d=0x1A", "e=true", "f=0.5", "g=1.", "h=-0"},
         {{"op", "x"}, {"cwd", cwd}, {"a", "007"}, {"b", "1e3"}, {"c", "inf"}, {"d", "0x1A"}, {"e", "true"}, {"f", 0.5}, {"g", "1."}, {"h", 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::ctlRequest(c.args, cwd), c.expected) << Json::dump(c.expected);
    // Comparing values does not show how they are written, so this pins the text: keys sorted, and
    // 30 as a bare integer.
    EXPECT_EQ(Json::dump(cli::ctlRequest({"ctl", "s", "t=30"}, cwd)), R"({"cwd":"/w","op":"s","t":30})");
}

TEST(Ctl, PrintsTheReplyAndExitsByItsOk) {
    StandinHome home;
    // The replies are chosen by operation name. "open" waits 200 ms and then closes the
    // connection, so the client already has its request under way when the reply fails to come.
    FakeControl server(*Json::parse(R"({"replies": {
        "status": {"reply": {"ok": true, "b": 1, "a": "x"}},
        "bad": {"reply": {"ok": false, "error": "no session"}},
        "open": {"delayMs": 200, "close": true}}})"));
    auto ok = runPevra({"ctl", "status", "n=3"});
    EXPECT_EQ(ok.status, 0);
    // The keys come out sorted although the server's reply was set up with "ok" first and "b"
    // before "a".
    EXPECT_EQ(ok.out, "{\n  \"a\": \"x\",\n  \"b\": 1,\n  \"ok\": true\n}\n");
    auto sent = server.requests();
    // Stops the test here if the request did not arrive, since the next lines index into the list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["op"], "status");
    EXPECT_EQ(sent[0]["n"], 3);
    EXPECT_EQ(sent[0]["cwd"], std::filesystem::current_path().string());

    auto failed = runPevra({"ctl", "bad"});
    EXPECT_EQ(failed.status, 1);
    // A refused request still prints its whole reply; only the exit status tells it from a
    // successful one.
    EXPECT_EQ(failed.out, "{\n  \"error\": \"no session\",\n  \"ok\": false\n}\n");

    // The app quits while it opens the project: the connection closes without a reply.
    auto gone = runPevra({"ctl", "open", "folder=/p/Cards"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.out, "error: Pevra closed the connection without replying (did the app quit?)\n");

    // Asking for help sends nothing: no operation is called "--help".
    for (const char* help : {"--help", "-h", "help"}) {
        auto usage = runPevra({"ctl", help});
        EXPECT_EQ(usage.status, 0) << help;
        EXPECT_EQ(usage.out, std::string(cli::ctlUsage) + "\n") << help;
    }
    // The three are status, bad and open. A help word sent as an operation would raise the count.
    EXPECT_EQ(server.requests().size(), 3u);

    // With the server gone the same command has nobody to ask, and must fail with an error line
    // and not wait.
    server.stop();
    auto none = runPevra({"ctl"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.out.starts_with("error: ")) << none.out;
}

TEST(Storage, PruneDays) {
    struct Case {
        std::vector<std::string> args;
        std::optional<double> days;
    };
    // No flag gives no value at all, which is different from 0 days. The flag may stand after
    // other words. A missing, unreadable, negative or non-finite number falls back to 14, whereas
    // 0 and 0.5 are taken as given.
    std::vector<Case> cases = {
        {{"storage"}, std::nullopt},         {{"storage", "--prune"}, 14},       {{"storage", "--prune", "3"}, 3},
        {{"storage", "--prune", "soon"}, 14}, {{"storage", "--prune", "-1"}, 14}, {{"storage", "--prune", "inf"}, 14},
        {{"storage", "--prune", "nan"}, 14},  {{"storage", "x", "--prune", "0.5"}, 0.5}, {{"storage", "--prune", "0"}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::pruneDays(c.args), c.days) << Text::joined(c.args, " ");
    // The result has exactly the asked width: five characters get five spaces, and a longer text
    // is cut at 18 characters, here right after a space.
    EXPECT_EQ(cli::fitted("12 KB", 10), "12 KB     ");
    EXPECT_EQ(cli::fitted("Package copies in Xcode's DerivedData", 18), "Package copies in ");
}

TEST(Storage, ListingAndPruningOnAFixtureHome) {
    StandinHome home;
    EXPECT_EQ(runPevra({"storage"}).out, "total " + Storage::format(0) + "\n");

    TempDir work;
    // The space in the name matters: the listing is expected to show this folder as My_App.
    std::string checkout = work / "My App";
    Files::createDirectories(checkout);
    const std::string root = Storage::root();
    Files::writeAtomically(root + "/" + Storage::stateDirName(checkout) + "/DerivedData/a.o", std::string(8192, 'x'));
    Files::writeAtomically(root + "/Old_App-k3x9/DerivedData/a.o", std::string(8192, 'x'));
    // Must come after the writes, because creating an entry renews the modification time of the
    // folder that holds it. All three levels are aged so that none of them looks recent.
    for (auto p : {root + "/Old_App-k3x9/DerivedData/a.o", root + "/Old_App-k3x9/DerivedData", root + "/Old_App-k3x9"}) age(p, 5);
    // Written before the tool runs, since the listing below expects this checkout to be marked as
    // open.
    Defaults(Defaults::standardDomain).set("recentProjects", JSONValue::array({checkout}));

    auto listed = runPevra({"storage"});
    EXPECT_EQ(listed.status, 0);
    auto lines = outputLines(listed.out);
    // One line for each of the two build folders, then the total.
    ASSERT_EQ(lines.size(), 3u) << listed.out;
    // The size fills the first 10 columns, two spaces follow, and the kind takes the next 18
    // columns from position 12.
    for (const auto& l : {lines[0], lines[1]}) {
        EXPECT_EQ(l.substr(10, 2), "  ");
        EXPECT_EQ(l.substr(12, 18), cli::fitted("Build folder", 18)) << l;
    }
    // Searches for the line because the test does not rely on the order of the two folders.
    auto open = std::find_if(lines.begin(), lines.end(), [](auto& l) { return Text::contains(l, "My_App"); });
    ASSERT_NE(open, lines.end());
    EXPECT_TRUE(Text::contains(*open, "My_App  (open)  last used ")) << *open;
    EXPECT_TRUE(lines[2].starts_with("total "));

    // A negative count keeps the default of 14 days: the 5-day-old folder stays.
    auto kept = runPevra({"storage", "--prune", "-1"});
    EXPECT_EQ(outputLines(kept.out).at(0), "nothing to remove");
    EXPECT_TRUE(outputLines(kept.out).at(1).starts_with("freed "));
    // Now the limit lies below the old folder's age of 5 days, while the checkout's folder was
    // written a moment ago.
    auto pruned = runPevra({"storage", "--prune", "3"});
    auto prunedLines = outputLines(pruned.out);
    ASSERT_GE(prunedLines.size(), 2u);
    EXPECT_TRUE(prunedLines[0].starts_with("removed ") && Text::contains(prunedLines[0], "Old_App")) << pruned.out;
    // Looks only at what follows the "freed" line, because the "removed" line above it names
    // Old_App itself.
    EXPECT_FALSE(Text::contains(pruned.out.substr(pruned.out.find('\n', pruned.out.find("freed "))), "Old_App"));
    EXPECT_TRUE(Files::exists(root + "/" + Storage::stateDirName(checkout)));
}

TEST(Simulators, ListsClonesWithTheirHolders) {
    StandinHome home;
    {
        // The inner scope ends this empty device set before the filled one is made.
        DeviceSet none;
        auto empty = runPevra({"simulators"});
        EXPECT_EQ(empty.out, "");
        EXPECT_EQ(empty.status, 0);
        EXPECT_EQ(runPevra({"simulators", "--shut-down-idle"}).out, "no idle simulators\n");
    }
    DeviceSet set;
    // The suffix marks a clone as Pevra's own. "iPhone 16" is added without it and must not show
    // up in the listing.
    const std::string suffix = Simulator::ownedSuffix;
    auto idle = set.addBooted("Idle" + suffix);
    auto held = set.addBooted("Held" + suffix);
    auto shut = set.add("Shut" + suffix);
    // Held and then let go, so this clone has been in use once and must still count as idle.
    Simulator::hold(idle);
    Simulator::release(idle);
    set.add("iPhone 16");
    // A live process of ours holds one clone.
    FakeControl holder(JSONValue{{"publish", "none"}});
    // The hold file is named after the clone and contains the holder's process id, which the
    // listing prints.
    Files::writeAtomically(Simulator::devicesFolder() + "/" + held.udid + ".hold", std::to_string(holder.pid()));

    auto listed = runPevra({"simulators"});
    EXPECT_EQ(listed.status, 0);
    auto lines = outputLines(listed.out);
    // Sorting both makes the comparison independent of the order in which the tool lists devices.
    std::sort(lines.begin(), lines.end());
    // A clone that is shut down has nothing between state and identifier, so the two separators of
    // two spaces meet and make four.
    std::vector<std::string> expected = {
        "Held" + suffix + "  booted  held by " + std::to_string(holder.pid()) + "  " + held.udid,
        "Idle" + suffix + "  booted  idle  " + idle.udid,
        "Shut" + suffix + "  shutdown    " + shut,
    };
    EXPECT_EQ(lines, expected) << listed.out;

    auto swept = outputLines(runPevra({"simulators", "--shut-down-idle"}).out);
    // The shutdown message comes first and leaves three lines, as many as there are clones.
    ASSERT_EQ(swept.size(), 4u);
    EXPECT_EQ(swept[0], "shut down Idle" + suffix);
    EXPECT_EQ(Simulator::isBooted(idle.udid), false);
    // The sweep must spare a clone whose holder is still alive.
    EXPECT_EQ(Simulator::isBooted(held.udid), true);
}
