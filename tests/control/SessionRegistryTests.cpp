/*
 * Checks how SessionRegistry answers requests while no project is open. The helper tests call its
 * static functions directly; the others build a fresh registry, plug lambdas into its handler
 * slots, pass JSON requests to handle() and compare the JSON that comes back. Where a lambda
 * writes its arguments to a local list or flag, the test also proves which calls were made, with
 * which defaults and in what order. No session is added to a registry here, so a request that
 * passes its argument check and needs a project ends in the "no project is open" failure.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "TestKit.h"
#include "control/SessionRegistry.h"
#include "control/ToolTable.h"
#include "platform/Paths.h"
#include "support/Files.h"

using namespace pevra;

using ControlWire::failure;

TEST(SessionRegistryHelpers, FlagTable) {
    struct Case {
        JSONValue value;
        bool want;
    };
    // Text counts as true for yes, true or 1 in any of the cases shown, but it is not trimmed:
    // "yes " with its trailing space is false. Numbers are compared with zero rather than cut to
    // an integer, so 0.5 is true. Arrays, objects and null are false, even an array that holds a
    // 1.
    std::vector<Case> cases = {{true, true},   {false, false}, {"YES", true},  {"True", true}, {"1", true},
                               {"no", false},  {"yes ", false}, {0, false},    {0.5, true},    {-2, true},
                               {JSONValue::array({1}), false},  {nullptr, false}, {JSONValue::object(), false}};
    for (const auto& c : cases) EXPECT_EQ(SessionRegistry::flag(c.value), c.want) << c.value.dump();
    // With a key, the flag is read from that member of the object, and a missing member counts as
    // false.
    EXPECT_FALSE(SessionRegistry::flag(JSONValue{{"a", true}}, "b"));
    EXPECT_TRUE(SessionRegistry::flag(JSONValue{{"a", "yes"}}, "a"));
}

TEST(SessionRegistryHelpers, OperationNames) {
    const auto& names = SessionRegistry::operationNames();
    // Adding or removing an operation has to change this count. The set below has the same size
    // only if no name is listed twice.
    EXPECT_EQ(names.size(), 71u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 71u);
    EXPECT_EQ(names.front(), "sessions");
    // The order of the list is pinned too, at its start, at index 9 and at its end, so a new name
    // put in the middle can fail here even when the count is updated.
    EXPECT_EQ(names[9], "status");
    EXPECT_EQ(names.back(), "flow");
    // The forwarded names must be a subset of the full list; one that is missing from it is
    // printed by the loop.
    EXPECT_EQ(SessionRegistry::forwardedNames().size(), 22u);
    for (const auto& f : SessionRegistry::forwardedNames())
        EXPECT_NE(std::find(names.begin(), names.end(), f), names.end()) << f;
}

TEST(SessionRegistryHelpers, AgentNote) {
    std::string hundred(100, 'x');
    struct Case {
        const char* name;
        std::string op;
        JSONValue request;
        std::string want;
    };
    // The note is the operation, then label and text in quotes, then the bare url, with absent
    // parts left out. The cut at 40 counts what a reader sees as one character: 39 letters plus an
    // e with a combining accent make 40 clusters in 42 bytes, so the accent stays and "zz" goes. A
    // cut at 40 bytes would strip the accent.
    std::vector<Case> cases = {
        {"name only", "tap", JSONValue::object(), "tap"},
        {"label, text cut to 40, url", "tap", {{"label", "OK"}, {"text", hundred}, {"url", "https://x"}},
         "tap \"OK\" \"" + std::string(40, 'x') + "\" https://x"},
        {"grapheme clusters count as one", "type", {{"text", std::string(39, 'a') + "e\xCC\x81zz"}},
         "type \"" + std::string(39, 'a') + "e\xCC\x81\""},
        {"wrong types ignored", "x", {{"label", 3}, {"text", false}, {"url", nullptr}}, "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionRegistry::agentNoteText(c.op, c.request), c.want) << c.name;
}

TEST(SessionRegistryHelpers, RealPath) {
    testkit::TempDir dir;
    Files::createDirectories(dir / "real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    // The expected value is itself resolved, because the temporary folder may lie behind a link of
    // its own and its plain path would then not match.
    std::string real = SessionRegistry::realPath(dir / "real");
    EXPECT_EQ(SessionRegistry::realPath(dir / "link"), real);
    EXPECT_EQ(SessionRegistry::realPath(dir / "link/./"), real);
    // a path that does not exist keeps its links, dot components go
    EXPECT_EQ(SessionRegistry::realPath(dir / "link/../link/missing"), dir.path() + "/link/missing");
}

TEST(SessionRegistryHelpers, DescribeRecord) {
    Session::ReloadRecord r;
    r.id = 4;
    r.outcome = Session::ReloadRecord::Outcome::needsRebuild;
    r.durationMs = 120;
    r.detail = "d";
    r.files = {"/p/A.swift", "B.swift"};
    r.replaced = {"x"};
    // Without diagnostics the description has eight members and no such key at all, rather than an
    // empty one. Setting the text below adds the ninth.
    JSONValue d = SessionRegistry::describe(r);
    EXPECT_EQ(d.size(), 8u);
    EXPECT_FALSE(d.contains("diagnostics"));
    EXPECT_EQ(d["outcome"], "needsRebuild");
    // Files are listed by their last path component: "/p/A.swift" becomes "A.swift", and "B.swift"
    // stays as it is.
    EXPECT_EQ(d["files"], JSONValue::array({"A.swift", "B.swift"}));
    r.diagnostics = "error: x";
    EXPECT_EQ(SessionRegistry::describe(r).size(), 9u);
}

TEST(SessionRegistryDispatch, OperationsWithoutASession) {
    SessionRegistry registry;
    struct Case {
        const char* name;
        JSONValue request;
        JSONValue want;
    };
    // The order of the checks shows in the errors. A newtask with folder 3 hears "folder required"
    // although no task handler is set either, so the folder is looked at first. "Status" in the
    // wrong case gets the same answer as "status": the missing project is reported before the name
    // is found to be unknown. A missing op and an op of the wrong type have messages of their own.
    std::vector<Case> cases = {
        {"sessions", {{"op", "sessions"}}, {{"ok", true}, {"sessions", JSONValue::array()}}},
        {"diag without handler", {{"op", "diag"}}, {{"ok", true}}},
        {"appshot", {{"op", "appshot"}}, failure("not an app")},
        {"apprecord", {{"op", "apprecord"}}, failure("not an app")},
        {"close", {{"op", "close"}}, failure("only the Pevra app has projects to close")},
        {"select", {{"op", "select"}}, failure("only the Pevra app has projects to select")},
        {"open_file", {{"op", "open_file"}}, failure("only the Pevra app has projects to open_file")},
        {"newtask without folder", {{"op", "newtask"}, {"folder", 3}}, failure("folder required")},
        {"newtask", {{"op", "newtask"}, {"folder", "/p"}}, failure("tasks are only available in the Pevra app")},
        {"open without folder", {{"op", "open"}}, failure("folder required")},
        {"open", {{"op", "open"}, {"folder", "/p"}}, failure("opening projects is only supported from the Pevra app")},
        {"status", {{"op", "status"}}, failure("no project is open in Pevra")},
        {"no op", JSONValue::object(), failure(SessionRegistry::missingOp)},
        {"number op", {{"op", 5}}, failure("op: expected an operation's name, got the number 5")},
        {"unknown", {{"op", "Status"}}, failure("no project is open in Pevra")},
        {"task", {{"op", "task"}}, failure("no project is open in Pevra")},
    };
    // Whole replies are compared, so an extra member fails as surely as a wrong one.
    for (const auto& c : cases) EXPECT_EQ(registry.handle(c.request), c.want) << c.name;
}

TEST(SessionRegistryDispatch, AppHandlers) {
    SessionRegistry registry;
    std::vector<std::string> calls;
    // The handler deliberately says ok false. The reply expected below keeps its "windows" but
    // carries ok true, so the registry sets that member itself.
    registry.diagHandler = [] { return JSONValue{{"ok", false}, {"windows", 2}}; };
    // The returned text is an error and nullopt means success; the record, task and open handlers
    // follow the same convention.
    registry.selfSnapshotHandler = [&](const std::string& path) -> std::optional<std::string> {
        calls.push_back("shot " + path);
        return path == "/bad.png" ? std::optional<std::string>("no window") : std::nullopt;
    };
    registry.selfRecordHandler = [&](const std::string& path, double s, double fps, double scale,
                                     bool shots) -> std::optional<std::string> {
        calls.push_back(fmt::format("record {} {} {} {} {}", path, s, fps, scale, shots));
        return std::nullopt;
    };
    // Echoes "activate" back so that the test can see the request as the handler got it: the text
    // "yes" sent below arrives as the boolean true.
    registry.appActionHandler = [&](const std::string& op, const JSONValue& request) {
        return JSONValue{{"ok", true}, {"op", op}, {"activate", request["activate"]}};
    };
    registry.taskHandler = [&](const std::string& folder, const std::string& prompt,
                               const std::optional<std::string>& device, bool onCheckout) -> std::optional<std::string> {
        calls.push_back(fmt::format("task {} '{}' {} {}", folder, prompt, device.value_or("-"), onCheckout));
        return folder == "/nogit" ? std::optional<std::string>("This folder isn't a git repository, so a task can't get its own branch.")
                                  : std::nullopt;
    };
    // Pictures of the app go to this user's private folder unless a path is given.
    const std::string tmp = Paths::privateTemp() + "/";

    EXPECT_EQ(registry.handle({{"op", "diag"}}), (JSONValue{{"ok", true}, {"windows", 2}}));
    EXPECT_EQ(registry.handle({{"op", "appshot"}}), (JSONValue{{"ok", true}, {"path", tmp + "pevra-app.png"}}));
    EXPECT_EQ(registry.handle({{"op", "appshot"}, {"path", "/bad.png"}}), failure("no window"));
    // The mode is compared by exact case, so "Shots" does not turn shots on and the record call
    // ends in false. Frame rate and scale fall back to 30 and 1.
    EXPECT_EQ(registry.handle({{"op", "apprecord"}, {"mode", "Shots"}, {"seconds", 2}}),
              (JSONValue{{"ok", true}, {"path", tmp + "pevra-app.mp4"}}));
    // Only the recorded call is of interest here. Seconds default to 5, and the frame rate given
    // as the text "60" is not read as a number, so the default 30 is passed on, while the numeric
    // scale 2 is kept.
    registry.handle({{"op", "apprecord"}, {"path", "/r.mp4"}, {"mode", "shots"}, {"fps", "60"}, {"scale", 2}});
    EXPECT_EQ(registry.handle({{"op", "select"}, {"activate", "yes"}}),
              (JSONValue{{"ok", true}, {"op", "select"}, {"activate", true}}));
    EXPECT_EQ(registry.handle({{"op", "newtask"}, {"folder", "/p"}, {"prompt", "hi"}, {"onCheckout", "yes"}}),
              (JSONValue{{"ok", true}}));
    EXPECT_EQ(registry.handle({{"op", "newtask"}, {"folder", "/nogit"}, {"device", "iPhone"}}),
              failure("This folder isn't a git repository, so a task can't get its own branch."));
    // Calls that ended in an error are listed as well, since the lambdas record before they
    // answer. An absent prompt arrives as empty text and an absent device as nullopt, written here
    // as "-".
    EXPECT_EQ(calls, (std::vector<std::string>{"shot " + tmp + "pevra-app.png", "shot /bad.png",
                                               "record " + tmp + "pevra-app.mp4 2 30 1 false",
                                               "record /r.mp4 5 30 2 true", "task /p 'hi' - true",
                                               "task /nogit '' iPhone false"}));
}

TEST(SessionRegistryDispatch, OpenWithoutTimeLeftAsksTheAppOnly) {
    SessionRegistry registry;
    std::vector<std::string> opened;
    registry.openHandler = [&](const std::string& folder, const std::optional<std::string>& scheme,
                               const std::optional<std::string>&) -> std::optional<std::string> {
        opened.push_back(folder + "|" + scheme.value_or("-"));
        return folder == "/missing" ? std::optional<std::string>("no such folder /missing") : std::nullopt;
    };
    // The handler accepts this folder, but it adds no session, and with a timeout of 0 there is no
    // time to wait for one. The next request shows that an error from the handler is passed on
    // instead of the timeout.
    EXPECT_EQ(registry.handle({{"op", "open"}, {"folder", "/p/App.xcodeproj"}, {"scheme", "App"}, {"timeout", 0}}),
              failure("timed out waiting for the project to start"));
    EXPECT_EQ(registry.handle({{"op", "open"}, {"folder", "/missing"}, {"timeout", 0}}), failure("no such folder /missing"));
    EXPECT_EQ(opened, (std::vector<std::string>{"/p/App.xcodeproj|App", "/missing|-"}));
}

// A relative folder is the caller's: taken against the request's "cwd", not this process's folder.
TEST(SessionRegistryDispatch, ARelativeFolderIsTakenAgainstTheRequestsCwd) {
    SessionRegistry registry;
    std::vector<std::string> seen;
    registry.openHandler = [&](const std::string& folder, const std::optional<std::string>&,
                               const std::optional<std::string>&) -> std::optional<std::string> {
        seen.push_back("open " + folder);
        // An error ends the open at once. Returning nullopt would make handle() wait for a session
        // that this test never adds.
        return "stop here";
    };
    registry.taskHandler = [&](const std::string& folder, const std::string&, const std::optional<std::string>&,
                               bool) -> std::optional<std::string> {
        seen.push_back("newtask " + folder);
        return std::nullopt;
    };
    // The two parts are joined as text: "../App" against "/home/me/src" stays
    // "/home/me/src/../App", with the dots left for later code to resolve.
    const std::vector<std::pair<JSONValue, std::string>> cases = {
        {{{"folder", "App"}, {"cwd", "/home/me/src"}}, "/home/me/src/App"},
        {{{"folder", "../App"}, {"cwd", "/home/me/src"}}, "/home/me/src/../App"},
        {{{"folder", "/abs/App"}, {"cwd", "/home/me/src"}}, "/abs/App"},
        {{{"folder", "App"}}, "App"},                      // no cwd: as given
        {{{"folder", "App"}, {"cwd", "relative"}}, "App"},  // a cwd that is not absolute is no help
        {{{"folder", "App"}, {"cwd", 7}}, "App"},
    };
    for (const auto& [request, expected] : cases) {
        // Both operations must follow the same rule, so each request is copied, given the op and
        // run once for each of them.
        for (const char* op : {"open", "newtask"}) {
            JSONValue r = request;
            r["op"] = op;
            seen.clear();
            registry.handle(r);
            EXPECT_EQ(seen, std::vector<std::string>{std::string(op) + " " + expected}) << r.dump();
        }
    }
}

TEST(SessionRegistryDispatch, HandleNeverThrows) {
    SessionRegistry registry;
    registry.diagHandler = []() -> JSONValue { throw std::runtime_error("boom"); };
    // An exception thrown by a handler becomes a failure reply with its message, so callers of
    // handle() need no try block. A request that is not an object is answered like one without an
    // op.
    EXPECT_EQ(registry.handle({{"op", "diag"}}), failure("boom"));
    EXPECT_EQ(registry.handle(JSONValue::array()), failure(SessionRegistry::missingOp));
}

TEST(SessionRegistryChecks, ToolOperationsCheckTheirArgumentsBeforeAnythingRuns) {
    SessionRegistry registry;
    bool ran = false;
    registry.appActionHandler = [&](const std::string&, const JSONValue&) {
        ran = true;
        return JSONValue{{"ok", true}};
    };
    struct Case {
        JSONValue request;
        std::string error;
    };
    // No session exists, yet the errors name the argument and not the missing project, so
    // arguments are checked first. The text of 10001 characters is one over the limit, and a fault
    // inside a list is reported with its path, such as steps[0].text.
    const std::vector<Case> cases = {
        {{{"op", "rotate"}, {"a", 1}}, "invalid arguments for rotate: orientation: missing; it takes a text"},
        {{{"op", "rotate"}, {"orientation", 99}}, "invalid arguments for rotate: orientation: expected a text, got the number 99"},
        {{{"op", "type"}, {"text", {"a"}}}, "invalid arguments for type: text: expected a text, got an array"},
        {{{"op", "tap"}, {"label", 12345}}, "invalid arguments for tap: label: expected a text, got the number 12345"},
        {{{"op", "await"}, {"timeoutMs", "soon"}}, "invalid arguments for await: timeoutMs: expected a number, got the text \"soon\""},
        {{{"op", "await"}, {"timeoutMs", "1e300"}}, "invalid arguments for await: timeoutMs: expected a number, got the text \"1e300\""},
        {{{"op", "type"}, {"text", std::string(10001, 'a')}},
         "invalid arguments for type: text: expected a text of at most 10000 characters, got 10001 characters"},
        {{{"op", "sequence"}, {"steps", {{{"cmd", "type"}}}}}, "invalid arguments for sequence: steps[0].text: missing; it takes a text"},
        {{{"op", "scroll"}, {"dx", "far"}}, "invalid arguments for scroll: dx: expected a number, got the text \"far\""},
        {{{"op", "open"}, {"folder", 3}}, "invalid arguments for open: folder: expected a text, got the number 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(registry.handle(c.request), (JSONValue{{"ok", false}, {"error", c.error}})) << c.request;
    EXPECT_FALSE(ran);
    // What a terminal types is taken as the operation reads it: numbers, lists and flags as text.
    for (const JSONValue& typed : {JSONValue{{"op", "await"}, {"timeoutMs", "250"}, {"label", "x"}},
                                   JSONValue{{"op", "scroll"}, {"dy", "-120.5"}},
                                   JSONValue{{"op", "definitions"}, {"names", "A,B"}},
                                   JSONValue{{"op", "tap"}, {"normalized", "yes"}, {"x", "0.5"}, {"y", 1}}})
        EXPECT_EQ(ToolTable::checkRequest(typed), std::nullopt) << typed;
}
