// One agent request that would hold the person's app (a huge text to type, a wait with no end)
// leaves every other request answering, on a live `pevra run` of the sample app. Nothing is timed:
// the screen's element tree must come back while the endless wait is still waiting.
#include "LineSocket.h"
#include "LiveRun.h"
#include "TestKit.h"
#include "control/Instances.h"
#include "support/Json.h"
#include "support/Text.h"

#include <gtest/gtest.h>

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

    // An await with no end, as an agent sent it.
    auto waiting = LineSocket::loopback(uint16_t(entries[0].port));
    ASSERT_TRUE(waiting.sendAll(request({{"op", "await"}, {"label", "no such element"}, {"timeoutMs", 1e300}, {"id", "endless"}})));

    // 2 MB to type: refused at once, with the limit in the words.
    auto typing = LineSocket::loopback(uint16_t(entries[0].port));
    ASSERT_TRUE(typing.sendAll(request({{"op", "type"}, {"text", std::string(2u << 20, 'a')}, {"id", "huge"}})));
    auto typed = Json::parse(typing.line(120).value_or("")).value_or(JSONValue());
    EXPECT_EQ(typed["ok"], false) << typed;
    EXPECT_TRUE(Text::contains(Json::string(typed, "error"), "at most 10000 characters")) << typed;

    // The screen still answers while the await waits.
    auto ui = p.ctl({"ui"});
    EXPECT_EQ(ui["ok"], true) << ui;
    EXPECT_TRUE(Text::contains(Json::string(ui, "tree"), "To-dos")) << ui;
    EXPECT_FALSE(waiting.line(0.2)) << "the await answered before the tree";

    // The endless wait ends by itself at the stated longest wait.
    auto awaited = Json::parse(waiting.line(180).value_or("")).value_or(JSONValue());
    EXPECT_EQ(awaited["id"], "endless");
    EXPECT_EQ(awaited["ok"], false) << awaited;
    EXPECT_TRUE(Text::contains(Json::string(awaited, "error"), "timed out after 60000 ms")) << awaited;

    p.stop(*run);
}
