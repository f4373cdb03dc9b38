// The MCP server: catalogue, the control request of every tool, reply rules, the protocol of
// both eras and the raw line handling of the real program.
#include "CliTestKit.h"
#include "MCPBridge.h"
#include "control/ToolTable.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

using namespace pevra;
using namespace pevra::testkit;

namespace {

// Builds one JSON-RPC message. A null id or null params leaves the key out altogether, so passing
// a null id makes a notification, and a message with an explicit null cannot be made here.
JSONValue request(const std::string& method, JSONValue params = nullptr, JSONValue id = 1) {
    JSONValue m = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!id.is_null()) m["id"] = id;
    if (!params.is_null()) m["params"] = params;
    return m;
}

// Builds params that name the protocol version inside _meta. Requests carrying it are handled by
// the stateless rules, without an initialize first; passing an older version here is how the tests
// provoke the version error.
JSONValue modernMeta(const std::string& version) {
    return {{"_meta", {{"io.modelcontextprotocol/protocolVersion", version}, {"io.modelcontextprotocol/clientCapabilities", JSONValue::object()}}}};
}

// Only the eight signature bytes are real, and the rest is no decodable picture. That is enough
// because the image type is told from the leading bytes.
const std::string pngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

}  // namespace

// Pins the size, order and schema shape of the catalogue. Adding or moving a tool means changing
// the counts and the fixed indexes below, along with the other places in these tests that expect
// 51.
TEST(MCPCatalogue, FiftyOneToolsAsDeclared) {
    const auto& tools = MCPBridge::tools();
    ASSERT_EQ(tools.size(), 51u);
    EXPECT_EQ(tools.front()["name"], "pevra_status");
    EXPECT_EQ(tools.back()["name"], "pevra_flow");
    size_t own = 0, described = 0, enums = 0, bare = 0;
    std::set<std::string> names;
    for (const auto& t : tools) {
        names.insert(t["name"].get<std::string>());
        // Three keys per tool and two per schema leave no room for extras, so a new key such as an
        // annotation or a list of required arguments fails here until the counts are changed on
        // purpose.
        EXPECT_EQ(t.size(), 3u);
        EXPECT_EQ(t["inputSchema"].size(), 2u);
        const auto& props = t["inputSchema"]["properties"];
        EXPECT_EQ(props["project"], (JSONValue{{"type", "string"}, {"description", "Project name or folder, only needed when several projects are open in Pevra"}}));
        // The project argument was just checked on this tool, so it is taken off the count. A tool
        // whose only property is project therefore adds 0 here and 1 to bare.
        own += props.size() - 1;
        bare += props.size() == 1;
        for (const auto& [key, p] : props.items()) {
            if (key == "project") continue;
            described += p.contains("description");
            enums += p.contains("enum");
        }
    }
    // The names went into a set, so reaching 51 again shows that no two tools share one.
    EXPECT_EQ(names.size(), 51u);
    // These totals run over all tools without project. They catch an argument, description or enum
    // that is added or lost anywhere, but not which tool it belongs to.
    EXPECT_EQ(own, 109u);
    EXPECT_EQ(described, 14u);
    EXPECT_EQ(enums, 13u);
    EXPECT_EQ(bare, 8u);
    // Typography arrives unchanged.
    EXPECT_NE(tools[12]["description"].get<std::string>().find("normalized 0\u20131"), std::string::npos);
    EXPECT_NE(tools[15]["description"].get<std::string>().find("44\u00d744 pt"), std::string::npos);
    EXPECT_NE(tools[44]["description"].get<std::string>().find("extra-small \u2026 extra"), std::string::npos);
    // The payload has a description and no type, which is what lets both an object and a plain
    // string pass the argument check later in these tests.
    EXPECT_EQ(tools[41]["inputSchema"]["properties"]["payload"], (JSONValue{{"description", "APNS JSON or a string"}}));
    EXPECT_EQ(tools[17]["inputSchema"]["properties"]["option"]["enum"], (JSONValue{"blended", "copies", "misaligned", "offscreen"}));
}

// Checks the translation from a tool call to a control request: the op, the arguments passed on,
// the defaults filled in and how long the client waits for the answer.
TEST(MCPToolCalls, EveryToolsControlRequest) {
    struct Case {
        std::string tool;
        JSONValue arguments;
        JSONValue request;  // without cwd and agent
        double timeout;
    };
    // One bag of arguments shared by many tools, most of which take just a few of them. The
    // expected request lists what may pass: pevra_hold given all of these forwards project and
    // nothing else.
    JSONValue all = {{"files", {"/a.swift"}}, {"sameScreen", true}, {"x", 1}, {"y", 2}, {"normalized", true},
                     {"text", "hi"}, {"delayMs", 5}, {"ref", 3}, {"action", "show"}, {"name", "n"}, {"project", "P"}};
    // For a wait, the client's limit stays ten seconds above the time asked for, with 120 as its
    // floor: 60 gives 120 and 300 gives 310. Asking for 5000 is cut to 890, so the client's limit
    // ends at 900. A timeout that is no number is passed on unchanged with the limit of 120. For a
    // screenshot, just a boolean true in fullSize removes maxHeight; the text "yes" does not.
    std::vector<Case> cases = {
        {"pevra_status", all, {{"op", "status"}, {"project", "P"}}, 120},
        {"pevra_wait_for_reload", {}, {{"op", "wait"}, {"timeout", 60}}, 120},
        {"pevra_wait_for_reload", all, {{"op", "wait"}, {"timeout", 60}, {"files", {"/a.swift"}}, {"project", "P"}}, 120},
        {"pevra_wait_for_reload", {{"timeout", 300}}, {{"op", "wait"}, {"timeout", 300}}, 310},
        {"pevra_wait_for_reload", {{"timeout", 5000}}, {{"op", "wait"}, {"timeout", 890.0}}, 900},
        {"pevra_wait_for_reload", {{"timeout", "soon"}}, {{"op", "wait"}, {"timeout", "soon"}}, 120},
        {"pevra_reload", all, {{"op", "reload"}, {"files", {"/a.swift"}}, {"project", "P"}}, 120},
        {"pevra_where", {}, {{"op", "definitions"}, {"names", JSONValue::array()}}, 120},
        {"pevra_rebuild", all, {{"op", "rebuild"}, {"sameScreen", true}, {"project", "P"}}, 900},
        {"pevra_hold", all, {{"op", "hold"}, {"project", "P"}}, 120},
        {"pevra_apply", {}, {{"op", "apply"}}, 900},
        {"pevra_relaunch", {{"sameScreen", false}}, {{"op", "relaunch"}, {"sameScreen", false}}, 120},
        {"pevra_open_project", {{"folder", "/p"}, {"device", "d"}}, {{"op", "open"}, {"folder", "/p"}, {"device", "d"}}, 900},
        {"pevra_history", {}, {{"op", "history"}, {"count", 10}}, 120},
        {"pevra_build_report", all, {{"op", "buildReport"}, {"project", "P"}}, 120},
        {"pevra_show_file", {{"path", "/f"}, {"line", 3}}, {{"op", "open_file"}, {"path", "/f"}, {"line", 3}}, 120},
        {"pevra_ui", all, {{"op", "ui"}, {"project", "P"}}, 120},
        {"pevra_accessibility", {{"setting", "boldText"}, {"on", true}}, {{"op", "accessibility"}, {"setting", "boldText"}, {"on", true}}, 120},
        {"pevra_preview", all, {{"op", "preview"}, {"action", "show"}, {"name", "n"}, {"project", "P"}}, 120},
        {"pevra_accessibility_audit", {{"largeText", true}}, {{"op", "accessibility_audit"}, {"largeText", true}}, 120},
        {"pevra_memory_warning", {}, {{"op", "memory_warning"}}, 120},
        {"pevra_render_debug", {{"option", "blended"}}, {{"op", "render_debug"}, {"option", "blended"}}, 120},
        {"pevra_system_ui", {}, {{"op", "system_ui"}}, 120},
        {"pevra_screenshot", {}, {{"op", "screenshot"}, {"maxHeight", 1000}}, 120},
        {"pevra_screenshot", {{"fullSize", "yes"}}, {{"op", "screenshot"}, {"maxHeight", 1000}}, 120},
        {"pevra_screenshot", {{"fullSize", true}}, {{"op", "screenshot"}}, 120},
        {"pevra_view_at_point", all, {{"op", "view_at"}, {"x", 1}, {"y", 2}, {"normalized", true}, {"project", "P"}}, 120},
        {"pevra_layout_issues", {}, {{"op", "layout_issues"}}, 120},
        {"pevra_tap", all, {{"op", "tap"}, {"ref", 3}, {"text", "hi"}, {"x", 1}, {"y", 2}, {"normalized", true}, {"project", "P"}}, 120},
        {"pevra_touch", {{"kind", "swipe"}, {"fingers", JSONValue::array()}, {"text", "no"}}, {{"op", "touch"}, {"kind", "swipe"}, {"fingers", JSONValue::array()}}, 120},
        {"pevra_type", all, {{"op", "type"}, {"text", "hi"}, {"delayMs", 5}, {"project", "P"}}, 120},
        {"pevra_key", {{"key", "enter"}}, {{"op", "key"}, {"key", "enter"}}, 120},
        {"pevra_paste", all, {{"op", "paste"}, {"text", "hi"}, {"project", "P"}}, 120},
        {"pevra_scroll", {{"dy", 10}}, {{"op", "scroll"}, {"dy", 10}}, 120},
        {"pevra_sequence", {{"steps", JSONValue::array()}}, {{"op", "sequence"}, {"steps", JSONValue::array()}}, 400},
        {"pevra_await", all, {{"op", "await"}, {"text", "hi"}, {"ref", 3}, {"project", "P"}}, 120},
        {"pevra_await_idle", {{"timeoutMs", 1}}, {{"op", "await_idle"}, {"timeoutMs", 1}}, 120},
        {"pevra_rotate", {{"orientation", "portrait"}}, {{"op", "rotate"}, {"orientation", "portrait"}}, 120},
        {"pevra_shake", {}, {{"op", "shake"}}, 120},
        {"pevra_biometrics", {{"kind", "face"}, {"action", "match"}}, {{"op", "biometrics"}, {"kind", "face"}, {"action", "match"}}, 120},
        {"pevra_slow_animations", {{"on", true}}, {{"op", "slow_animations"}, {"on", true}}, 120},
        {"pevra_open_url", {{"url", "u"}}, {{"op", "openurl"}, {"url", "u"}}, 120},
        {"pevra_launch_app", {{"bundle", "b"}}, {{"op", "launch_app"}, {"bundle", "b"}}, 120},
        {"pevra_terminate_app", {}, {{"op", "terminate_app"}}, 120},
        {"pevra_appearance", {}, {{"op", "appearance"}, {"mode", "dark"}}, 120},
        {"pevra_appearance", {{"mode", "light"}}, {{"op", "appearance"}, {"mode", "light"}}, 120},
        {"pevra_permission", all, {{"op", "permission"}, {"action", "show"}, {"project", "P"}}, 120},
        {"pevra_location", {{"clear", true}}, {{"op", "location"}, {"clear", true}}, 120},
        {"pevra_push", {{"payload", "hi"}}, {{"op", "push"}, {"payload", "hi"}}, 120},
        {"pevra_status_bar", {{"battery", 50}}, {{"op", "status_bar"}, {"battery", 50}}, 120},
        {"pevra_add_media", {{"paths", {"a"}}}, {{"op", "add_media"}, {"paths", {"a"}}}, 120},
        {"pevra_content_size", {{"size", "large"}}, {{"op", "content_size"}, {"size", "large"}}, 120},
        {"pevra_logs", {}, {{"op", "logs"}, {"lines", 100}}, 120},
        {"pevra_os_log", {{"filter", "f"}, {"includeSystem", true}}, {{"op", "oslog"}, {"seconds", 60}, {"filter", "f"}, {"includeSystem", true}}, 120},
        {"pevra_attach", {{"path", "/i.png"}}, {{"op", "attach"}, {"path", "/i.png"}}, 120},
        {"pevra_record_video", {}, {{"op", "record"}, {"action", "start"}}, 120},
        {"pevra_baseline", all, {{"op", "baseline"}, {"action", "show"}, {"name", "n"}, {"project", "P"}}, 120},
        {"pevra_flow", all, {{"op", "flow"}, {"action", "show"}, {"name", "n"}, {"delayMs", 5}, {"project", "P"}}, 400},
    };
    std::set<std::string> covered;
    for (const auto& c : cases) {
        // An empty {} in the table makes a null value, not an empty object, so it is replaced here
        // before the call.
        auto call = MCPBridge::controlCall(c.tool, c.arguments.is_null() ? JSONValue::object() : c.arguments, "/work/app");
        ASSERT_TRUE(call) << c.tool;
        JSONValue expected = c.request;
        // The working directory and the agent flag belong to every control request, so they are
        // added here once instead of in each row. The comparison is of whole objects: an argument
        // that slipped through fails as surely as one that is missing.
        expected["cwd"] = "/work/app";
        expected["agent"] = true;
        EXPECT_EQ(call->request, expected) << c.tool << " " << c.arguments;
        EXPECT_EQ(call->timeout, c.timeout) << c.tool;
        covered.insert(c.tool);
    }
    // The loop has put just those names in the set for which controlCall returned a request. 51
    // distinct ones match the size of the catalogue, so a row dropped from the table is noticed
    // here.
    EXPECT_EQ(covered.size(), 51u);
    // An unknown name gives no request at all, and callTool turns that into an error result with a
    // text. Through tools/call the same name is a protocol error instead, as the protocol table
    // shows.
    EXPECT_FALSE(MCPBridge::controlCall("pevra_nope", {}, "/"));
    EXPECT_EQ(MCPBridge::callTool("pevra_nope", {}), (JSONValue{{"content", {{{"type", "text"}, {"text", "unknown tool pevra_nope"}}}}, {"isError", true}}));
}

// Each row gives arguments and the exact refusal, which names the place of the bad value, what was
// expected and what came. The path reaches into nested values with indexes from 0, so the second
// step's label is steps[1].label.
TEST(MCPToolCalls, ArgumentsAreCheckedAgainstTheSchemaBeforeAnythingIsSent) {
    StandinHome home;  // nothing runs: a request that got through would fail as unreachable
    struct Case {
        std::string tool;
        JSONValue arguments;
        std::string error;
    };
    // The order of the checks shows in the row for pevra_rotate with just "a": the missing
    // orientation is reported, not the unknown argument. The long text has 2 << 20, or 2097152,
    // characters, and the message gives that length instead of quoting the text.
    const std::vector<Case> cases = {
        {"pevra_tap", {{"label", 12345}}, "label: expected a text, got the number 12345"},
        {"pevra_await", {{"timeoutMs", "soon"}}, "timeoutMs: expected a number, got the text \"soon\""},
        {"pevra_await", {{"timeoutMs", -1}}, "timeoutMs: expected a number of at least 0, got the number -1"},
        {"pevra_type", JSONValue::object(), "text: missing; it takes a text"},
        {"pevra_type", {{"text", {"a"}}}, "text: expected a text, got an array"},
        {"pevra_type", {{"text", std::string(2u << 20, 'a')}},
         "text: expected a text of at most 10000 characters, got 2097152 characters"},
        {"pevra_scroll", {{"dx", "far"}}, "dx: expected a number, got the text \"far\""},
        {"pevra_rotate", {{"orientation", 99}}, "orientation: expected a text, got the number 99"},
        {"pevra_rotate", {{"a", 1}}, "orientation: missing; it takes a text"},
        {"pevra_key", {{"key", "escape"}},
         "key: expected one of \"enter\", \"backspace\", \"tab\", \"dismiss\", \"select_all\", got the text \"escape\""},
        {"pevra_tap", {{"count", 1.5}}, "count: expected an integer, got the number 1.5"},
        {"pevra_tap", {{"activate", "yes"}}, "activate: expected a boolean, got the text \"yes\""},
        {"pevra_wait_for_reload", {{"files", {"/a.swift", 3}}}, "files[1]: expected a text, got the number 3"},
        {"pevra_await", {{"ref", "#3"}}, "ref: expected an integer, got the text \"#3\""},
        {"pevra_sequence", {{"steps", {{{"cmd", "tap"}, {"x", 1}}, {{"cmd", "tap"}, {"label", 5}}}}},
         "steps[1].label: expected a text, got the number 5"},
        {"pevra_sequence", {{"steps", {"tap"}}}, "steps[0]: expected an object, got the text \"tap\""},
        {"pevra_status", {{"project", 5}}, "project: expected a text, got the number 5"},
        // An argument the tool does not have is named, not dropped.
        {"pevra_rotate", {{"orientation", "landscapeLeft"}, {"bogus", {1, 2}}},
         "bogus: not an argument of pevra_rotate; it takes orientation, project"},
        {"pevra_await", {{"label", "Done"}, {"timeout", 20000}},
         "timeout: not an argument of pevra_await; it takes condition, identifier, label, role, text, timeoutMs, project"},
    };
    // Arguments that fit their schema but not the control line are refused in the tool's words.
    JSONValue names = JSONValue::array();
    // Each name takes 1003 characters once its quotes and comma are counted, so 5000 of them come
    // to about 5015000. That is where the 501 at the start of the expected message comes from.
    for (int i = 0; i < 5000; ++i) names.push_back(std::string(1000, 'n'));
    auto tooLong = MCPBridge::callTool("pevra_where", {{"names", names}});
    EXPECT_EQ(tooLong["isError"], true);
    // rfind with position 0 is a test for a prefix: the text has to begin this way, and what
    // follows the first three digits is left open.
    EXPECT_EQ(tooLong["content"][0]["text"].get<std::string>().rfind("invalid arguments for pevra_where: 501", 0), 0u) << tooLong;
    // Refusing an undeclared argument is a step of callTool, not of ToolTable::check. The same
    // bogus argument that is refused in this loop passes check in the next one, so code calling
    // check alone must not count on it for that.
    for (const auto& c : cases) {
        auto result = MCPBridge::callTool(c.tool, c.arguments);
        EXPECT_EQ(result, (JSONValue{{"content", {{{"type", "text"}, {"text", "invalid arguments for " + c.tool + ": " + c.error}}}},
                                     {"isError", true}}))
            << c.tool << " " << c.arguments;
    }
    // What fits: integral numbers as integers, a payload of any kind, undeclared keys left alone.
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, JSONValue>>{
             {"pevra_tap", {{"count", 2.0}, {"label", "Done"}, {"normalized", true}}},
             {"pevra_push", {{"payload", {{"aps", {{"alert", "hi"}}}}}}},
             {"pevra_push", {{"payload", "hi"}}},
             {"pevra_touch", {{"kind", "custom"}, {"fingers", {{{{"x", 1}, {"y", 2}, {"t", 0}}}}}}},
             {"pevra_rotate", {{"orientation", "landscapeLeft"}, {"bogus", {1, 2}}}},
             {"pevra_type", {{"text", ""}}},
             {"pevra_status", JSONValue::object()}})
        EXPECT_EQ(ToolTable::check(*ToolTable::named(tool), arguments), std::nullopt) << tool << " " << arguments;
}

// Feeds made-up control replies to toolResult and checks the text, the error flag and the number
// of content items. The numbers in the table mark the rules; where a reply would fit several of
// them, the expected text shows which one wins.
TEST(MCPToolCalls, ReplyRules) {
    TempDir dir;
    std::string png = dir.write("shot.png", pngBytes);
    std::string notImage = dir.write("shot.txt", "hello");
    // The file starts with a valid PNG signature, so its type is accepted, and its 21 MiB of zeros
    // are what keeps it out of the answer.
    std::string huge = dir.write("huge.png", pngBytes + std::string(21u << 20, '\0'));
    auto textOf = [](const JSONValue& r) { return r["content"][0]["text"].get<std::string>(); };
    struct Case {
        std::string tool;
        JSONValue reply;
        std::string text;  // of the first text item
        // No value here means that the result must have no isError key at all, which is different
        // from the key being false.
        std::optional<bool> isError;
        size_t items;
    };
    std::vector<std::string> thousand;
    for (int i = 0; i < 1000; ++i) thousand.push_back("l" + std::to_string(i));
    // Builds l600 to l999 with line breaks between them and none at the end: of 1000 log lines the
    // last 400 are kept.
    std::string last400;
    for (int i = 600; i < 1000; ++i) last400 += (i > 600 ? "\n" : "") + std::string("l") + std::to_string(i);
    const std::string holding = "holding: from now on your saves are collected, not compiled, and each edit returns 'held'. Make every edit the change needs, then call pevra_apply once.";
    // A row with an empty text skips the text check; the screenshot row needs this because its
    // first item is an image. A picture that cannot be used is dropped without turning the result
    // into an error, and the text stays. In the sequence row the second entry has no step, ok or
    // detail, and reads as step 0, FAILED and nothing after it. A reply can be ok and still give
    // an error, as when its reload failed.
    std::vector<Case> cases = {
        // 1: the screenshot image comes first, and the result has no isError.
        {"pevra_screenshot", {{"ok", true}, {"path", png}}, "", std::nullopt, 2},
        {"pevra_screenshot", {{"ok", true}, {"path", notImage}, {"id", 4}}, "{\n  \"ok\": true,\n  \"path\": \"" + notImage + "\"\n}", false, 1},
        // 2: a tree alone, only when ok.
        {"pevra_ui", {{"ok", true}, {"tree", "T"}}, "T", false, 1},
        {"pevra_system_ui", {{"ok", false}, {"error", "no app"}, {"tree", "T"}}, "FAILED: no app\n--- elements after action ---\nT", true, 1},
        // 3
        {"pevra_attach", {{"ok", true}, {"markdown", "![a](u)"}}, "Paste this into the PR description or comment:\n\n![a](u)", false, 1},
        // 4
        {"pevra_tap", {{"ok", true}, {"detail", "tapped"}, {"tree", "T"}, {"screenshot", png}}, "ok: tapped\n--- elements after action ---\nT", false, 2},
        {"pevra_tap", {{"ok", false}, {"error", "no match"}, {"tree", "T"}, {"screenshot", notImage}}, "FAILED: no match\n--- elements after action ---\nT", true, 1},
        {"pevra_tap", {{"ok", true}, {"detail", "d"}, {"tree", "T"}, {"screenshot", huge}}, "ok: d\n--- elements after action ---\nT", false, 1},
        {"pevra_sequence", {{"ok", true}, {"detail", "2 steps"}, {"tree", "T"}, {"results", {{{"step", 1}, {"cmd", "tap"}, {"ok", true}, {"detail", "d1"}}, {{"cmd", "type"}}}}},
         "ok: 2 steps\n  step 1 tap: ok d1\n  step 0 type: FAILED \n--- elements after action ---\nT", false, 1},
        // 5
        {"pevra_logs", {{"ok", true}, {"lines", thousand}}, last400, false, 1},
        {"pevra_os_log", {{"ok", true}, {"lines", JSONValue::array()}}, "(no output)", false, 1},
        {"pevra_logs", {{"ok", false}, {"error", "no app"}, {"lines", JSONValue::array()}}, "{\n  \"error\": \"no app\",\n  \"lines\": [],\n  \"ok\": false\n}", true, 1},
        // 6
        {"pevra_apply", {{"ok", true}, {"reload", {{"outcome", "failed"}, {"detail", "A"}}}}, "", true, 1},
        // 7: only an accepted hold is holding.
        {"pevra_hold", {{"ok", true}, {"state", "ready"}}, holding, false, 1},
        {"pevra_hold", {{"ok", false}, {"error", "no session"}}, "{\n  \"error\": \"no session\",\n  \"ok\": false\n}", true, 1},
        // 8
        {"pevra_apply", {{"ok", true}, {"note", "nothing was held"}}, "nothing was held", false, 1},
        {"pevra_wait_for_reload", {{"ok", true}, {"held", 2}, {"reload", nullptr}, {"note", "holding"}}, "holding", false, 1},
        // 9
        {"pevra_status", {{"ok", true}, {"id", 9}, {"b", 1}, {"a", 2}}, "{\n  \"a\": 2,\n  \"b\": 1,\n  \"ok\": true\n}", false, 1},
        {"pevra_apply", {{"ok", true}}, "{\n  \"ok\": true\n}", false, 1},
    };
    for (const auto& c : cases) {
        auto r = MCPBridge::toolResult(c.tool, c.reply);
        // This has to stop the test on a mismatch, because the checks after it read the first
        // content item.
        ASSERT_EQ(r["content"].size(), c.items) << c.tool << " " << c.reply;
        if (!c.text.empty()) {
            EXPECT_EQ(textOf(r), c.text) << c.tool << " " << c.reply;
        }
        if (c.isError) {
            EXPECT_EQ(r["isError"], *c.isError) << c.tool << " " << c.reply;
        } else {
            EXPECT_FALSE(r.contains("isError")) << c.tool;
        }
    }
    auto shot = MCPBridge::toolResult("pevra_screenshot", {{"ok", true}, {"path", png}});
    EXPECT_EQ(shot["content"][0]["mimeType"], "image/png");
    EXPECT_EQ(shot["content"][1]["text"], "screenshot saved to " + png);
    EXPECT_EQ(textOf(MCPBridge::unreachable("bad response")),
              "Pevra is not running or not reachable: bad response. Open the project in Pevra (or run `pevra run <folder>`) first.");
}

// A picture taken after an interaction is written to this user's private folder and gone once it
// is in the answer; a file outside that folder, and a screenshot the agent is told the path of, stay.
TEST(MCPToolCalls, InteractionPicturesAreRemovedOnceHandedOver) {
    TempDir tmp;
    ScopedEnv env;
    // TMPDIR must be set before privateTemp is called, since the folder's path is made from it.
    // This keeps the test out of the user's real temporary folder.
    env.set("TMPDIR", tmp.path());
    const std::string folder = Paths::privateTemp();
    EXPECT_EQ(folder, tmp.path() + "/pevra-" + std::to_string(::getuid()));
    struct stat info {};
    // Nothing in the test creates the folder, so a successful stat shows that asking for the path
    // also made it. The mode is checked because pictures of the app must not be readable by other
    // users.
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    TempDir elsewhere;
    const std::string after = folder + "/pevra-after-1.png", chosen = elsewhere.write("mine.png", pngBytes),
                      shot = folder + "/pevra-2.png";
    Files::writeAtomically(after, pngBytes);
    Files::writeAtomically(shot, pngBytes);
    // Both pictures must arrive as the second content item, whether the file is kept or not. That
    // ties down the order: the file has to be read into the answer before it is removed.
    for (const auto& [path, kept] : {std::pair{after, false}, std::pair{chosen, true}}) {
        auto r = MCPBridge::toolResult("pevra_tap", {{"ok", true}, {"detail", "d"}, {"tree", "T"}, {"screenshot", path}});
        EXPECT_EQ(r["content"].size(), 2u) << path;
        EXPECT_EQ(Files::exists(path), kept) << path;
    }
    // This file lies in the same private folder as the one that was just removed, so being kept
    // depends on the kind of reply and not on the place. The answer gives its path, and the agent
    // may open it later.
    auto r = MCPBridge::toolResult("pevra_screenshot", {{"ok", true}, {"path", shot}});
    EXPECT_EQ(r["content"][1]["text"], "screenshot saved to " + shot);
    EXPECT_TRUE(Files::exists(shot));
}

TEST(MCPToolCalls, ImageTypesFromMagicBytes) {
    EXPECT_EQ(MCPBridge::imageType(pngBytes), "image/png");
    EXPECT_EQ(MCPBridge::imageType("\xff\xd8\xff\xe0rest"), "image/jpeg");
    EXPECT_EQ(MCPBridge::imageType("GIF89a..."), "image/gif");
    // The RIFF size field contains zero bytes, so the length is given explicitly; a plain literal
    // would end at the first of them. The count is 4 for RIFF, 4 for the size, 4 for WEBP and 4
    // for the chunk name.
    EXPECT_EQ(MCPBridge::imageType(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
    // A WAVE file starts with RIFF too, so the first four bytes do not decide it: the name at
    // offset 8 has to be looked at.
    EXPECT_EQ(MCPBridge::imageType(std::string_view("RIFF\x10\0\0\0WAVE", 12)), std::nullopt);
    // The data is shorter than the signature and must give no type, without a read past its end.
    EXPECT_EQ(MCPBridge::imageType("\x89PN"), std::nullopt);
}

// Calls handle directly with parsed messages, so nothing here depends on how lines are read. An
// empty return means that no answer is sent.
TEST(MCPServer, ProtocolTable) {
    auto handle = [](const JSONValue& m) { return MCPBridge::handle(m); };
    // Handshake versions are echoed; anything else gets the newest handshake version.
    for (auto [asked, answered] : std::vector<std::pair<JSONValue, std::string>>{
             {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
             {"2024-11-05", "2024-11-05"}, {"2026-07-28", "2025-11-25"}, {"1999-01-01", "2025-11-25"}, {7, "2025-11-25"}}) {
        // 2026-07-28 is a version the server supports, but not through initialize, so the newest
        // handshake version is offered instead. A version that is no string, such as 7, is treated
        // the same way and is not an error.
        auto r = handle(request("initialize", {{"protocolVersion", asked}}));
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["result"]["protocolVersion"], answered) << asked;
        EXPECT_EQ((*r)["result"]["serverInfo"], (JSONValue{{"name", "pevra"}, {"version", "0.0.1"}}));
        EXPECT_EQ((*r)["result"]["capabilities"], (JSONValue{{"tools", JSONValue::object()}}));
    }
    EXPECT_EQ(*handle(request("ping", nullptr, "a")), (JSONValue{{"jsonrpc", "2.0"}, {"id", "a"}, {"result", JSONValue::object()}}));
    // Nothing without an id, whatever the method.
    for (const char* m : {"ping", "tools/list", "nope", "notifications/initialized"})
        EXPECT_FALSE(handle(request(m, nullptr, nullptr))) << m;
    // A method under notifications/ stays unanswered even when the message carries an id, so the
    // id alone does not decide whether there is a reply.
    EXPECT_FALSE(handle(request("notifications/initialized", nullptr, 5)));
    // An id JSON-RPC does not allow is refused, not echoed.
    for (const JSONValue& id : {JSONValue{{"n", 1}}, JSONValue::array({1}), JSONValue(true)})
        EXPECT_EQ(*handle(request("ping", nullptr, id)),
                  (JSONValue{{"jsonrpc", "2.0"}, {"id", nullptr},
                             {"error", {{"code", -32600}, {"message", "invalid request: an id is a string or a number"}}}}))
            << id;
    EXPECT_FALSE(handle(request("notifications/cancelled", nullptr, 5)));
    EXPECT_EQ((*handle(request("resources/list")))["error"], (JSONValue{{"code", -32601}, {"message", "method not found: resources/list"}}));
    // A method that is no string counts as an empty name, which leaves nothing after the colon.
    // The message has no jsonrpc key either, and handle still answers by the method.
    EXPECT_EQ((*handle({{"id", 2}, {"method", 5}}))["error"]["message"], "method not found: ");
    EXPECT_EQ((*handle(request("tools/list")))["result"]["tools"].size(), 51u);
    // Unknown tools and malformed params are invalid params.
    for (const JSONValue& params : {JSONValue{{"name", "pevra_nope"}}, JSONValue{{"arguments", JSONValue::object()}},
                                    JSONValue{{"name", "pevra_status"}, {"arguments", "x"}}, JSONValue("x"), JSONValue()})
        EXPECT_EQ((*handle(request("tools/call", params)))["error"]["code"], -32602) << params;

    // The stateless era.
    auto discover = *handle(request("server/discover", modernMeta("2026-07-28")));
    // This refers into discover, which therefore has to stay a named variable for as long as d is
    // used.
    const auto& d = discover["result"];
    // The order matters: the newest version stands first, and the version error below offers the
    // same one as its first choice.
    EXPECT_EQ(d["supportedVersions"], (JSONValue{"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}));
    EXPECT_EQ(d["resultType"], "complete");
    EXPECT_TRUE(d["ttlMs"].is_number_integer());
    EXPECT_EQ(d["cacheScope"], "public");
    EXPECT_EQ(d["instructions"], MCPBridge::instructions);
    EXPECT_EQ(d["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "pevra");
    auto list = (*handle(request("tools/list", modernMeta("2026-07-28"))))["result"];
    EXPECT_EQ(list["tools"].size(), 51u);
    EXPECT_EQ(list["resultType"], "complete");
    // 2025-06-18 is in the list of supported versions, yet it is refused here because it belongs
    // to the handshake and may not be named in _meta. The error repeats what was requested and
    // lists what can be used, so that a client can choose again.
    auto wrong = *handle(request("tools/list", modernMeta("2025-06-18"), 3));
    EXPECT_EQ(wrong["id"], 3);
    EXPECT_EQ(wrong["error"]["code"], -32022);
    EXPECT_EQ(wrong["error"]["data"]["requested"], "2025-06-18");
    EXPECT_EQ(wrong["error"]["data"]["supported"][0], "2026-07-28");
    // The same ping without _meta was answered with an empty result above. Whether a method exists
    // thus depends on the era of the request.
    EXPECT_EQ((*handle(request("ping", modernMeta("2026-07-28"))))["error"]["code"], -32601);
}

// Sends one stream of good and bad lines through the real program. Later lines must still be
// answered after each bad one, so the position of a reply shows which line it belongs to.
TEST(MCPServer, RawLines) {
    StandinHome home;
    const std::string ping1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string ping2 = R"({"jsonrpc":"2.0","id":"two","method":"ping"})";
    // The long line is 17 MiB of spaces, above the limit of 16777216 bytes. A short line of spaces
    // is skipped in silence, but this one gets an error, so the length counts before the content
    // does. The last line has no line break and is incomplete, and it must bring neither a reply
    // nor a failing exit status.
    std::string input = ping1 + "\n" + ping2 + "\n"  // two in one write
                        + "\n   \n"  // blank lines: nothing
                        + "[1,2]\n42\n{broken\n[]\n"  // a batch, a non-object, junk, an empty batch: errors with id null
                        + R"({"jsonrpc":"1.0","id":9,"method":"ping"})" "\n"  // another version: refused
                        + R"({"jsonrpc":"2.0","method":"ping"})" "\n"  // no id: silent
                        + R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\r\n"  // CRLF
                        + "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"no\xff\xfeway\"}\n"  // invalid UTF-8
                        + std::string(17u << 20, ' ') + "\n"  // over the line limit
                        + R"({"jsonrpc":"2.0","id":5,"method":"ping"})" "\n"
                        + R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n"
                        + R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}}})" "\n"
                        + R"({"jsonrpc":"2.0","id":8,"met)";  // cut off by the end of input
    auto run = runPevra({"mcp"}, input);
    EXPECT_EQ(run.status, 0);
    auto replies = replyLines(run.out);
    // Thirteen replies come from the input: the blank lines, the ping without an id and the
    // cut-off last line give none. The indexes below rely on this count, so a line added to the
    // input shifts them.
    ASSERT_EQ(replies.size(), 13u) << run.out.substr(0, 2000);
    EXPECT_EQ(replies[0]["id"], 1);
    EXPECT_EQ(replies[1]["id"], "two");
    // -32700 is for text that is not JSON, and -32600 for JSON that is no acceptable request. The
    // empty batch at index 5 is refused like a full one.
    for (auto [i, code] : std::vector<std::pair<size_t, int>>{{2, -32600}, {3, -32600}, {4, -32700}, {5, -32600}}) {
        EXPECT_EQ(replies[i]["jsonrpc"], "2.0") << i;
        // The key has to be there with a null value; a reply that simply left the id out would not
        // do.
        EXPECT_TRUE(replies[i].contains("id") && replies[i]["id"].is_null()) << replies[i];
        EXPECT_EQ(replies[i]["error"]["code"], code) << replies[i];
    }
    EXPECT_EQ(replies[2]["error"]["message"], "invalid request: batches are not supported; send one request per line");
    EXPECT_EQ(replies[4]["error"]["message"], "parse error: the line is not JSON");
    // The line with the wrong jsonrpc value is still a readable object, so its id comes back with
    // the error, unlike the four replies before it.
    EXPECT_EQ(replies[6]["id"], 9);
    EXPECT_EQ(replies[6]["error"]["code"], -32600);
    EXPECT_EQ(replies[7]["id"], 3);
    EXPECT_EQ(replies[8]["id"], 4);
    // Both invalid bytes turn into a replacement character of their own, and the request is then
    // handled as usual. The line is repaired, not refused, so the client still gets a reply under
    // its id.
    EXPECT_EQ(replies[8]["error"]["message"], "method not found: no\ufffd\ufffdway");
    // The line over the limit gets the MCP server's own words.
    EXPECT_TRUE(replies[9]["id"].is_null());
    EXPECT_EQ(replies[9]["error"], (JSONValue{{"code", -32600}, {"message", "invalid request: the message is longer than 16777216 bytes"}}));
    // The request right after the overlong line is answered normally, so reading picks up again at
    // the next line break.
    EXPECT_EQ(replies[10]["id"], 5);
    EXPECT_EQ(replies[11]["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(replies[12]["error"]["code"], -32022);
    EXPECT_EQ(replies[12]["error"]["data"]["requested"], "2099-01-01");
}

// Runs serve in a thread over two pipes to control where a read ends. The test writes to in[1] and
// reads from out[0], while the server holds the other two ends.
TEST(MCPServer, RequestSplitAcrossReads) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::thread server([&] {
        // serve returns when its input ends. The write end is closed after that, because the read
        // loop at the end of the test stops just when no writer is left.
        MCPBridge::serve(in[0], out[1]);
        ::close(out[1]);
    });
    const std::string first = R"({"jsonrpc":"2.0","id":7,"meth)", second = R"(od":"ping"})" "\n";
    ASSERT_EQ(::write(in[1], first.data(), first.size()), ssize_t(first.size()));
    // The server has read the first half before the rest is written.
    EXPECT_TRUE(waitUntil([&] {
        // FIONREAD gives the number of bytes still waiting in the pipe, and 0 means the server has
        // taken the first half. Without this wait both halves could arrive in one read and the
        // case would not be tested.
        int pending = -1;
        return ::ioctl(in[0], FIONREAD, &pending) == 0 && pending == 0;
    }));
    ASSERT_EQ(::write(in[1], second.data(), second.size()), ssize_t(second.size()));
    ::close(in[1]);
    // Closing the input is what lets the thread finish, so the join comes after it. The output can
    // wait until then, since one short reply fits into the pipe's buffer.
    server.join();
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, size_t(n));
    ::close(in[0]);
    ::close(out[0]);
    // The keys come out in alphabetical order, with id before jsonrpc, which makes an exact
    // comparison of the line possible.
    EXPECT_EQ(output, R"({"id":7,"jsonrpc":"2.0","result":{}})" "\n");
}

// Takes tool calls the whole way: JSON-RPC lines into the real program, control requests to a
// scripted server, and its replies back as tool results.
TEST(MCPServer, ToolCallsThroughTheFakeServer) {
    StandinHome home;
    TempDir dir;
    std::string png = dir.write("after.png", pngBytes);
    FakeControl server({{"publish", "instance"}, {"token", "tk"},
                        {"replies", {{"tap", {{"reply", {{"ok", false}, {"error", "nothing at 1,2"}, {"tree", "#1 button"}, {"screenshot", png}}}}},
                                     {"wait", {{"reply", {{"ok", true}, {"reload", {{"outcome", "hot"}, {"detail", "0.2s"}}}}}}},
                                     {"hold", {{"reply", {{"ok", false}, {"error", "no session"}}}}}}}});
    // The tool's name doubles as the id, which keeps the requests apart without a counter.
    auto call = [](const std::string& tool, const JSONValue& args) {
        return JSONValue{{"jsonrpc", "2.0"}, {"id", tool}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}};
    };
    std::string input = Json::dump(call("pevra_tap", {{"x", 1}, {"y", 2}})) + "\n" +
                        Json::dump(call("pevra_wait_for_reload", JSONValue::object())) + "\n" +
                        Json::dump(call("pevra_hold", JSONValue::object())) + "\n";
    auto run = runPevra({"mcp"}, input);
    auto replies = replyLines(run.out);
    ASSERT_EQ(replies.size(), 3u) << run.out;
    auto tap = replies[0]["result"];
    EXPECT_EQ(tap["isError"], true);
    EXPECT_EQ(tap["content"][0]["text"], "FAILED: nothing at 1,2\n--- elements after action ---\n#1 button");
    // The picture comes along although the tap failed, since the screen after a failure is what
    // the agent needs to see.
    EXPECT_EQ(tap["content"][1]["type"], "image");
    EXPECT_EQ(replies[1]["result"]["isError"], false);
    EXPECT_EQ(replies[1]["result"]["content"][0]["text"].get<std::string>().rfind("hot: ", 0), 0u);
    EXPECT_EQ(replies[2]["result"]["isError"], true);
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["op"], "tap");
    // The token was given just to the fake server's settings, so the program must have picked it
    // up from what the server published.
    EXPECT_EQ(sent[0]["token"], "tk");
    EXPECT_EQ(sent[0]["agent"], true);
    EXPECT_TRUE(sent[0]["cwd"].is_string());
    // The call had no arguments; the 60 is the default that the bridge fills in before sending.
    EXPECT_EQ(sent[1]["timeout"], 60);
}

// No server is running when the tool is called. The program has to find the app bundle around its
// own executable, open it, wait for its control server and then carry out the call.
TEST(MCPServer, OpensTheAppItSitsIn) {
    StandinHome home;
    TempDir dir;
    // A fixture bundle: the tool inside it, and an app executable that starts the fake server.
    std::string macos = dir / "Pevra.app/Contents/MacOS";
    Files::createDirectories(macos);
    dir.write("Pevra.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>Pevra</string></dict></plist>\n");
    // The program is copied because its own place on disk is what is being tested: it has to lie
    // in Contents/MacOS of a bundle.
    std::string tool = macos + "/pevra";
    std::filesystem::copy_file(pevra::testkit::built(PEVRA_CLI), tool);
    // Publishing as "control" makes the server announce itself in control.json, the file whose pid
    // is used at the end to stop it.
    std::string config = dir.write("fake.json", Json::dump({{"publish", "control"}, {"token", "x"}, {"lifetime", 60},
                                                            {"record", dir / "requests.jsonl"}}));
    // The script takes the place of the app's executable, under the name given in Info.plist. With
    // exec the server replaces the shell and keeps its process id, and the single quotes keep
    // paths with spaces whole.
    dir.write("Pevra.app/Contents/MacOS/Pevra",
              "#!/bin/sh\nPEVRA_FAKE_CONTROL_CONFIG='" + config + "' exec '" + pevra::testkit::built(PEVRA_FAKE_CONTROL) + "'\n");
    ::chmod((macos + "/Pevra").c_str(), 0755);

    std::string input = Json::dump({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                    {"params", {{"name", "pevra_status"}, {"arguments", JSONValue::object()}}}}) + "\n";
    // The path of the copy is passed along so that it runs instead of the program in the build
    // folder, which has no bundle around it.
    auto run = runPevra({"mcp"}, input, 60, tool);
    auto replies = replyLines(run.out);
    ASSERT_EQ(replies.size(), 1u) << run.out;
    EXPECT_EQ(replies[0]["result"]["isError"], false) << replies[0];
    auto log = Files::read(home.home() + "/Library/Logs/Pevra-standin/open.log");
    ASSERT_TRUE(log);
    // A successful answer alone would not show how the server came up. The log has to name the
    // bundle, which shows that it was opened as an app.
    EXPECT_NE(log->find("Pevra.app"), std::string::npos);
    // Stop the server the app started.
    if (auto control = Files::read(home.home() + "/Library/Application Support/Pevra/control.json"))
        if (auto json = Json::parse(*control)) ::kill(json->value("pid", 0), SIGKILL);
}
