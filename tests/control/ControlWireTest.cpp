// The control protocol's messages: the bytes each end sends, and how each reads what the other
// (or an older or broken peer) sent.
#include <gtest/gtest.h>

#include <set>

#include "control/ControlWire.h"
#include "control/ToolTable.h"

using namespace pevra;
using namespace pevra::ControlWire;

// The hook's and the app's requests go out byte for byte as the server and older servers read them.
TEST(ControlWire, RequestsKeepTheirBytes) {
    WaitRequest wait;
    wait.files = JSONValue::array({"/p/A.swift"});
    wait.timeout = 8;
    wait.cwd = "/p";
    wait.agent = true;
    ApplyRequest apply;
    apply.timeout = 580;
    apply.cwd = "/p";
    apply.agent = true;
    ApplyRequest noRebuild;
    noRebuild.rebuild = false;
    noRebuild.sameScreen = true;
    noRebuild.timeout = 0.5;
    const std::pair<JSONValue, const char*> cases[] = {
        {wait.toJSON(), R"({"agent":true,"cwd":"/p","files":["/p/A.swift"],"op":"wait","timeout":8})"},
        {apply.toJSON(), R"({"agent":true,"cwd":"/p","op":"apply","timeout":580})"},
        {noRebuild.toJSON(), R"({"op":"apply","rebuild":false,"sameScreen":true,"timeout":0.5})"},
        {RecordRequest{true}.toJSON(), R"({"action":"stop","op":"record"})"},
        {RecordRequest{false, "/d/v.mp4"}.toJSON(), R"({"action":"start","op":"record","path":"/d/v.mp4"})"},
        {PathReply{"/t/s.png"}.toJSON(), R"({"ok":true,"path":"/t/s.png"})"},
        {HoldReply{"ready", 2}.toJSON(), R"({"held":2,"ok":true,"state":"ready"})"},
        {RelaunchReply{false, "no build", "failed"}.toJSON(), R"({"detail":"no build","ok":false,"state":"failed"})"},
        {failure("no simulator yet"), R"({"error":"no simulator yet","ok":false})"},
    };
    for (const auto& [json, bytes] : cases) EXPECT_EQ(json.dump(), bytes);

    // A request read back is the request sent.
    auto read = WaitRequest::fromJSON(wait.toJSON());
    EXPECT_EQ(read.files, wait.files);
    EXPECT_EQ(read.timeout, 8);
    EXPECT_EQ(read.cwd, "/p");
    EXPECT_TRUE(read.agent);
    EXPECT_EQ(ApplyRequest::fromJSON(noRebuild.toJSON()).toJSON(), noRebuild.toJSON());
}

// The server reads flags as the operations always have: apply's rebuild only turns off for a JSON
// false, sameScreen takes typed words for apply and rebuild but only a Boolean for relaunch.
TEST(ControlWire, ServerReadsFlagsAsEachOperationDoes) {
    struct Case {
        JSONValue request;
        bool rebuild;
        std::optional<bool> applySame, relaunchSame;
    };
    const Case cases[] = {
        {JSONValue::object(), true, std::nullopt, std::nullopt},
        {{{"rebuild", false}, {"sameScreen", false}}, false, false, false},
        {{{"rebuild", "false"}, {"sameScreen", "yes"}}, true, true, std::nullopt},
        {{{"rebuild", 0}, {"sameScreen", 1}}, true, true, std::nullopt},
        {{{"sameScreen", "nope"}}, true, false, std::nullopt},
        {JSONValue::array(), true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        EXPECT_EQ(ApplyRequest::fromJSON(c.request).rebuild, c.rebuild);
        EXPECT_EQ(ApplyRequest::fromJSON(c.request).sameScreen, c.applySame);
        EXPECT_EQ(RebuildRequest::fromJSON(c.request).sameScreen, c.applySame);
        EXPECT_EQ(RelaunchRequest::fromJSON(c.request).sameScreen, c.relaunchSame);
    }
    EXPECT_EQ(ReloadRequest::fromJSON({{"files", {"a", 3, "b"}}}).files, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(ReloadRequest::fromJSON({{"files", "a"}}).files);
    EXPECT_FALSE(RecordRequest::fromJSON({{"action", "Stop"}}).stop);
}

// A reload reply survives the trip, and a reply of another shape reads as far as it has the types.
TEST(ControlWire, ReloadRepliesReadWhatTheyCan) {
    ReloadReply sent;
    sent.ok = false;
    sent.state = "ready";
    sent.reload = ReloadView{7, "failed", 120, "2 errors", {"A.swift"}, {}, {}, {"type changed"}, "A.swift:3: error"};
    sent.crash = "EXC_BAD_ACCESS";
    sent.consoleErrors = {"boom"};
    const JSONValue json = sent.toJSON();
    EXPECT_EQ(json.dump(),
              R"({"consoleErrors":["boom"],"crash":"EXC_BAD_ACCESS","ok":false,"reload":{"added":[],"detail":"2 errors",)"
              R"("diagnostics":"A.swift:3: error","durationMs":120,"files":["A.swift"],"id":7,"outcome":"failed",)"
              R"("reasons":["type changed"],"replaced":[]},"state":"ready"})");
    auto back = ReloadReply::fromJSON(json);
    EXPECT_EQ(back.toJSON(), json);

    // No reload: null on the wire, and no note, crash or errors unless there are some.
    ReloadReply none;
    none.state = "building";
    EXPECT_EQ(none.toJSON().dump(), R"({"ok":true,"reload":null,"state":"building"})");

    const JSONValue odd = {{"ok", "yes"},
                           {"state", 3},
                           {"held", "two"},
                           {"note", 5},
                           {"reload", {{"outcome", "hot"}, {"detail", {{"why", 1}}}, {"files", "A.swift"}, {"diagnostics", nullptr}}},
                           {"consoleErrors", {"a", 1, "b"}}};
    auto read = ReloadReply::fromJSON(odd);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.state, "");
    EXPECT_EQ(read.held, 0u);  // there, though not a count
    EXPECT_FALSE(read.note);
    ASSERT_TRUE(read.reload);
    EXPECT_EQ(read.reload->detail, R"({"why":1})");
    EXPECT_TRUE(read.reload->files.empty());
    EXPECT_FALSE(read.reload->diagnostics);
    EXPECT_EQ(read.consoleErrors, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(ReloadReply::fromJSON({{"reload", {{"outcome", 1}}}}).reload);
    EXPECT_FALSE(ReloadReply::fromJSON("junk").reload);

    EXPECT_EQ(Status::fromJSON({{"ok", false}, {"error", {1, 2}}}).error, "[1,2]");
    EXPECT_FALSE(Status::fromJSON({{"ok", 1}}).ok);
    EXPECT_FALSE(Status::fromJSON({{"ok", true}}).error);
}

// Each verb is declared once, and every agent tool becomes one of them.
TEST(ControlWire, VerbsAreDeclaredOnce) {
    std::set<std::string_view> names;
    for (const auto& op : operations) EXPECT_TRUE(names.insert(op.name).second) << op.name;
    ASSERT_TRUE(find(verb::tap));
    EXPECT_EQ(find(verb::tap)->name, "tap");
    EXPECT_TRUE(find(verb::tap)->capturedInFlow);
    EXPECT_FALSE(find("Tap"));
    for (const auto& tool : ToolTable::tools()) EXPECT_TRUE(find(tool.op)) << tool.name << " -> " << tool.op;
}

// What an operation cannot take is refused with the words the operation has always replied.
TEST(ControlWire, RequestsTheOperationsCannotTakeSayWhy) {
    struct Case {
        std::string error;  // empty: taken
        std::string got;
    };
    auto errorOf = [](const auto& parsed) { return parsed ? std::string() : parsed.error; };
    const Case cases[] = {
        {"", errorOf(FlowRequest::from(JSONValue::object()))},
        {"", errorOf(FlowRequest::from({{"action", "run"}, {"name", "login"}}))},
        {"action must be list, record, stop or run", errorOf(FlowRequest::from({{"action", "replay"}}))},
        {"", errorOf(LocationRequest::from({{"latitude", 1}, {"longitude", 2}}))},
        {"", errorOf(LocationRequest::from({{"clear", true}}))},
        {"latitude and longitude required", errorOf(LocationRequest::from({{"latitude", 1}}))},
        {"latitude and longitude required", errorOf(LocationRequest::from({{"clear", "yes"}}))},
        {"", errorOf(RenderDebugRequest::from(JSONValue::object()))},
        {"option: blended, copies, misaligned or offscreen", errorOf(RenderDebugRequest::from({{"option", "overdraw"}}))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
}

// Each reader keeps its operation's defaults and its loose readings of what people type.
TEST(ControlWire, RequestReadersKeepEachOperationsReadings) {
    auto flow = FlowRequest::from({{"action", "run"}, {"name", 7}, {"delayMs", -5}});
    EXPECT_EQ(flow->action, FlowRequest::Action::run);
    EXPECT_EQ(flow->name, std::nullopt);  // only text names a flow
    EXPECT_EQ(flow->shownName, "7");
    EXPECT_EQ(flow->delay, 0);
    EXPECT_EQ(FlowRequest::from(JSONValue::object())->shownName, "?");

    auto debug = RenderDebugRequest::from({{"option", "copies"}, {"on", "0"}});
    EXPECT_EQ(debug->key, "debug_color_copies");
    EXPECT_FALSE(debug->on);

    struct OnCase {
        JSONValue on;
        bool slow, contrast, accessibility;
    };
    // Three operations, three readings of "on".
    const OnCase ons[] = {
        {nullptr, true, true, false},
        {"OFF", false, true, false},
        {"false", false, true, false},
        {"yes", true, true, true},
        {false, false, false, false},
        {0, true, true, false},
    };
    for (const auto& c : ons) {
        JSONValue request = {{"on", c.on}};
        EXPECT_EQ(SlowAnimationsRequest::from(request)->on, c.slow) << c.on.dump();
        EXPECT_EQ(ContrastRequest::from(request)->on, c.contrast) << c.on.dump();
        EXPECT_EQ(AccessibilityRequest::from(request)->on, c.accessibility) << c.on.dump();
    }
    EXPECT_TRUE(SlowAnimationsRequest::from(JSONValue::object())->on);
    EXPECT_TRUE(AccessibilityRequest::from(JSONValue::object())->on);

    const std::pair<JSONValue, double> delays[] = {{2.5, 2.5}, {"1.5", 1.5}, {"1.5s", 0}, {"inf", 0}, {true, 0}};
    for (const auto& [given, delay] : delays)
        EXPECT_EQ(ConfigRequest::from({{"testSnapshotDelay", given}})->testSnapshotDelay, delay) << given.dump();
    EXPECT_EQ(ConfigRequest::from(JSONValue::object())->testSnapshotDelay, std::nullopt);

    EXPECT_EQ(AddMediaRequest::from({{"paths", {"a", 1}}, {"path", " b ,,c"}})->entries, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(DefinitionsRequest::from({{"names", "A, B ,"}})->names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(BaselineRequest::from({{"name", "login/dark"}, {"threshold", -9}})->name, "login_dark");
    EXPECT_EQ(BaselineRequest::from({{"threshold", -9}})->threshold, -1);
    EXPECT_EQ(OSLogRequest::from({{"seconds", 999999}})->seconds, 86400);
    EXPECT_EQ(PreviewRequest::from({{"file", "A.swift"}})->action, "show");
    EXPECT_FALSE(wantsScreenshot({{"screenshot", false}}));
    EXPECT_TRUE(wantsScreenshot({{"screenshot", "no"}}));

    // The app's task and line numbers: whole numbers in the 64-bit range, the fraction dropped.
    const std::pair<JSONValue, std::optional<std::int64_t>> places[] = {
        {2.9, 2}, {-1, -1}, {1e30, std::nullopt}, {18446744073709551615ull, std::nullopt}, {"2", std::nullopt}};
    for (const auto& [given, place] : places) {
        EXPECT_EQ(SelectRequest::from({{"task", given}})->taskIndex, place) << given.dump();
        EXPECT_EQ(OpenFileRequest::from({{"line", given}})->line, place) << given.dump();
    }
    EXPECT_EQ(SelectRequest::from({{"task", "next"}})->taskWord, "next");

    auto tap = TapRequest::from({{"text", "OK"}, {"normalized", true}});
    EXPECT_TRUE(tap->byName);
    EXPECT_EQ(tap->label, "OK");
    EXPECT_TRUE(tap->normalized);
    EXPECT_FALSE(TapRequest::from({{"label", "OK"}, {"x", 3}})->byName);
}
