// Agent requests that would hold the person's app (a huge text to type, a dozen waits with no end)
// leave every other request answering, on a live `pevra run` of the sample app. Nothing is timed: the screen's element tree must come back while the endless waits
// are still waiting.
#include "LineSocket.h"
#include "LiveRun.h"
#include "TestKit.h"
#include "control/Instances.h"
#include "support/Json.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pevra;
using namespace pevra::testkit;

TEST(StuckRequests, AHugeTypeAndAnEndlessAwaitLeaveTheScreenAnswering) {
    LiveProject p("Developer/SampleTodos");
    {
        LiveRun install(binaryDir() + "/pevra-install-sample", {});
        ASSERT_EQ(install.finish(120), 0) << install.output();
    }
    auto run = p.run();
    ASSERT_TRUE(run->waitFor(readyLine, 600)) << run->output();
    auto entries = Instances::live();
    ASSERT_EQ(entries.size(), 1u);
    auto request = [&](JSONValue r) {
        r["token"] = entries[0].token;
        r["cwd"] = p.folder;
        r["agent"] = true;
        return Json::dump(r) + "\n";
    };

    // Awaits with no end, as agents sent them, each on a connection of its own.
    std::vector<LineSocket> endless;
    for (int i = 0; i < 12; ++i) {
        endless.push_back(LineSocket::loopback(uint16_t(entries[0].port)));
        ASSERT_TRUE(endless.back().sendAll(
            request({{"op", "await"}, {"label", "no such element"}, {"timeoutMs", 1e300}, {"id", "endless"}})));
    }

    // 2 MB to type: refused at once, with the limit in the words.
    auto typing = LineSocket::loopback(uint16_t(entries[0].port));
    ASSERT_TRUE(typing.sendAll(request({{"op", "type"}, {"text", std::string(2u << 20, 'a')}, {"id", "huge"}})));
    auto typed = Json::parse(typing.line(120).value_or("")).value_or(JSONValue());
    EXPECT_EQ(typed["ok"], false) << typed;
    EXPECT_TRUE(Text::contains(Json::string(typed, "error"), "at most 10000 characters")) << typed;

    // The screen still answers while the awaits wait, and so do a tap and a wait that can end.
    auto ui = p.ctl({"ui"});
    EXPECT_EQ(ui["ok"], true) << ui;
    EXPECT_TRUE(Text::contains(Json::string(ui, "tree"), "To-dos")) << ui;
    auto seen = p.ctl({"await", "label=To-dos", "timeoutMs=20000"});
    EXPECT_EQ(seen["ok"], true) << seen;
    auto tapped = p.ctl({"tap", "x=1", "y=1", "screenshot=false"});
    EXPECT_EQ(tapped["ok"], true) << tapped;
    for (auto& socket : endless) EXPECT_FALSE(socket.line(0.2)) << "an endless await answered before the tree";

    // Each endless wait ends by itself at the longest wait, and says its limit was cut to it.
    for (auto& socket : endless) {
        auto awaited = Json::parse(socket.line(180).value_or("")).value_or(JSONValue());
        EXPECT_EQ(awaited["id"], "endless");
        EXPECT_EQ(awaited["ok"], false) << awaited;
        EXPECT_TRUE(Text::contains(Json::string(awaited, "error"), "timed out after 60000 ms")) << awaited;
        EXPECT_TRUE(Text::contains(Json::string(awaited, "error"), "timeoutMs 1e+300 is more than the longest wait"))
            << awaited;
    }

    p.stop(*run);
}
