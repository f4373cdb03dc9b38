/*
 * Drives the session registry through its request entry points: which session a request gets, how
 * an operation is dispatched, and what the reply looks like. Sessions are real objects whose
 * states are set by hand, while handlers, the forwarder and the GitHub calls are replaced by
 * lambdas that record what reaches them. The test of waiting swaps in a manual clock and runs the
 * request on a second thread, because the request blocks until time is moved on. The last test
 * ties a control server to the registry and reads the instance file it keeps.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "TestKit.h"
#include "control/ControlServer.h"
#include "control/Instances.h"
#include "control/SessionRegistry.h"
#include "support/Clock.h"
#include "support/Files.h"

using namespace pevra;

namespace {

// Replies are compared whole, so a further key beside ok and error fails a test as surely as a
// wrong text.
JSONValue fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }

/// A registry over real sessions in a private HOME; each session's events are collected.
class RegistryTest : public ::testing::Test {
protected:
    testkit::TempDir home;
    testkit::ScopedEnv env;
    // openPoll is the 0.5 s step by which the test of a waiting open moves its clock; the two must
    // stay equal.
    SessionRegistry registry{SessionRegistry::Options{.openPoll = 0.5, .queueWait = 5}};
    std::mutex eventLock;
    std::vector<std::string> events;

    void SetUp() override { env.set("HOME", home.path()); }

    // The event handler is attached after the state is set, so that first change leaves no event
    // behind. Only info and agentActivity events are kept, each prefixed with the folder's last
    // component to tell sessions apart.
    std::shared_ptr<Session> open(const std::string& folder, Session::State state = Session::State::building) {
        Files::createDirectories(folder);
        auto s = Session::create(Session::Config(folder, std::nullopt, std::nullopt, ""));
        s->setState(state);
        s->setOnEvent([this, name = Files::lastComponent(folder)](const Session::Event& e) {
            std::lock_guard<std::mutex> hold(eventLock);
            if (e.kind == Session::Event::Kind::info) events.push_back(name + " info " + e.text);
            if (e.kind == Session::Event::Kind::agentActivity) events.push_back(name + " activity " + e.text);
        });
        registry.add(s);
        return s;
    }
    // "none" stands for a request that gets no session. The last component is enough to name a
    // session because no two folders opened in one test share it.
    std::string folderOf(const JSONValue& request) {
        auto s = registry.session(request);
        return s ? Files::lastComponent(s->config().folder) : "none";
    }
};

}  // namespace

TEST_F(RegistryTest, ChoosingTheSessionOfARequest) {
    std::string p = home / "p", sub = home / "p/sub", q = home / "q", other = home / "other";
    open(p);
    open(sub);
    Files::createDirectories(q);
    ASSERT_EQ(::symlink(sub.c_str(), (home / "link").c_str()), 0);
    struct Case {
        const char* name;
        JSONValue request;
        std::string want;
    };
    // A project that matches outranks cwd, and a hint that matches nothing falls through, ending
    // at the first session added, p. Only the first file counts: q/x lies in no session, so
    // sub/A.swift behind it is ignored and p is the answer. An agent has no such fallback: a cwd
    // of home holds both p and p/sub, which is no single choice, so it gets none.
    std::vector<Case> cases = {
        {"cwd in the nested folder", {{"cwd", sub + "/x"}}, "sub"},
        {"cwd the outer folder", {{"cwd", p}}, "p"},
        {"cwd through a link", {{"cwd", home / "link"}}, "sub"},
        {"cwd elsewhere falls back to the first", {{"cwd", q}}, "p"},
        {"project by last component beats cwd", {{"project", "p"}, {"cwd", sub}}, "p"},
        {"project by full folder", {{"project", sub}}, "sub"},
        {"unknown project does not stop cwd", {{"project", "nope"}, {"cwd", sub}}, "sub"},
        {"first file inside a folder", {{"files", {sub + "/A.swift", p + "/B.swift"}}}, "sub"},
        {"a file equal to the folder does not count", {{"files", {sub}}, {"cwd", q}}, "p"},
        {"later files are never looked at", {{"files", {q + "/x", sub + "/A.swift"}}}, "p"},
        {"wrong types count as absent", {{"project", 3}, {"cwd", false}, {"files", "x"}}, "p"},
        {"agent in another folder", {{"agent", true}, {"cwd", q}}, "none"},
        {"agent above both sessions", {{"agent", true}, {"cwd", home.path()}}, "none"},
        {"agent with no hint", {{"agent", true}}, "none"},
        {"agent inside a session", {{"agent", true}, {"cwd", sub + "/x"}}, "sub"},
    };
    for (const auto& c : cases) EXPECT_EQ(folderOf(c.request), c.want) << c.name;

    // an agent whose cwd holds exactly one session folder gets it
    open(other + "/app");
    EXPECT_EQ(folderOf({{"agent", true}, {"cwd", other}}), "app");

    // the agent's error names where it looked; a person's request is never refused while sessions exist
    EXPECT_EQ(registry.handle({{"op", "status"}, {"agent", "yes"}, {"cwd", q}}),
              fail("no project is open in Pevra for " + q));
    // The error names the project when one was given, and the cwd otherwise, as in the request
    // before.
    EXPECT_EQ(registry.handle({{"op", "status"}, {"agent", true}, {"project", "nope"}}),
              fail("no project is open in Pevra for nope"));
}

TEST_F(RegistryTest, FallbackPrefersAReadySession) {
    auto a = open(home / "a");
    auto b = open(home / "b");
    EXPECT_EQ(folderOf(JSONValue::object()), "a");
    b->setState(Session::State::ready);
    EXPECT_EQ(folderOf(JSONValue::object()), "b");
    // A reloading session counts as ready for the fallback, so a, added first, is chosen again
    // over the ready b.
    a->setState(Session::State::reloading);
    EXPECT_EQ(folderOf(JSONValue::object()), "a");
}

TEST_F(RegistryTest, AddAndRemoveRunTheObservers) {
    int changes = 0;
    std::vector<int> seen;
    registry.onChange = [&] { ++changes; };
    // Records the counter as onChange left it, which proves the order: had observers run before
    // onChange, the list would start at 0.
    registry.observers.push_back([&] { seen.push_back(changes); });
    auto a = open(home / "a");
    // Adding the same session twice keeps two entries and notifies both times.
    registry.add(a);
    EXPECT_EQ(registry.all().size(), 2u);
    // One remove takes out both entries. The second remove finds nothing and still notifies, which
    // makes the fourth change.
    registry.remove(a);
    EXPECT_TRUE(registry.all().empty());
    registry.remove(a);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(RegistryTest, DescribeASession) {
    auto a = open(home / "a");
    // A session without a build or a device still has every key: texts are empty, modules is an
    // empty array and reloads is 0, so a reader need not test for missing keys.
    JSONValue d = SessionRegistry::describe(*a);
    EXPECT_EQ(d, (JSONValue{{"project", "a"}, {"folder", home / "a"}, {"scheme", ""}, {"state", "building"},
                            {"device", ""}, {"udid", ""}, {"bundle", ""}, {"modules", JSONValue::array()},
                            {"reloads", 0}}));
    EXPECT_EQ(registry.handle({{"op", "sessions"}}), (JSONValue{{"ok", true}, {"sessions", {d}}}));
}

TEST_F(RegistryTest, DispatcherFrame) {
    auto a = open(home / "a");
    // Gathers requests from the bound status body and from the forwarder alike, in order: status,
    // rotate, then the two taps. The indexes 2 and 3 used below are those taps.
    std::vector<JSONValue> bodies;
    registry.bind("status", [&](SessionRegistry&, const SessionRegistry::SessionPtr& s, const JSONValue& r) {
        bodies.push_back(r);
        return std::optional<JSONValue>(JSONValue{{"ok", true}, {"state", "x"}});
    });
    // rotate's own handling does not apply here, so it goes to the app
    registry.bind("rotate", [](SessionRegistry&, const SessionRegistry::SessionPtr&, const JSONValue&) {
        // An empty result means "not handled here", and the dispatcher then passes the request to
        // the forwarder. rotate therefore answers with cmd below.
        return std::optional<JSONValue>();
    });
    registry.setForwarder([&](SessionRegistry&, const SessionRegistry::SessionPtr&, const std::string& op,
                              const JSONValue& r) {
        bodies.push_back(r);
        return JSONValue{{"ok", true}, {"cmd", op}};
    });

    // No name at all is said as such, not as an operation with an empty name.
    for (const JSONValue& nameless : {JSONValue::object(), JSONValue{{"op", nullptr}}, JSONValue{{"op", ""}}})
        EXPECT_EQ(registry.handle(nameless), fail("missing op: every request names its operation, e.g. {\"op\":\"status\"}"))
            << nameless;
    // A name that is not text says what came, instead of naming an empty operation.
    EXPECT_EQ(registry.handle({{"op", 42}}), fail("op: expected an operation's name, got the number 42"));
    EXPECT_EQ(registry.handle({{"op", {"status"}}}), fail("op: expected an operation's name, got an array"));
    // Operation names are matched with their case.
    EXPECT_EQ(registry.handle({{"op", "Status"}}), fail("unknown op Status"));
    EXPECT_EQ(registry.handle({{"op", "status"}}), (JSONValue{{"ok", true}, {"state", "x"}}));
    EXPECT_EQ(registry.handle({{"op", "rotate"}, {"orientation", "portrait"}}), (JSONValue{{"ok", true}, {"cmd", "rotate"}}));
    // Flags are turned into booleans before the body sees them: the text "maybe" becomes false and
    // the number 2 becomes true.
    EXPECT_EQ(registry.handle({{"op", "tap"}, {"screenshot", "maybe"}, {"clear", 2}}), (JSONValue{{"ok", true}, {"cmd", "tap"}}));
    EXPECT_EQ(registry.handle({{"op", "tap"}, {"screenshot", "Yes"}}), (JSONValue{{"ok", true}, {"cmd", "tap"}}));
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[2]["screenshot"], false);
    EXPECT_EQ(bodies[2]["clear"], true);
    EXPECT_EQ(bodies[3]["screenshot"], true);
    // flow is a known name that has no body here. Unlike tap it is not handed to the forwarder,
    // and it gets another error than an unknown name.
    EXPECT_EQ(registry.handle({{"op", "flow"}}), fail("the flow operation is not available in this process"));

    // agent notes come before the operation, whatever its outcome; activity only for the nineteen
    std::string hundred(100, 'y');
    std::string cwd = home / "a";
    registry.handle({{"op", "tap"}, {"agent", true}, {"cwd", cwd}, {"label", "Add"}, {"text", hundred}});
    EXPECT_EQ(registry.handle({{"op", "nosuch"}, {"agent", 1}, {"cwd", cwd}, {"url", "https://x"}}),
              fail("unknown op nosuch"));
    registry.handle({{"op", "status"}, {"agent", true}, {"cwd", cwd}});
    // The note cuts the text to 40 of its 100 characters. nosuch is noted although it then fails,
    // and neither it nor status adds an activity event.
    EXPECT_EQ(events, (std::vector<std::string>{"a info agent · tap \"Add\" \"" + std::string(40, 'y') + "\"",
                                                "a activity tap", "a info agent · nosuch https://x",
                                                "a info agent · status"}));
}

TEST_F(RegistryTest, TaskChatAndOpenWithASession) {
    auto a = open(home / "a");
    EXPECT_EQ(registry.handle({{"op", "task"}}), fail("tasks are only available in the Pevra app"));
    EXPECT_EQ(registry.handle({{"op", "chat"}}), fail("chat is only available in the Pevra app"));
    std::vector<std::string> calls;
    // The handler's reply is passed on as it is, including a failure.
    registry.taskActionHandler = [&](const SessionRegistry::SessionPtr&, const std::string& action) {
        calls.push_back(action);
        return JSONValue{{"ok", false}, {"error", "task not found"}};
    };
    // No value means the chat text was accepted; the reply is then a plain ok.
    registry.chatHandler = [&](const SessionRegistry::SessionPtr&, const std::string& text) -> std::optional<std::string> {
        calls.push_back("chat " + text);
        return std::nullopt;
    };
    EXPECT_EQ(registry.handle({{"op", "task"}}), fail("task not found"));
    registry.handle({{"op", "task"}, {"action", "title"}});
    EXPECT_EQ(registry.handle({{"op", "chat"}, {"text", "hi"}}), (JSONValue{{"ok", true}}));
    // A task request without an action reaches the handler as "files".
    EXPECT_EQ(calls, (std::vector<std::string>{"files", "title", "chat hi"}));

    registry.openHandler = [](const std::string&, const std::optional<std::string>&,
                              const std::optional<std::string>&) -> std::optional<std::string> { return std::nullopt; };
    a->setState(Session::State::failed);
    // A project file inside the folder leads to the session of that folder. With no diagnostics at
    // hand the error is the name of the state, "failed".
    EXPECT_EQ(registry.handle({{"op", "open"}, {"folder", home / "a/App.xcodeproj"}}),
              (JSONValue{{"ok", false}, {"error", "failed"}, {"session", SessionRegistry::describe(*a)}}));
    // Run through the work queue and waited for, so the diagnostics are in place before the next
    // request reads them. They then replace the bare state name.
    a->workQueue->sync([&] { a->builder().setLastBuildDiagnostics("error: x"); });
    EXPECT_EQ(registry.handle({{"op", "open"}, {"folder", home / "a/./"}})["error"], "error: x");
}

TEST_F(RegistryTest, OpenWaitsForTheSessionToBeReady) {
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    registry.openHandler = [](const std::string&, const std::optional<std::string>&,
                              const std::optional<std::string>&) -> std::optional<std::string> { return std::nullopt; };
    std::string folder = home / "a";
    Files::createDirectories(folder);
    JSONValue reply;
    // handle blocks until the session is ready or the timeout passes, so it needs a thread of its
    // own while this one moves the clock.
    std::thread request([&] { reply = registry.handle({{"op", "open"}, {"folder", folder}, {"timeout", 5}}); });
    // Each look at the registry is followed by one 0.5 s timer; move time on look by look.
    auto nextLook = [&] {
        // Bounded by the real clock, since the manual one stands still. Time may be advanced only
        // once the request has set its timer; an earlier advance would not count towards that
        // wait.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (clock->pendingTimers() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(clock->pendingTimers(), 1u);
    };
    nextLook();
    // The first look found no session, the second finds this one still building and goes on
    // waiting, and the third, after the state turns ready, gives the reply.
    auto a = open(folder);  // registered while building
    clock->advance(0.5);
    nextLook();
    a->setState(Session::State::ready);
    clock->advance(0.5);
    // reply is written by the other thread and may be read only after the join.
    request.join();
    EXPECT_EQ(reply, (JSONValue{{"ok", true}, {"session", SessionRegistry::describe(*a)}}));

    // No session for b ever appears: two steps of 0.5 s use up the timeout of 1 s.
    std::thread late([&] { reply = registry.handle({{"op", "open"}, {"folder", home / "b"}, {"timeout", 1}}); });
    nextLook();
    clock->advance(0.5);
    nextLook();
    clock->advance(0.5);
    late.join();
    EXPECT_EQ(reply, fail("timed out waiting for the project to start"));
    // The clock is shared by the whole process, so the manual one must not stay behind for later
    // tests.
    Clock::setCurrent(nullptr);
}

TEST_F(RegistryTest, Attach) {
    auto a = open(home / "a");
    // The space in the name matters: without an alt the markdown takes the file's name less its
    // extension, "Home Screen".
    std::string shot = home.write("a/shots/Home Screen.png", "png");
    std::vector<std::string> allowed;
    bool connected = false;
    std::optional<JSONValue> remote;
    registry.gitHub.isConnected = [&] { return connected; };
    registry.gitHub.remote = [&](const std::string&) { return remote; };
    registry.gitHub.attach = [&](const JSONValue&, const std::string& path, const std::string& alt,
                                 const std::vector<std::string>& folders) {
        // An exception from the upload becomes the reply's error instead of leaving handle.
        if (alt == "boom") throw std::runtime_error("upload failed");
        allowed = folders;
        return std::pair<std::string, std::string>("https://u/" + Files::lastComponent(path), "![" + alt + "](u)");
    };
    // The checks run in the order file, connection, remote. Each request here clears one more of
    // them, so each error shows the next.
    EXPECT_EQ(registry.handle({{"op", "attach"}, {"path", home / "missing.png"}}),
              fail("path: a PNG, JPEG, GIF, MP4 or MOV on disk"));
    EXPECT_EQ(registry.handle({{"op", "attach"}, {"path", shot}}),
              fail("GitHub isn't connected in Pevra: project settings → GitHub"));
    connected = true;
    EXPECT_EQ(registry.handle({{"op", "attach"}, {"path", shot}}), fail("this project has no GitHub remote"));
    remote = JSONValue{{"host", "github.com"}};
    EXPECT_EQ(registry.handle({{"op", "attach"}, {"path", shot}}),
              (JSONValue{{"ok", true}, {"url", "https://u/Home Screen.png"}, {"markdown", "![Home Screen](u)"}}));
    ASSERT_GE(allowed.size(), 2u);
    // The folders handed to the upload start with the project's folder, then the session's state
    // folder; others may follow.
    EXPECT_EQ(allowed[0], home / "a");
    EXPECT_EQ(allowed[1], a->stateDir());
    EXPECT_EQ(registry.handle({{"op", "attach"}, {"path", shot}, {"alt", "boom"}}), fail("upload failed"));
}

TEST_F(RegistryTest, InstanceFileFollowsTheSessions) {
    // The registry is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing; the usual one would delete an object that was not made with new.
    auto shared = std::shared_ptr<SessionRegistry>(&registry, [](SessionRegistry*) {});
    auto server = ControlServer::create(shared);
    server->setKind("cli");
    server->start();
    auto folders = [&] {
        // An empty job run to its end on the queue means that the file work queued before it is
        // done, so live reads the newest file.
        Instances::queue().sync([] {});
        auto entries = Instances::live([](int32_t, const std::string&) { return true; });
        // Anything but exactly one instance gives "?", which no expectation equals, so a missing
        // file is not mistaken for one without folders.
        return entries.size() == 1 ? entries[0].folders : std::vector<std::string>{"?"};
    };
    EXPECT_TRUE(folders().empty());
    auto a = open(home / "a");
    auto b = open(home / "b");
    EXPECT_EQ(folders(), (std::vector<std::string>{home / "a", home / "b"}));
    registry.remove(a);
    EXPECT_EQ(folders(), (std::vector<std::string>{home / "b"}));
    server->stop();
    // The registry outlives the server made in this test, so the observers are dropped before the
    // fixture is taken down.
    registry.observers.clear();
}
