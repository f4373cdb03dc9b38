// The runtime's start with a given environment, its path check and its commands, in-process.
#include "LinkCommands.h"
#include "RuntimeStart.h"
#include "StateFolders.h"
#include "TestKit.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace pevra::runtime;
using nlohmann::json;
using pevra::testkit::TempDir;

namespace {

struct StartRun {
    StartOutcome outcome;
    std::vector<std::string> logs;
    std::vector<json> calls;  // {path, contexts, hidden} per injector call
};

StartRun start(const std::map<std::string, std::string>& variables, std::function<json(const std::string&)> answer) {
    StartRun run;
    StartHooks hooks;
    hooks.injectEarly = [&](const std::string& path, const std::vector<std::string>& contexts,
                            const std::vector<std::string>& hidden) {
        run.calls.push_back({{"path", path}, {"contexts", contexts}, {"hidden", hidden}});
        return answer(path);
    };
    hooks.log = [&](const std::string& line) { run.logs.push_back(line); };
    run.outcome = startWith(StartEnvironment{variables}, hooks);
    return run;
}

/// PEVRA_PRELOAD naming these paths.
std::string preload(const std::vector<std::string>& paths) {
    json list = json::array();
    for (const auto& p : paths) list.push_back(json{{"path", p}});
    return list.dump();
}

}  // namespace

TEST(RuntimeStart, EarlyImagesAndPortFromTheEnvironment) {
    TempDir state;
    const std::string a = state.write("a.so", "x"), b = state.write("b.so", "x");
    const std::string dirs = json::array({state.path()}).dump();
    auto okAnswer = [](const std::string& path) -> json {
        if (path.find("a.so") != std::string::npos) return {{"ok", false}, {"error", "Symbol not found: x"}};
        return {{"ok", true}, {"rebound", 7}};
    };
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        json preloaded;
        std::optional<uint16_t> port;
        std::vector<std::string> logs;
    };
    const json failedA = {{"path", a}, {"ok", false}, {"rebound", 0}, {"error", "Symbol not found: x"}};
    const json loadedB = {{"path", b}, {"ok", true}, {"rebound", 7}, {"error", ""}};
    std::vector<Case> cases = {
        {"port only", {{"PEVRA_PORT", "4711"}}, json::array(), uint16_t(4711), {}},
        {"port 0 connects nowhere", {{"PEVRA_PORT", "0"}}, json::array(), std::nullopt, {}},
        {"port above 65535", {{"PEVRA_PORT", "65536"}, {"PEVRA_STATE_DIRS", dirs}, {"PEVRA_PRELOAD", preload({b})}},
         json::array({loadedB}), std::nullopt, {"loaded early: b.so rebound 7 symbols"}},
        {"port of letters", {{"PEVRA_PORT", "12ab"}}, json::array(), std::nullopt, {}},
        {"path a number or missing",
         {{"PEVRA_STATE_DIRS", dirs}, {"PEVRA_PRELOAD", R"([{"path":5},{"contexts":[]}])"}}, json::array(), std::nullopt, {}},
        {"one element not an object",
         {{"PEVRA_STATE_DIRS", dirs}, {"PEVRA_PRELOAD", "[{\"path\":\"" + b + "\"},3]"}}, json::array(), std::nullopt, {}},
        {"not JSON", {{"PEVRA_PRELOAD", "[{"}, {"PEVRA_PORT", "1"}}, json::array(), uint16_t(1), {}},
        {"first fails, second loads",
         {{"PEVRA_STATE_DIRS", dirs}, {"PEVRA_PRELOAD", preload({a, b})}},
         json::array({failedA, loadedB}), std::nullopt,
         {"loaded early: a.so failed: Symbol not found: x", "loaded early: b.so rebound 7 symbols"}},
        {"outside the state folder",
         {{"PEVRA_STATE_DIRS", dirs}, {"PEVRA_PRELOAD", preload({"/etc/hostname"})}},
         json::array({json{{"path", "/etc/hostname"}, {"ok", false}, {"rebound", 0},
                       {"error", "refused: /etc/hostname is outside the session's state folder"}}}),
         std::nullopt, {"loaded early: hostname failed: refused: /etc/hostname is outside the session's state folder"}},
        {"no state folders: all refused", {{"PEVRA_PRELOAD", preload({b})}},
         json::array({json{{"path", b}, {"ok", false}, {"rebound", 0},
                       {"error", "refused: " + b + " is outside the session's state folder"}}}),
         std::nullopt, {"loaded early: b.so failed: refused: " + b + " is outside the session's state folder"}},
    };
    for (const auto& c : cases) {
        auto run = start(c.env, okAnswer);
        EXPECT_EQ(run.outcome.preloaded, c.preloaded) << c.name << ": " << run.outcome.preloaded.dump();
        EXPECT_EQ(run.outcome.port, c.port) << c.name;
        EXPECT_EQ(run.logs, c.logs) << c.name;
        // A refused path never reaches the injector.
        for (const auto& call : run.calls) EXPECT_NE(call["path"], "/etc/hostname") << c.name;
    }
}

TEST(RuntimeStart, EntryListsOfTheWrongTypeAndAnInjectorWithoutAnswer) {
    TempDir state;
    const std::string b = state.write("b.so", "x");
    auto run = start({{"PEVRA_STATE_DIRS", json::array({state.path()}).dump()},
                      {"PEVRA_PRELOAD", json::array({json{{"path", b}, {"contexts", "Greeter"}, {"hidden", {"$s1x"}}}}).dump()}},
                     [](const std::string&) { return json(); });
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0]["contexts"], json::array());
    EXPECT_EQ(run.calls[0]["hidden"], json::array({"$s1x"}));
    EXPECT_EQ(run.outcome.preloaded, json::array({json{{"path", b}, {"ok", false}, {"rebound", 0}, {"error", ""}}}));
    EXPECT_EQ(run.logs, std::vector<std::string>{"loaded early: b.so failed: "});
}

TEST(StateFolders, OpensOnlyRegularFilesInsideTheFolders) {
    TempDir state, outside;
    const std::string inside = state.write("thunks/1/image.so", "x");
    const std::string secret = outside.write("secret.so", "x");
    std::filesystem::create_symlink(secret, state / "link-out.so");
    std::filesystem::create_symlink(inside, outside / "link-in.so");
    auto folders = StateFolders::parse(json::array({state.path(), 5, "/no/such/folder"}).dump().c_str());
    struct Case {
        std::string path;
        bool allowed;
    };
    std::vector<Case> cases = {
        {inside, true},
        {state / "thunks/1/../1/image.so", true},
        {outside / "link-in.so", true},  // the real path decides
        {state / "../" + std::filesystem::path(outside.path()).filename().string() + "/secret.so", false},
        {state / "link-out.so", false},
        {state / "missing.so", false},
        {state / "thunks", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto refused = folders.check(c.path);
        EXPECT_EQ(!refused, c.allowed) << c.path;
        if (refused) {
            EXPECT_EQ(*refused, "refused: " + c.path + " is outside the session's state folder");
        }
    }
    for (const char* text : {(const char*)nullptr, "", "{\"a\":1}", "not json"})
        EXPECT_TRUE(StateFolders::parse(text).check(inside)) << (text ? text : "unset");
    // A folder whose name starts like the state folder's is not inside it.
    TempDir twin;
    const std::string sibling = twin.path() + "-x";
    std::filesystem::create_directories(sibling);
    std::ofstream(sibling + "/a.so") << "x";
    EXPECT_TRUE(StateFolders::parse(json::array({twin.path()}).dump().c_str()).check(sibling + "/a.so"));
    std::filesystem::remove_all(sibling);
}

TEST(RuntimeStart, PortsAndTheBundleBesideTheExecutable) {
    for (auto [text, port] : std::vector<std::pair<std::string, std::optional<uint16_t>>>{
             {"1", 1}, {"65535", 65535}, {"0", std::nullopt}, {"65536", std::nullopt}, {"-1", std::nullopt},
             {" 80", std::nullopt}, {"", std::nullopt}, {"0080", 80}, {"999999", std::nullopt}})
        EXPECT_EQ(parsePort(text), port) << text;
    TempDir app;
    app.write("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.Greeter</string></dict></plist>)");
    EXPECT_EQ(bundleIdentifier(app / "Greeter"), "com.example.Greeter");
    EXPECT_EQ(bundleIdentifier("/no/such/app/Greeter"), "");
    EXPECT_FALSE(processName().empty());
}

TEST(RuntimeStart, InsertedIntoAProgramWithoutTheToolkit) {
    // `env` prints the environment its main function sees: the start has taken the token out by then.
    pevra::Shell::Options o;
    o.env = {{"LD_PRELOAD", pevra::testkit::built(PEVRA_RUNTIME_LIBRARY)}, {"PEVRA_PORT", "1"}, {"PEVRA_TOKEN", "0badc0de"},
             {"PEVRA_PRELOAD", R"([{"path":"/etc/hostname"}])"}};
    o.timeout = 60;
    auto r = pevra::Shell::run("/usr/bin/env", {}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[pevra] runtime loaded into env pid "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[pevra] loaded early: hostname failed: refused: /etc/hostname is outside the session's "
                         "state folder\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[pevra] no UIKit run loop; link off\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("PEVRA_TOKEN"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PEVRA_PORT=1"), std::string::npos) << r.out;
}
