#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "PNGFile.h"
#include <fmt/format.h>
#include "../simulator/SimTestKit.h"
#include "TestKit.h"
#include <tuple>
#include "control/ControlServer.h"
#include "control/SessionOperations.h"
#include "control/SessionRegistry.h"
#include "support/Files.h"
#include "support/PevraError.h"
#include "support/Text.h"

using namespace pevra;
namespace ops = pevra::SessionOperations;

namespace {

/// The app's end of the runtime link, answering each command as the test's script says. A script
/// answer of nothing leaves the command unanswered; "close" as the reply's only key hangs up.
class ScriptedPeer {
public:
    using Script = std::function<std::optional<JSONValue>(const JSONValue&)>;

    // The token must be the one the link issued last. A connect that fails leaves no thread
    // behind; the test then notices because the link never reports a connection.
    ScriptedPeer(uint16_t port, const std::string& token, Script script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        // Sent from the constructor, before the reading thread starts, so the hello is the first
        // line on the connection and no reply can overtake it.
        write(JSONValue{{"type", "hello"}, {"token", token}, {"pid", 42}, {"process", "App"}, {"bundle", "b"},
                        {"preloaded", JSONValue::array()}}
                  .dump() +
              "\n");
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown before this wakes a recv that is blocked, so the join returns. The
        // descriptor is closed last, because its number could otherwise be given to something else
        // while run still reads from it.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    // Returns a copy made under the lock, so a test can look through it while the reading thread
    // adds more.
    std::vector<JSONValue> received() {
        std::lock_guard g(m_);
        return received_;
    }

private:
    void write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns writing
            // to a closed connection into an error result; without it the signal would end the
            // whole test process.
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    void run() {
        // TCP keeps no message borders: one read can hold half a command or several, so bytes
        // collect here and are cut at line ends.
        std::string buffer;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, size_t(n));
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                JSONValue command = JSONValue::parse(buffer.substr(0, end));
                buffer.erase(0, end + 1);
                {
                    std::lock_guard g(m_);
                    // Recorded before the script runs, so a test that has seen the reply also
                    // finds the command in received. The lock is released first, which lets a
                    // script take its time without blocking received.
                    received_.push_back(command);
                }
                auto reply = script_(command);
                // The command stays unanswered, yet reading goes on, so later commands still get
                // their replies.
                if (!reply) continue;
                if (reply->contains("close")) {
                    ::shutdown(fd_, SHUT_RDWR);
                    return;
                }
                (*reply)["id"] = command["id"];
                // The reply carries the id of its command, so answers can be told apart when
                // several commands wait at once.
                write(reply->dump() + "\n");
            }
        }
    }

    int fd_ = -1;
    Script script_;
    std::thread thread_;
    std::mutex m_;
    std::vector<JSONValue> received_;
};

/// A registry with the operations installed and one session on a private project folder.
struct Fixture {
    // Declared first because folder is built from it in the constructor, and so that it is
    // destroyed after everything that uses its files.
    testkit::StandinHome home;
    std::string folder;
    std::shared_ptr<Session> session;
    SessionRegistry registry;
    std::string token;
    std::vector<std::string> shots;
    ops::Seams seams;

    Fixture() : folder(home.home() + "/App") {
        Files::createDirectories(folder);
        session = Session::create(Session::Config(folder, std::nullopt, std::nullopt, "/r.so"));
        registry.add(session);
        // The link is started before a peer asks for its port, and the token is kept for the hello
        // that the peer will send.
        session->link->start();
        token = session->link->newToken();
        // Only records the path and writes no picture. It also checks that pictures taken after an
        // interaction are asked for at a height of 700.
        seams.screenshot = [this](Session&, const std::string& path, int maxHeight) {
            EXPECT_EQ(maxHeight, 700);
            shots.push_back(path);
        };
        // Pauses return at once, so no test spends real time on a settling delay.
        seams.pause = [](double) {};
        ops::install(registry, seams);
    }
    ~Fixture() { session->stop(false); }
    /// The operations again, reaching the device through these seams.
    void useSeams(ops::Seams given) {
        // Installing again replaces the operations bound before, so later requests use the new
        // seams; the registry and its session stay as they are.
        seams = std::move(given);
        ops::install(registry, seams);
    }
    // Returns once the link has accepted the hello. A test that wants a second connection must
    // first store a new token in the fixture, since this sends whatever token is there.
    std::unique_ptr<ScriptedPeer> connect(ScriptedPeer::Script script) {
        auto peer = std::make_unique<ScriptedPeer>(session->link->port(), token, std::move(script));
        EXPECT_TRUE(testkit::eventually([&] { return session->link->isConnected(); }));
        return peer;
    }
    // The folder as project picks this session whatever else the request holds; a project given by
    // the test is overwritten.
    JSONValue call(JSONValue request) {
        request["project"] = folder;
        return registry.handle(request);
    }
    // Stores a device and build settings in the session without making any device. It satisfies
    // operations that only ask whether a device is known.
    void giveDevice() {
        SimDevice d;
        d.udid = "0000-TEST";
        d.name = "iPhone";
        session->setDevice(d);
        AppBuildSettings s;
        s.bundleIdentifier = "com.example.app";
        s.productName = "My App";
        session->setSettings(s);
    }
    int simctlCalls(const std::string& verb) {
        const std::string log = home.home() + "/Library/Logs/CoreSimulator/simctl-calls.log";
        if (!Files::exists(log)) return 0;
        auto text = Files::readOrThrow(log);
        int n = 0;
        for (const auto& line : Text::split(text, '\n')) {
            if (line.empty()) continue;
            auto args = JSONValue::parse(line)["args"];
            for (const auto& a : args)
                if (a == verb) ++n;
        }
        return n;
    }
};

// Has no ok of its own, so a reply with ok true shows that the operation added it.
JSONValue echo(const JSONValue& command) { return {{"detail", command["cmd"]}}; }

}  // namespace

TEST(SessionOperations, TheTableHoldsTheSeventyOneOperations) {
    const std::vector<std::string> expected = {
        "sessions", "diag", "appshot", "apprecord", "close", "select", "open_file", "newtask", "open", "status",
        "wait", "reload", "hold", "apply", "rebuild", "relaunch", "screenshot", "attach", "oslog", "stop", "config",
        "navPath", "task", "chat", "logs", "history", "buildReport", "appearance", "openurl", "ui",
        "memory_warning", "render_debug", "system_ui", "rotate", "accessibility_audit", "accessibility", "tap",
        "touch", "type", "key", "scroll", "shake", "await", "await_idle", "view_at", "pick_at", "layout_issues",
        "sequence", "rerender", "screen", "flash", "touch_down", "touch_move", "touch_up", "preview",
        "definitions", "permission", "location", "push", "status_bar", "content_size", "add_media", "biometrics",
        "contrast", "slow_animations", "paste", "launch_app", "terminate_app", "record", "baseline", "flow"};
    ASSERT_EQ(expected.size(), 71u);
    // Compares the order as well as the names, so a new operation has to be entered here at its
    // place and in the counts. The set below shows that no name occurs twice.
    EXPECT_EQ(SessionRegistry::operationNames(), expected);
    EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), 71u);
    EXPECT_EQ(SessionRegistry::forwardedNames().size(), 22u);
}

TEST(SessionOperations, ForwardedCommandsAndLimits) {
    struct Case {
        std::string op;
        JSONValue request;
        JSONValue command;
        double limit;
    };
    // Keys meant for Pevra (op, id, project, agent, screenshot) are dropped and unknown ones pass.
    // An await gets its own time plus 10 s: 20000 ms gives 30, and 1e300 is held to a minute,
    // giving 70. Typing gets 30 s plus the delay for each character: three at 10000 ms make 60,
    // three at "100" make 30.3. touch_down sends tree false even when asked for true, while tap
    // and touch keep the caller's choice.
    const std::vector<Case> cases = {
        {"tap",
         {{"op", "tap"}, {"id", 3}, {"project", "/p"}, {"agent", true}, {"screenshot", false}, {"extra", 1}, {"tree", true}},
         {{"cmd", "tap"}, {"extra", 1}, {"tree", true}},
         90},  // a gesture plays for up to a minute before the app answers
        {"touch_down", {{"x", 1}, {"tree", true}}, {{"cmd", "touch_down"}, {"x", 1}, {"tree", false}}, 30},
        {"touch", {{"tree", true}}, {{"cmd", "touch"}, {"tree", true}}, 90},
        {"accessibility_audit", {}, {{"cmd", "accessibility_audit"}, {"tree", false}}, 30},
        {"await", {{"timeoutMs", 20000}}, {{"cmd", "await"}, {"timeoutMs", 20000}}, 30},
        {"await_idle", {{"timeoutMs", "abc"}}, {{"cmd", "await_idle"}, {"timeoutMs", "abc"}}, 15},
        {"await", {{"timeoutMs", 1e300}}, {{"cmd", "await"}, {"timeoutMs", 1e300}}, 70},  // the app waits a minute at most
        {"sequence", {}, {{"cmd", "sequence"}}, 300},
        {"preview", {}, {{"cmd", "preview"}, {"tree", false}}, 30},
        {"preview", {{"file", "A.swift"}}, {{"cmd", "preview"}, {"file", "A.swift"}}, 30},
        {"accessibility", {{"on", "yes"}}, {{"cmd", "accessibility"}, {"on", true}}, 30},
        // Typing one character at a time: the reply waits for the last one.
        {"type", {{"text", "abc"}, {"delayMs", 10000}}, {{"cmd", "type"}, {"text", "abc"}, {"delayMs", 10000}}, 60},
        {"type", {{"text", "abc"}, {"delayMs", "100"}}, {{"cmd", "type"}, {"text", "abc"}, {"delayMs", "100"}}, 30.3},
        {"type", {{"text", "abc"}}, {{"cmd", "type"}, {"text", "abc"}}, 30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ops::forwardedCommand(c.op, c.request), c.command) << c.op << " " << c.request.dump();
        EXPECT_EQ(ops::forwardTimeout(c.op, c.request), c.limit) << c.op << " " << c.request.dump();
    }
}

TEST(SessionOperations, TypingLongerThanARequestIsRefusedBeforehand) {
    Fixture f;
    auto peer = f.connect(echo);
    // Seven characters at 10 s each take 70 s, over the limit of 60.
    auto slow = f.call({{"op", "type"}, {"text", "seven c"}, {"delayMs", 10000}});
    EXPECT_EQ(slow["ok"], false);
    EXPECT_EQ(slow["error"], "typing this text with delayMs 10000 takes 70 s; one request types for at most 60 s: type "
                             "it in parts, or with a shorter delayMs");
    // The refusal comes before anything is sent, so the app has not typed half of the text.
    EXPECT_TRUE(peer->received().empty());
    // Six characters take exactly 60 s, which is still allowed.
    EXPECT_EQ(f.call({{"op", "type"}, {"text", "six ch"}, {"delayMs", 10000}})["ok"], true);
    EXPECT_EQ(peer->received().size(), 1u);
}

// What the app would take silently out of range is refused with the table's own bounds, typed as a
// terminal types it or not, and nothing reaches the app.
TEST(SessionOperations, ForwardedRequestsKeepToTheTablesBounds) {
    Fixture f;
    auto peer = f.connect(echo);
    // The same bound holds for a number and for its text form, and the error shows the value as it
    // came. Inside a sequence the bounds of the step's own command apply, and the path
    // steps[0].delayMs says which step broke them.
    const std::pair<JSONValue, std::string> refused[] = {
        {{{"op", "tap"}, {"x", 1}, {"y", 1}, {"count", -3}},
         "invalid arguments for tap: count: expected a number of at least 0, got the number -3"},
        {{{"op", "tap"}, {"x", 1}, {"y", 1}, {"count", "-3"}},
         "invalid arguments for tap: count: expected a number of at least 0, got the text \"-3\""},
        {{{"op", "type"}, {"text", "abc"}, {"delayMs", 1e9}},
         "invalid arguments for type: delayMs: expected a number of at most 60000, got the number 1000000000.0"},
        {{{"op", "sequence"}, {"steps", {{{"cmd", "type"}, {"text", "a"}, {"delayMs", -1}}}}},
         "invalid arguments for sequence: steps[0].delayMs: expected a number of at least 0, got the number -1"},
    };
    for (const auto& [request, error] : refused) EXPECT_EQ(f.call(request)["error"], error) << request.dump();
    EXPECT_TRUE(peer->received().empty());
    // 0 is the lowest count allowed, so the bound includes its own value.
    EXPECT_EQ(f.call({{"op", "tap"}, {"x", 1}, {"y", 1}, {"count", 0}, {"screenshot", false}})["ok"], true);
    // The engine's own operations still word their own answers to numbers out of range.
    EXPECT_EQ(f.call({{"op", "history"}, {"count", -1}})["history"], JSONValue::array());
}

TEST(SessionOperations, ForwardingAddsOkScreenshotsAndFlowSteps) {
    Fixture f;
    // Fails one particular tap and echoes the rest, which gives the recording below a failed step
    // to leave out.
    auto peer = f.connect([](const JSONValue& c) -> std::optional<JSONValue> {
        if (c["cmd"] == "tap" && c.value("label", "") == "Missing") return JSONValue{{"ok", false}, {"error", "no element"}};
        return echo(c);
    });

    auto typed = f.call({{"op", "type"}, {"text", "hi"}, {"settleMs", 5}});
    EXPECT_EQ(typed["ok"], true);
    EXPECT_EQ(typed["detail"], "type");
    ASSERT_TRUE(typed.contains("screenshot"));
    EXPECT_TRUE(Text::startsWith(typed["screenshot"].get<std::string>(), "/"));

    // Three ways to get no picture: screenshot refused, tree sent as false, and an operation that
    // does not change the screen.
    for (JSONValue quiet : {JSONValue{{"op", "tap"}, {"x", 1}, {"screenshot", "no"}}, JSONValue{{"op", "tap"}, {"x", 1}, {"tree", false}},
                            JSONValue{{"op", "screen"}}})
        EXPECT_FALSE(f.call(quiet).contains("screenshot")) << quiet.dump();

    EXPECT_EQ(f.call({{"op", "flow"}, {"action", "record"}, {"name", "login"}})["ok"], true);
    // Of the five commands sent while recording, two become steps. sequence and await are not
    // recorded, and the tap on Missing is left out because it failed. The last type loses settleMs
    // and tree, which concern the reply and not the input.
    f.call({{"op", "shake"}});
    f.call({{"op", "sequence"}, {"steps", JSONValue::array()}});
    f.call({{"op", "await"}, {"timeoutMs", 10}});
    EXPECT_EQ(f.call({{"op", "tap"}, {"label", "Missing"}})["ok"], false);
    f.call({{"op", "type"}, {"text", "x"}, {"settleMs", 5}, {"tree", true}});
    auto list = f.call({{"op", "flow"}});
    EXPECT_EQ(list["recording"], "login");
    auto stopped = f.call({{"op", "flow"}, {"action", "stop"}});
    ASSERT_EQ(stopped["ok"], true) << stopped.dump();
    EXPECT_EQ(stopped["steps"], 2);
    auto saved = f.session->loadFlow("login");
    ASSERT_EQ(saved.steps.size(), 2u);
    EXPECT_EQ(saved.steps[0].at("cmd"), "shake");
    EXPECT_EQ(saved.steps[1], (Flow::Step{{"cmd", "type"}, {"text", "x"}}));
    // The first stop saved the flow and ended the recording, so a second one has nothing to end.
    EXPECT_EQ(f.call({{"op", "flow"}, {"action", "stop"}})["error"], "not recording");
    EXPECT_EQ(f.call({{"op", "flow"}})["recording"], nullptr);
}

TEST(SessionOperations, FlowRunStopsAtTheFailingStep) {
    Fixture f;
    // The third step is there to show that it is not sent once the second has failed.
    Flow flow{"checkout", std::chrono::system_clock::now(),
              {{{"cmd", "tap"}, {"x", 1}}, {{"cmd", "type"}, {"text", "card"}}, {{"cmd", "key"}}}};
    f.session->saveFlow(flow);
    auto peer = f.connect([](const JSONValue& c) -> std::optional<JSONValue> {
        if (c["cmd"] == "type") return JSONValue{{"ok", false}, {"error", "no field"}};
        return JSONValue{{"ok", true}, {"detail", "done"}};
    });
    auto run = f.call({{"op", "flow"}, {"action", "run"}, {"name", "checkout"}});
    EXPECT_EQ(run["ok"], false);
    // Steps are counted from 1, both in the error and in the results.
    EXPECT_EQ(run["error"], "step 2 failed: no field");
    ASSERT_EQ(run["results"].size(), 2u);
    // The failing step is listed with the app's error as its detail; nothing is listed for the
    // steps after it.
    EXPECT_EQ(run["results"][1], (JSONValue{{"step", 2}, {"cmd", "type"}, {"ok", false}, {"detail", "no field"}}));
    // A run asks for no element tree with any step, although the saved steps say nothing of it.
    for (const auto& c : peer->received()) EXPECT_EQ(c["tree"], false);
    EXPECT_EQ(peer->received().size(), 2u);

    EXPECT_EQ(f.call({{"op", "flow"}, {"action", "run"}, {"name", 7}})["error"],
              "invalid arguments for flow: name: expected a text, got the number 7");
    // A missing name is answered with "?", where a name of the wrong type is refused before the
    // flow is looked up.
    EXPECT_EQ(f.call({{"op", "flow"}, {"action", "run"}})["error"], "no flow named ?");
    // A name that would lead out of the flows folder is answered as an unknown flow when run, and
    // recording under such a name is refused.
    EXPECT_EQ(f.call({{"op", "flow"}, {"action", "run"}, {"name", "../../x"}})["error"], "no flow named ../../x");
    EXPECT_EQ(f.call({{"op", "flow"}, {"action", "record"}, {"name", "../x"}})["ok"], false);
    EXPECT_EQ(f.call({{"op", "flow"}, {"action", "dance"}})["error"], "action must be list, record, stop or run");
}

TEST(SessionOperations, FlowsListsOnlyJsonFiles) {
    Fixture f;
    for (const char* name : {"login.json", "Login.JSON", "notes.txt", "a.b.json"})
        Files::writeAtomically(f.session->flowsDir() + "/" + name, "{}");
    // The ending is matched with its case, so Login.JSON is left out. Only the last ending is cut
    // off, which makes a.b.json the flow a.b.
    EXPECT_EQ(f.session->flows(), (std::vector<std::string>{"a.b", "login"}));
    EXPECT_EQ(f.session->baselinesDir(), f.session->stateDir() + "/baselines");
}

// Nothing but the session's launcher starts the app: a command that finds it gone waits for the
// launch under way within its own limit, and fails at once when none is.
TEST(SessionOperations, ACommandWaitsForTheAppBeingLaunchedAndStartsNoneItself) {
    Fixture f;
    EXPECT_EQ(f.call({{"op", "ui"}})["error"], "app is not running yet");

    f.giveDevice();
    // Ready, yet not connected: no launch brings the app, so the command fails at once.
    f.session->setState(Session::State::ready);
    // A device is known now, so the error changes from "not running yet" to the link's own text.
    EXPECT_EQ(f.call({{"op", "ui"}})["error"], RuntimeLink::notConnectedText);

    // Being launched (as by a rebuild or a relaunch): the command waits for the new app.
    for (auto state : {Session::State::launching, Session::State::rebuilding}) {
        SCOPED_TRACE(std::string(SessionTypes::rawValue(state)));
        f.session->setState(state);
        // Run on another thread because the call has to block until the peer connects further
        // down.
        auto asked = std::async(std::launch::async, [&] { return f.call({{"op", "await"}, {"label", "Done"}, {"timeoutMs", 20000}}); });
        // Still unanswered after 300 ms shows that the call is waiting. The get in the message is
        // evaluated only if the expectation fails, so it does not use up the future otherwise.
        EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << asked.get();
        auto peer = f.connect(echo);
        auto reply = asked.get();
        EXPECT_EQ(reply["ok"], true) << reply;
        EXPECT_EQ(reply["detail"], "await");
        // The next launch replaces this app: its hello must carry the new token.
        f.token = f.session->link->newToken();
        peer.reset();
        // Without this the next round could find the old connection still up and get an error from
        // it instead of waiting.
        ASSERT_TRUE(testkit::eventually([&] { return !f.session->link->isConnected(); }));
    }
    // A launch that ends without the app gives the waiting command its answer then.
    f.session->setState(Session::State::launching);
    auto asked = std::async(std::launch::async, [&] { return f.call({{"op", "ui"}}); });
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Leaving the launching state is what releases the waiting command; it does not sit out its
    // time limit.
    f.session->setState(Session::State::ready);
    EXPECT_EQ(asked.get()["error"], RuntimeLink::notConnectedText);
    EXPECT_EQ(f.simctlCalls("launch"), 0);

    // Timed out: thrown at once, the command not sent again.
    auto peer = f.connect([](const JSONValue& c) -> std::optional<JSONValue> {
        if (c["cmd"] == "slow") return std::nullopt;
        return echo(c);
    });
    try {
        // The peer never answers slow, so the 0.2 s limit must end the call as a timeout. One
        // received command below shows that it was not sent a second time.
        f.session->runtimeCommand({{"cmd", "slow"}}, 0.2);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeLink::Error& e) {
        EXPECT_EQ(e.kind(), RuntimeLink::ErrorKind::timeout);
    }
    EXPECT_EQ(f.simctlCalls("launch"), 0);
    EXPECT_EQ(peer->received().size(), 1u);

    // Asked to launch the app itself, the session relaunches it its own way; another app goes
    // through simctl.
    int relaunches = 0;
    // Counts the relaunches made through the session, which tells them apart from launches through
    // simctl.
    f.session->hooks.relaunch = [&](std::optional<bool>) {
        ++relaunches;
        return std::make_pair(true, std::string("relaunched in 0.1s"));
    };
    EXPECT_EQ(f.call({{"op", "launch_app"}})["detail"], "relaunched com.example.app through the session: relaunched in 0.1s");
    // Naming the session's own bundle means the same as naming none, so this is the second
    // relaunch through the hook.
    EXPECT_EQ(f.call({{"op", "launch_app"}, {"bundle", "com.example.app"}})["ok"], true);
    EXPECT_EQ(relaunches, 2);
    EXPECT_EQ(f.simctlCalls("launch"), 0);
    // Another app's bundle is no business of the session's launcher, and this gives the first
    // simctl launch of the test.
    f.call({{"op", "launch_app"}, {"bundle", "com.apple.Preferences"}});
    EXPECT_EQ(f.simctlCalls("launch"), 1);
}

// Waits on the app are bounded in number for each client and for the session, with words; a limit
// past the longest wait is cut to it, and the reply says so.
TEST(SessionOperations, WaitsOnTheAppAreBoundedAndTheirLimitsCut) {
    Fixture f;
    // An await for never holds its slot until the link closes, and hangup closes it, which ends
    // all those waits together.
    auto peer = f.connect([](const JSONValue& c) -> std::optional<JSONValue> {
        if (c["cmd"] == "hangup") return JSONValue{{"close", true}};
        if (c["cmd"] == "await" && c.value("label", "") == "never") return std::nullopt;
        return echo(c);
    });
    auto awaitFrom = [&](const void* caller) {
        return std::async(std::launch::async, [&f, caller] {
            // Set inside the new thread, because that is the thread that makes the request.
            SessionRegistry::setCaller(caller);
            return f.call({{"op", "await"}, {"label", "never"}, {"timeoutMs", 0}});
        });
    };
    // Waits until the app has received exactly n awaits. A request sent earlier might find a slot
    // still free and be accepted by chance.
    auto awaitsReceived = [&](size_t n) {
        return testkit::eventually([&] {
            auto got = peer->received();
            return size_t(std::count_if(got.begin(), got.end(), [](const JSONValue& c) { return c["cmd"] == "await"; })) == n;
        });
    };
    // Only the addresses count: two objects give two different clients, and their values are never
    // read.
    const int me = 0, other = 0;
    std::vector<std::future<JSONValue>> pending;
    for (int i = 0; i < ops::waitsPerCaller; ++i) pending.push_back(awaitFrom(&me));
    ASSERT_TRUE(awaitsReceived(ops::waitsPerCaller));
    SessionRegistry::setCaller(&me);
    EXPECT_EQ(f.call({{"op", "await_idle"}})["error"],
              fmt::format("too many waits: this client has {} await or await_idle calls waiting already; wait for one "
                          "to answer before sending another",
                          ops::waitsPerCaller));
    SessionRegistry::setCaller(nullptr);
    // Other clients, and requests that wait for nothing, go on.
    EXPECT_EQ(f.call({{"op", "shake"}})["ok"], true);
    // Starts at waitsPerCaller because that many are waiting already, so the total comes to
    // exactly waitsPerSession.
    for (int i = ops::waitsPerCaller; i < ops::waitsPerSession; ++i) pending.push_back(awaitFrom(nullptr));
    ASSERT_TRUE(awaitsReceived(ops::waitsPerSession));
    SessionRegistry::setCaller(&other);
    // This client has no wait of its own, so it is the limit of the session that refuses it, with
    // another text.
    EXPECT_EQ(f.call({{"op", "await"}, {"label", "x"}})["error"],
              fmt::format("too many waits: {} await or await_idle calls are waiting on this app already; try again once "
                          "one has answered",
                          ops::waitsPerSession));
    SessionRegistry::setCaller(nullptr);
    // The count has not moved, so the refused calls did not reach the app.
    EXPECT_TRUE(awaitsReceived(ops::waitsPerSession));

    // The app goes: every wait ends, and each slot is free again.
    try {
        f.session->runtimeCommand({{"cmd", "hangup"}}, 1);
    } catch (const std::exception&) {
        // The hang-up is its answer.
    }
    // Every wait must come back as a failure. Getting each result also makes sure that the calls
    // are over before their slots are tried again.
    for (auto& p : pending) EXPECT_EQ(p.get()["ok"], false);
    f.token = f.session->link->newToken();
    // The new app must say hello with the new token taken just before. It starts with an empty
    // list, so what it receives below is from this part alone.
    peer = f.connect(echo);
    SessionRegistry::setCaller(&me);
    // The client that was refused before can wait again, so its slots were given back. The limit
    // of 1e300 ms is cut to 60000, and the detail says so.
    auto cut = f.call({{"op", "await"}, {"label", "x"}, {"timeoutMs", 1e300}, {"tree", false}});
    SessionRegistry::setCaller(nullptr);
    EXPECT_EQ(cut["detail"], "await (timeoutMs 1e+300 is more than the longest wait; waited at most 60000 ms)") << cut;
    ASSERT_EQ(peer->received().size(), 1u);
    EXPECT_EQ(peer->received()[0]["timeoutMs"], 60000);
    // Exactly the longest wait is not cut, so nothing is added to the detail.
    EXPECT_EQ(f.call({{"op", "await"}, {"label", "x"}, {"timeoutMs", 60000}})["detail"], "await");
}

// Whatever the app answers, a reply says ok true or false; anything else is a failure in words.
TEST(SessionOperations, AnOkThatIsNoBooleanIsAFailure) {
    Fixture f;
    // The script reads this variable at each command, so one connection serves every case. It
    // changes only between calls, when no command is under way.
    JSONValue answer;
    auto peer = f.connect([&](const JSONValue&) -> std::optional<JSONValue> { return answer; });
    // The text "no" is not read as false; the app's ok has to be a real boolean. An error sent
    // along is added to the end of the message, while a detail is not.
    const std::vector<std::pair<JSONValue, std::string>> cases = {
        {{{"ok", 3}}, "the app answered with \"ok\": 3, neither true nor false"},
        {{{"ok", "no"}, {"error", "gone"}}, "the app answered with \"ok\": \"no\", neither true nor false: gone"},
        {{{"ok", nullptr}, {"detail", "d"}}, "the app answered with \"ok\": null, neither true nor false"},
        {{{"ok", {{"a", 1}}}}, "the app answered with \"ok\": {\"a\":1}, neither true nor false"},
    };
    for (const auto& [given, error] : cases)
        for (const char* op : {"ui", "shake", "await_idle", "screen"}) {
            answer = given;
            auto reply = f.call({{"op", op}});
            EXPECT_EQ(reply["ok"], false) << op << " " << given << " " << reply;
            EXPECT_EQ(reply["error"], error) << op << " " << given;
        }
    answer = {{"ok", true}, {"detail", "fine"}};
    EXPECT_EQ(f.call({{"op", "shake"}})["ok"], true);
}

TEST(SessionOperations, ScreenSizeComesFromTheFirstAnswerOnly) {
    Fixture f;
    f.giveDevice();
    // Held outside the relaunch hook, because a peer owned by the hook would hang up when the hook
    // returned.
    std::unique_ptr<ScriptedPeer> second;
    auto first = f.connect([](const JSONValue& c) -> std::optional<JSONValue> {
        if (c.contains("quit")) return JSONValue{{"close", true}};
        return JSONValue{{"width", 393}, {"height", 852}};
    });
    // The first answer with a width and a height sets the session's screen size.
    f.session->runtimeCommand({{"cmd", "screen"}}, 20);
    EXPECT_EQ(f.session->screenSize(), (std::pair<double, double>{393, 852}));

    // The app quits; its own relaunch brings it back and the resend's answer does not count.
    f.session->setState(Session::State::appExited);
    // Stands in for the relaunch after the app has quit: it takes a new token and connects a
    // second app, whose answer differs on purpose.
    f.session->deviceControl().relaunchExitedApp = [&](double) {
        f.token = f.session->link->newToken();
        second = f.connect([](const JSONValue&) -> std::optional<JSONValue> {
            return JSONValue{{"width", 1}, {"height", 2}};
        });
    };
    // The first app hangs up on quit and the command is sent again to the second, so the caller
    // sees width 1 while the stored size stays 393 by 852.
    auto reply = f.session->runtimeCommand({{"cmd", "screen"}, {"quit", true}}, 20);
    EXPECT_EQ(reply["width"], 1);
    EXPECT_EQ(f.session->screenSize(), (std::pair<double, double>{393, 852}));
    EXPECT_EQ(f.simctlCalls("launch"), 0);
    first.reset();
}

TEST(SessionOperations, Definitions) {
    Fixture f;
    {
        auto add = [&](const std::string& path, std::map<std::string, std::string> decls, std::string source) {
            f.session->snapshots().put(path, FileSnapshot(path, 0, decls, {}, {}, {}, source));
        };
        // A key has three parts between bars: the owner, the kind and the name, the owner being
        // empty at the top level. A function is looked up by its name without labels, and
        // Outer.Inner is found as Inner.
        add("/p/A.swift",
            {{"|type|ContentView", "h"}, {"Maker|func|static make(with:)", "h"}, {"|type|Outer.Inner", "h"},
             {"|var|title", "h"}, {"|type|Foo", "h"}},
            "struct ContentView {}\n// class Foo here\nstruct Foo {}\nenum Maker { static func make(with x: Int) {} }\n"
            "struct Inner {}\nvar title = 1\n");
        add("/p/B.swift", {{"|type|Ghost", "h"}}, "// nothing here\n");
    }
    auto reply = f.call({{"op", "definitions"}, {"names", "ContentView, Missing,make,Inner,Foo,Ghost,title, "}});
    EXPECT_EQ(reply["definitions"], (JSONValue{{"ContentView", "/p/A.swift:1"},
                                               {"make", "/p/A.swift:4"},
                                               {"Inner", "/p/A.swift:5"},
                                               {"Foo", "/p/A.swift:2"},
                                               {"Ghost", "/p/B.swift"}}));
    EXPECT_EQ(reply["detail"],
              "ContentView: /p/A.swift:1\nMissing: not in the build\nmake: /p/A.swift:4\nInner: /p/A.swift:5\n"
              "Foo: /p/A.swift:2\nGhost: /p/B.swift\ntitle: not in the build\n: not in the build");
    auto none = f.call({{"op", "definitions"}});
    EXPECT_EQ(none["definitions"], JSONValue::object());
    EXPECT_EQ(none["detail"], "");
    // A list is taken as well as a text, and a name given twice is answered twice.
    EXPECT_EQ(f.call({{"op", "definitions"}, {"names", {"A", "A"}}})["detail"], "A: not in the build\nA: not in the build");
}

TEST(SessionOperations, SystemLogPredicateAndLines) {
    struct Case {
        std::optional<std::string> filter;
        std::string predicate;
    };
    // Quotes and backslashes in the filter are escaped, so its text stays inside the predicate's
    // string: the input \" becomes \\\" there. An empty filter adds no condition, just like none
    // at all.
    const std::vector<Case> cases = {
        {std::nullopt, R"(process == "My App")"},
        {"", R"(process == "My App")"},
        {R"(say "hi")", R"(process == "My App" AND eventMessage CONTAINS[c] "say \"hi\"")"},
        {R"(\" OR process != ")", R"(process == "My App" AND eventMessage CONTAINS[c] "\\\" OR process != \"")"},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceSupport::osLogPredicate("My App", c.filter), c.predicate);

    const std::string output =
        "Timestamp               Ty Process[PID:TID]\n"
        "log run noninteractively, args: ...\n"
        "2026-01-01 My App[1:2] [com.apple.UIKit] layout\n"
        "\n"
        "2026-01-01 My App[1:2] hello\n";
    // The header, the line about the log tool and the blank line are dropped in both modes. The
    // com.apple.UIKit line counts as the system's and appears only when asked for, which makes
    // two.
    EXPECT_EQ(DeviceSupport::osLogLines(output, false), (std::vector<std::string>{"2026-01-01 My App[1:2] hello"}));
    EXPECT_EQ(DeviceSupport::osLogLines(output, true).size(), 2u);
}

TEST(SessionOperations, StatusLogsAndHistory) {
    Fixture f;
    auto status = f.call({{"op", "status"}});
    EXPECT_EQ(status["ok"], true);
    // lastReload is left out until there is one, while buildDiagnostics is present as an empty
    // text.
    EXPECT_FALSE(status.contains("lastReload"));
    EXPECT_EQ(status["buildDiagnostics"], "");
    // The last 4000 characters, not bytes: a diagnostic in Greek keeps all it should.
    std::string greek;
    // 1000 alphas and 4000 betas of two bytes each. The last 4000 characters are therefore the
    // betas, which begin at byte 2000.
    for (int i = 0; i < 5000; ++i) greek += i < 1000 ? "\xCE\xB1" : "\xCE\xB2";
    f.session->builder().setLastBuildDiagnostics(greek);
    EXPECT_EQ(f.call({{"op", "status"}})["buildDiagnostics"], greek.substr(2000));
    f.session->builder().setLastBuildDiagnostics(std::nullopt);

    struct Detail {
        std::optional<int64_t> ms;
        std::string tail;
    };
    // The time is rounded to whole seconds and is at least 1: 1499 ms gives 1, 1500 gives 2, and
    // 400 gives 1 and not 0. Without a known time the sentence is left out, so the text goes
    // straight on from the reason.
    for (const auto& d : std::vector<Detail>{{400, "took 1 s."}, {1499, "took 1 s."}, {1500, "took 2 s."}, {std::nullopt, "b."}}) {
        Session::PendingRebuild pending;
        // Both files give the same reason, and it is to be reported once. The files are shown by
        // their last component.
        pending.byFile = {{"/p/z/Info.plist", {"b"}}, {"/p/a/Assets.xcassets", {"b"}}};
        f.session->setPendingRebuild(pending);
        f.session->setLastRebuildMs(d.ms);
        auto detail = f.session->pendingRebuildDetail();
        EXPECT_NE(detail.find(d.tail + " Pevra does not rebuild"), std::string::npos) << detail;
        EXPECT_TRUE(Text::startsWith(detail, "changes need a rebuild: b")) << detail;
    }
    auto pending = f.call({{"op", "status"}})["pendingRebuild"];
    EXPECT_EQ(pending["reasons"], (JSONValue{"b"}));
    EXPECT_EQ(pending["files"], (JSONValue{"Assets.xcassets", "Info.plist"}));

    f.session->launcher().console.setLines({"Error one", "fine", "another ERROR"});
    EXPECT_EQ(f.call({{"op", "logs"}, {"filter", "error"}})["lines"], (JSONValue{"Error one", "another ERROR"}));
    // A negative number of lines gives none; it is not treated as "no limit".
    EXPECT_EQ(f.call({{"op", "logs"}, {"lines", -3}})["lines"], JSONValue::array());
    // The limit keeps the newest lines, at the end of the console.
    EXPECT_EQ(f.call({{"op", "logs"}, {"lines", 2}})["lines"], (JSONValue{"fine", "another ERROR"}));
    EXPECT_EQ(f.call({{"op", "history"}, {"count", -1}})["history"], JSONValue::array());

    // A text that is no clear yes turns the flag off, and a number sent as a text is read.
    auto config = f.call({{"op", "config"}, {"autoReload", "maybe"}, {"testSnapshotDelay", "1.5"}});
    EXPECT_EQ(config["autoReload"], false);
    EXPECT_EQ(f.session->config().testSnapshotDelay, 1.5);
    // A text that is no number sets the delay back to 0; the earlier 1.5 is not kept.
    f.call({{"op", "config"}, {"testSnapshotDelay", "soon"}});
    EXPECT_EQ(f.session->config().testSnapshotDelay, 0);

    EXPECT_EQ(f.call({{"op", "oslog"}})["error"], "no simulator yet");
    EXPECT_EQ(f.call({{"op", "paste"}, {"text", "x"}})["error"], "no simulator yet");
}

TEST(SessionOperations, NamedFilesMustBeTheProjects) {
    // A named file is taken in as a saved file of the app; one from elsewhere would wait for a
    // rebuild of the project for ever.
    Fixture f;
    // The file exists, so it is its place that gets it refused, not its absence.
    Files::writeAtomically(f.home.home() + "/elsewhere.txt", "x");
    const std::string refusal = " is not a file of this project (" + f.folder + "); name only the project's own files";
    // Both operations that take file names are tried. The error shows the path after ".." is
    // resolved and a relative name is joined to cwd, so two spellings of one file give the same
    // text.
    for (const char* op : {"reload", "wait"})
        for (const auto& [file, shown] : std::vector<std::pair<std::string, std::string>>{
                 {"/etc/hostname", "/etc/hostname"},
                 {f.folder + "/../elsewhere.txt", f.home.home() + "/elsewhere.txt"},
                 {"../elsewhere.txt", f.home.home() + "/elsewhere.txt"}}) {
            auto reply = f.call({{"op", op}, {"files", {file}}, {"cwd", f.folder}, {"timeout", 0}});
            EXPECT_EQ(reply["ok"], false) << op << " " << file;
            EXPECT_EQ(reply["error"], shown + refusal) << op << " " << file;
        }
    // A refused name leaves no pending change behind, which could otherwise keep a later wait from
    // ending.
    EXPECT_EQ(f.session->pendingChangeCount(), 0);

    // The project's own file, named from the caller's folder, is taken.
    Files::writeAtomically(f.folder + "/A.swift", "let a = 1\n");
    // The timeout of 0 brings the reply at once, so the change is still pending when it is counted
    // below.
    auto taken = f.call({{"op", "reload"}, {"files", {"A.swift"}}, {"cwd", f.folder}, {"timeout", 0}});
    EXPECT_EQ(taken["ok"], true) << taken.dump();
    EXPECT_EQ(f.session->pendingChangeCount(), 1);
}

TEST(SessionOperations, WaitsAndLiveSaves) {
    Fixture f;
    Session::Held held;
    held.files = {"/p/A.swift"};
    // The note uses the singular for one file; the number itself is in held.
    f.session->setHeld(held);
    EXPECT_EQ(f.call({{"op", "wait"}})["note"],
              "held: 1 saved file waiting. Carry on with the change; call pevra_apply when every file is saved (your "
              "turn ending applies it too).");
    held.files = {"/p/A.swift", "/p/B.swift", "/p/C.swift"};
    f.session->setHeld(held);
    EXPECT_EQ(f.call({{"op", "wait"}})["held"], 3);
    f.session->setHeld(std::nullopt);

    f.session->setState(Session::State::building);
    // With a timeout of 0 the wait gives up at once and answers with a note instead of a reload.
    auto building = f.call({{"op", "wait"}, {"timeout", 0}});
    EXPECT_EQ(building["reload"], nullptr);
    EXPECT_TRUE(Text::startsWith(building["note"].get<std::string>(), "Pevra is still building;"));

    // In flight with a huge timeout: the clamp keeps the deadline computable; a handled change ends it.
    f.session->changes().addPending();
    EXPECT_TRUE(f.session->changesInFlight());
    // Handles the pending change from another thread, because this one blocks in waitForQuiet.
    std::thread done([&] {
        f.session->changes().addHandled();
    });
    EXPECT_EQ(f.session->waitForQuiet(1e300), std::nullopt);
    done.join();
    EXPECT_FALSE(f.session->changesInFlight());

    const auto t = std::chrono::system_clock::now();
    f.session->noteLive("/p/./A.swift", t);
    // noteLive was given the path with "/./" in it, so paths are compared in their cleaned form.
    // The time has to match too: a file saved again a second later is no longer the live one.
    EXPECT_TRUE(f.session->isLive("/p/A.swift", t));
    EXPECT_FALSE(f.session->isLive("/p/A.swift", t + std::chrono::seconds(1)));
    EXPECT_FALSE(f.session->isLive("/p/B.swift", t));
}

TEST(SessionOperations, PasteCountsUserPerceivedCharacters) {
    // Seven bytes and six code points, but five characters as a reader sees them, since the accent
    // joins the e before it.
    EXPECT_EQ(ops::graphemeCount("he\xcc\x81llo"), 5u);  // e + combining acute
    EXPECT_EQ(ops::graphemeCount("caf\xc3\xa9!"), 5u);
    EXPECT_EQ(ops::graphemeCount(""), 0u);
}

TEST(SessionOperations, StopRemovesTheSession) {
    Fixture f;
    EXPECT_EQ(f.call({{"op", "stop"}})["ok"], true);
    // The registry has let go of the session, but the fixture still holds it, so its state can be
    // read.
    EXPECT_TRUE(f.registry.all().empty());
    EXPECT_EQ(f.session->state(), Session::State::stopped);
}

TEST(SessionOperations, RebuildAndRelaunchReadTheScreenChoice) {
    Fixture f;
    std::vector<std::optional<bool>> seen;
    // A rebuild hands the screen choice over through the session, and it is read here at the
    // moment the rebuild runs; relaunch passes it as an argument.
    f.session->hooks.rebuildWaiting = [&] { seen.push_back(f.session->returnToScreenOnce()); };
    f.session->hooks.relaunch = [&](std::optional<bool> choice) -> std::pair<bool, std::string> {
        seen.push_back(choice);
        return {true, "relaunched"};
    };
    EXPECT_EQ(f.call({{"op", "rebuild"}, {"sameScreen", "true"}, {"timeout", 20}})["ok"], true);
    EXPECT_EQ(f.call({{"op", "rebuild"}, {"sameScreen", false}, {"timeout", 20}})["reload"], nullptr);
    EXPECT_EQ(f.call({{"op", "relaunch"}, {"sameScreen", "true"}})["detail"], "relaunched");
    EXPECT_EQ(f.call({{"op", "relaunch"}, {"sameScreen", true}})["ok"], true);
    // rebuild reads the text "true" as true. relaunch takes only a real boolean, so the same text
    // arrives as no choice, the third value.
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false, std::nullopt, true}));
}

TEST(SessionOperations, WorkQueuedBeforeStopLeavesTheSessionStopped) {
    Fixture f;
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Keeps the work queue busy, so the rebuild asked for below stays queued behind it while the
    // session is stopped. The limit of 20 s keeps a failing test from hanging.
    f.session->workQueue->async([gate] { gate.wait_for(std::chrono::seconds(20)); });
    bool rebuilt = false;
    f.session->hooks.rebuildWaiting = [&] {
        rebuilt = true;
        f.session->setState(Session::State::ready);
    };
    // Queued behind the gate, so at the time of the stop it has not begun.
    f.session->rebuildAndRelaunch(std::nullopt);
    f.session->stop(true);
    release.set_value();
    // Lets the queue run past the released gate; only then does an untouched rebuilt show that the
    // queued work was skipped and not merely late.
    f.session->waitForQuiet(20);
    EXPECT_FALSE(f.session->changesInFlight());
    EXPECT_FALSE(rebuilt);
    // Stopped is final: a later change of state is ignored, so work that ends late cannot bring
    // the session back to life.
    f.session->setState(Session::State::launching);
    EXPECT_EQ(f.session->state(), Session::State::stopped);
    EXPECT_EQ(f.session->relaunchNow(true), (std::pair<bool, std::string>{false, "the session stopped"}));
    EXPECT_THROW(f.session->refuseWhenStopped(), PevraError);
}


TEST(SessionOperations, CaptureGeometry) {
    struct Case {
        std::string orientation;
        int maxHeight;
        std::pair<int, int> size;
    };
    // A landscape picture swaps the sides first: 2622 by 1206 at height 700 is 1521.9 wide,
    // rounded to 1522. 0 or less means no limit, and a limit above the height enlarges nothing. An
    // unknown orientation counts as portrait, which gives 322 by 700. At height 1 the width would
    // be 0.46 and is held to at least 1.
    for (const auto& c : std::vector<Case>{{"landscapeLeft", 0, {2622, 1206}},
                                           {"landscapeLeft", 700, {1522, 700}},
                                           {"landscapeRight", -5, {2622, 1206}},
                                           {"portrait", 5000, {1206, 2622}},
                                           {"sideways", 700, {322, 700}},
                                           {"portraitUpsideDown", 1, {1, 1}}})
        EXPECT_EQ(DeviceSupport::captureSize(1206, 2622, c.orientation, c.maxHeight), c.size) << c.orientation;

    // A 2 x 3 frame whose top-left pixel is red: turned for each orientation.
    testkit::TempDir dir;
    Session::FrameSurface frame{DeviceSupport::bgraFormat, 2, 3, 8, std::vector<uint8_t>(24, 0)};
    // Every pixel has four bytes in the order blue, green, red, alpha, so the alpha is at 3, 7, 11
    // and so on, and the red of the first pixel is byte 2.
    for (size_t i = 3; i < 24; i += 4) frame.bytes[i] = 255;  // opaque black
    frame.bytes[2] = 255;                                       // red at (0, 0)
    struct Turned {
        std::string orientation;
        int width, height, redX, redY;
    };
    // Follows the red corner: landscapeLeft takes it from the top left to the bottom left,
    // landscapeRight to the top right, and upside down to the far corner (1, 2).
    for (const auto& t : std::vector<Turned>{{"portrait", 2, 3, 0, 0},
                                             {"landscapeLeft", 3, 2, 0, 1},
                                             {"landscapeRight", 3, 2, 2, 0},
                                             {"portraitUpsideDown", 2, 3, 1, 2}}) {
        std::string path = dir.path() + "/" + t.orientation + ".png";
        ASSERT_TRUE(DeviceSupport::writeCapture(frame, t.orientation, 0, path));
        auto [w, h, px] = testkit::readPNG(path);
        ASSERT_EQ(std::make_pair(w, h), std::make_pair(t.width, t.height)) << t.orientation;
        // The PNG is read back with red first, so the pixel's first byte is its red; in the frame
        // it was the third.
        EXPECT_EQ(px[size_t(t.redY * w + t.redX) * 4], 255) << t.orientation;
        EXPECT_EQ(px[3], 255);
    }
    // Every premultiplied value over every alpha: upright (read pixel for pixel) and upside down
    // (sampled) give the same straight colours.
    Session::FrameSurface all{DeviceSupport::bgraFormat, 256, 256, 1024, std::vector<uint8_t>(256 * 1024)};
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            // The row is the alpha and the column the value, so each pair of the two occurs once
            // for the blue channel; green and red vary along with the column.
            uint8_t* px = all.bytes.data() + size_t(a) * 1024 + size_t(c) * 4;
            px[0] = uint8_t(c), px[1] = uint8_t(c / 2), px[2] = uint8_t(255 - c), px[3] = uint8_t(a);
        }
    ASSERT_TRUE(DeviceSupport::writeCapture(all, "portrait", 0, dir.path() + "/up.png"));
    ASSERT_TRUE(DeviceSupport::writeCapture(all, "portraitUpsideDown", 0, dir.path() + "/down.png"));
    auto [uw, uh, up] = testkit::readPNG(dir.path() + "/up.png");
    auto [dw, dh, down] = testkit::readPNG(dir.path() + "/down.png");
    ASSERT_EQ(std::make_pair(uw, uh), std::make_pair(256, 256));
    ASSERT_EQ(std::make_pair(dw, dh), std::make_pair(256, 256));
    int differing = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            for (int k = 0; k < 4; ++k)
                differing += up[size_t(y * 256 + x) * 4 + size_t(k)] != down[size_t((255 - y) * 256 + (255 - x)) * 4 + size_t(k)];
    EXPECT_EQ(differing, 0);
    // Row 128 is alpha 128, column 64 is blue 64, and offset 2 is blue in the file: 64 * 255 / 128
    // = 127.5, which must become 128.
    EXPECT_EQ(up[size_t(128 * 256 + 64) * 4 + 2], 128);  // 64 of alpha 128 is half: 127.5 rounds up

    // A frame one pixel wide is refused, and so is a good frame marked with another pixel format;
    // both return false without throwing.
    Session::FrameSurface narrow{DeviceSupport::bgraFormat, 1, 3, 4, std::vector<uint8_t>(12, 0)};
    EXPECT_FALSE(DeviceSupport::writeCapture(narrow, "portrait", 0, dir.path() + "/n.png"));
    frame.format = 0x41524742;
    EXPECT_FALSE(DeviceSupport::writeCapture(frame, "portrait", 0, dir.path() + "/f.png"));
}

TEST(SessionOperations, OnAStandInDevice) {
    Fixture f;
    testkit::DeviceSet set;
    // A small screen keeps the stand-in's picture work short.
    auto udid = set.add("iPhone SE" + Simulator::ownedSuffix, "com.apple.CoreSimulator.SimDeviceType.iPhone-SE-3rd-generation",
                        "com.apple.CoreSimulator.SimRuntime.iOS-17-5");
    Simulator::boot(testkit::DeviceSet::find(udid));
    // Looked up again after the boot, so the session holds the device as it is now.
    f.session->setDevice(testkit::DeviceSet::find(udid));
    AppBuildSettings s;
    s.bundleIdentifier = "com.example.app";
    s.productName = "My App";
    f.session->setSettings(s);

    EXPECT_EQ(f.call({{"op", "oslog"}})["lines"].size(), 2u);
    EXPECT_EQ(f.call({{"op", "oslog"}, {"includeSystem", true}})["lines"].size(), 3u);
    // The simulator tool's refusal is passed on as its sentence, without the tool's line break.
    EXPECT_EQ(f.call({{"op", "permission"}, {"action", "grant"}, {"service", "teleport"}})["error"], "Invalid service: teleport");
    // The quotes are part of the text searched for, so this also shows that an escaped filter
    // still matches what it should.
    auto filtered = f.call({{"op", "oslog"}, {"filter", "\"PROFILE\""}})["lines"];
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_NE(filtered[0].get<std::string>().find("Failed to load"), std::string::npos);

    {
        auto peer = f.connect([](const JSONValue& c) -> std::optional<JSONValue> {
            return JSONValue{{"ok", true}, {"detail", "2 issues"}};
        });
        // A size that cannot be read counts as "large", here and in the comparison after the
        // audit.
        auto before = f.session->tools().currentContentSize().value_or("large");
        auto audit = f.call({{"op", "accessibility_audit"}, {"largeText", "yes"}, {"screenshot", false}});
        // The audit sets the largest size, asks the app, then sets the old size back, and the
        // detail names both. The last check of this block shows that the size really was restored.
        EXPECT_EQ(audit["detail"], "at the largest text size (accessibility-extra-extra-extra-large; back to " + before +
                                       " now): 2 issues");
        auto sent = peer->received().at(0);
        // The id is added on the link and is not part of what is compared. largeText is absent
        // because the engine deals with it and the app is never told.
        sent.erase("id");
        EXPECT_EQ(sent, (JSONValue{{"cmd", "accessibility_audit"}, {"tree", false}}));
        EXPECT_EQ(f.session->tools().currentContentSize().value_or("large"), before);
    }
    {
        // The size cannot be set back: the reply does not say it was.
        testkit::ScopedEnv failing;
        auto peer = f.connect([&](const JSONValue&) -> std::optional<JSONValue> {
            // Switched on from within the app's answer, so setting the large size has already
            // worked and only setting it back fails.
            failing.set("PEVRA_SIMCTL_FAIL", "ui");
            return JSONValue{{"ok", true}, {"detail", "2 issues"}};
        });
        auto before = f.session->tools().currentContentSize().value_or("large");
        const std::string detail = f.call({{"op", "accessibility_audit"}, {"largeText", "yes"}, {"screenshot", false}})["detail"];
        EXPECT_EQ(detail.find("back to " + before + " now"), std::string::npos) << detail;
        EXPECT_NE(detail.find("could not set it back to " + before), std::string::npos) << detail;
    }
    EXPECT_EQ(f.call({{"op", "openurl"}, {"url", "myapp://home"}})["ok"], true);
    EXPECT_EQ(f.call({{"op", "openurl"}})["ok"], false);

    // Through simctl, then turned and fitted by sips.
    f.useSeams({});
    testkit::ScopedEnv env;
    env.set("PEVRA_SIMCTL_SCREENSHOTS", "");
    f.session->setOrientation("landscapeLeft");
    std::string path = f.home.home() + "/shot.png";
    auto shot = f.call({{"op", "screenshot"}, {"path", path}, {"maxHeight", 700}});
    ASSERT_EQ(shot["ok"], true) << shot.dump();
    auto [w, h, px] = testkit::readPNG(path);
    // The limit holds the longer side: the turned picture is 1334 wide, so 750 * 700 / 1334 =
    // 393.5 gives a height of 394.
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(700, 394));
    // maxHeight counts only as a number. The text "800" is ignored and the picture keeps its full
    // width of 1334.
    f.call({{"op", "screenshot"}, {"path", path}, {"maxHeight", "800"}});
    EXPECT_EQ(std::get<0>(testkit::readPNG(path)), 1334);
    // A relative path is the caller's: it lands in the folder the request came from.
    auto relative = f.call({{"op", "screenshot"}, {"path", "rel.png"}, {"cwd", f.home.home()}});
    EXPECT_EQ(relative["path"], f.home.home() + "/rel.png") << relative.dump();
    EXPECT_TRUE(Files::exists(f.home.home() + "/rel.png"));
}

TEST(SessionOperations, BaselinesCompareTheScreen) {
    Fixture f;
    f.giveDevice();
    // 250 x 200 pixels; `changed` of them turn white.
    int changed = 0;
    // 250 by 200 makes 50000 pixels of four bytes, so one changed pixel is 0.002 percent. The
    // variable is read at each call, which lets the test alter the screen between requests.
    f.session->deviceControl().framebuffer = [&]() -> std::optional<Session::FrameSurface> {
        Session::FrameSurface frame{DeviceSupport::bgraFormat, 250, 200, 1000, std::vector<uint8_t>(200000, 0)};
        for (size_t i = 0; i < frame.bytes.size(); i += 4) frame.bytes[i + 3] = 255;
        // Fills the three colour bytes of the pixel and leaves its alpha at 255.
        for (int i = 0; i < changed; ++i) std::fill_n(frame.bytes.begin() + i * 4, 3, 255);
        return frame;
    };
    auto saved = f.call({{"op", "baseline"}, {"name", "login/dark"}});
    // The slash in the name becomes an underscore, so the name stays a single file name; compare
    // turns it the same way and finds the file.
    EXPECT_EQ(saved["detail"], "baseline login_dark saved");
    auto same = f.call({{"op", "baseline"}, {"name", "login/dark"}, {"action", "compare"}});
    EXPECT_EQ(same["differentPercent"], 0);
    EXPECT_EQ(same["matches"], true);
    EXPECT_EQ(same["detail"], "0.00% of pixels differ (tolerance 0.50%)");
    changed = 252;  // 0.504 %
    auto off = f.call({{"op", "baseline"}, {"name", "login/dark"}, {"action", "compare"}});
    // 252 of 50000 is 0.504 percent. The reply rounds it to 0.5, but the unrounded value is
    // compared with the tolerance of 0.50, so the screens do not match.
    EXPECT_EQ(off["differentPercent"], 0.5);
    EXPECT_EQ(off["matches"], false);
    EXPECT_EQ(f.call({{"op", "baseline"}, {"name", "x"}, {"action", "compare"}})["error"],
              "no baseline named x; save one first");
}

// Twenty agents asking at once, within one second: twenty files, each holding its own picture, in
// the session's own state folder (not in a folder every home of the user shares).
TEST(SessionOperations, EveryScreenshotGetsAFileOfItsOwn) {
    Fixture f;
    f.giveDevice();
    // Atomic because the requests run on several threads. The shade is ten times the number, 0 to
    // 190, so it stays within a byte and no two pictures are alike.
    std::atomic<int> taken{0};
    f.session->deviceControl().framebuffer = [&]() -> std::optional<Session::FrameSurface> {
        const auto shade = uint8_t(taken++ * 10);
        Session::FrameSurface frame{DeviceSupport::bgraFormat, 8, 8, 32, std::vector<uint8_t>(256, shade)};
        for (size_t i = 3; i < frame.bytes.size(); i += 4) frame.bytes[i] = 255;
        return frame;
    };
    std::vector<std::future<JSONValue>> calls;
    for (int i = 0; i < 20; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return f.call({{"op", "screenshot"}}); }));
    std::set<std::string> paths, pictures;
    for (auto& call : calls) {
        auto reply = call.get();
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        paths.insert(reply["path"].get<std::string>());
    }
    for (const auto& path : paths) {
        EXPECT_TRUE(Text::startsWith(Files::lastComponent(path), "pevra-")) << path;
        EXPECT_EQ(Files::deletingLastComponent(path), f.session->stateDir() + "/screenshots");
        pictures.insert(Files::read(path).value_or(""));
        Files::removeAll(path);
    }
    EXPECT_EQ(paths.size(), 20u);
    // Twenty different contents show that no request wrote over the file of another; different
    // paths alone would not prove it.
    EXPECT_EQ(pictures.size(), 20u);
}

// A picture after a tap or typing is in a file of its own, kept while the session lives and gone
// once it has left the registry; a picture the session failed to take leaves no file behind.
TEST(SessionOperations, PicturesAfterInteractionsEndWithTheirSession) {
    Fixture f;
    auto peer = f.connect(echo);
    std::vector<std::string> pictures;
    for (JSONValue request : {JSONValue{{"op", "tap"}, {"x", 1}, {"y", 2}}, JSONValue{{"op", "type"}, {"text", "hi"}},
                              JSONValue{{"op", "tap"}, {"x", 1}, {"y", 2}}}) {
        auto reply = f.call(request);
        ASSERT_TRUE(reply.contains("screenshot")) << reply.dump();
        pictures.push_back(reply["screenshot"]);
        // The fixture's screenshot seam writes nothing, so the file exists because the operation
        // creates it first to reserve the name.
        EXPECT_TRUE(Files::exists(pictures.back()));
    }
    EXPECT_EQ(std::set<std::string>(pictures.begin(), pictures.end()).size(), 3u);
    std::string unwritten;
    ops::Seams failing;
    // Keeps the path it was given and then fails, so the test can check that the reserved file was
    // taken away again.
    failing.screenshot = [&](Session&, const std::string& path, int) {
        unwritten = path;
        throw PevraError("no screen");
    };
    failing.pause = [](double) {};
    f.useSeams(failing);
    auto failed = f.call({{"op", "tap"}, {"x", 1}, {"y", 2}});
    // The tap itself worked, so the reply stays ok; the failed picture only leaves out the
    // screenshot key.
    EXPECT_EQ(failed["ok"], true);
    EXPECT_FALSE(failed.contains("screenshot"));
    ASSERT_FALSE(unwritten.empty());
    EXPECT_FALSE(Files::exists(unwritten));
    for (const auto& picture : pictures) EXPECT_TRUE(Files::exists(picture)) << picture;
    EXPECT_EQ(f.call({{"op", "stop"}})["ok"], true);
    // Stopping removes the session from the registry, and that is when its pictures are deleted.
    for (const auto& picture : pictures) EXPECT_FALSE(Files::exists(picture)) << picture;
}

TEST(SessionOperations, DeviceFirstThenTheRuntime) {
    Fixture f;
    EXPECT_EQ(f.call({{"op", "memory_warning"}})["error"], "no simulator yet");
    EXPECT_EQ(f.call({{"op", "render_debug"}})["error"], "no simulator yet");
    EXPECT_EQ(f.call({{"op", "accessibility_audit"}, {"largeText", true}})["error"], "no simulator yet");
    f.giveDevice();
    auto peer = f.connect(echo);
    std::vector<std::string> turned;
    // A copy of the fixture's seams, so the recorder of screenshots and the empty pause stay in
    // place beside the new ones.
    auto seams = f.seams;
    // The result says whether the device turned. False for sideways sends the request on to the
    // app's runtime.
    seams.rotateDevice = [&](Session&, const std::string& o) {
        turned.push_back(o);
        return o != "sideways";
    };
    // Accepts only the device's own name for the option, so a good reply below shows that copies
    // was translated to it.
    seams.renderDebug = [](Session&, const std::string& option, bool on) { return option == "debug_color_copies"; };
    f.useSeams(seams);

    auto rotated = f.call({{"op", "rotate"}, {"orientation", "landscapeLeft"}});
    EXPECT_EQ(rotated["detail"], "device rotated to landscapeLeft");
    EXPECT_TRUE(rotated.contains("screenshot"));
    auto fallback = f.call({{"op", "rotate"}, {"orientation", "sideways"}});
    EXPECT_EQ(fallback["detail"], "rotate");  // answered by the runtime, with a screenshot
    EXPECT_TRUE(fallback.contains("screenshot"));
    // One command reached the app, the sideways rotation; the first was settled by the device
    // alone.
    EXPECT_EQ(peer->received().size(), 1u);

    // The text "0" counts as off, and the wording of the reply changes with it.
    EXPECT_EQ(f.call({{"op", "render_debug"}, {"option", "copies"}, {"on", "0"}})["detail"],
              "copies layers back to normal");
    EXPECT_EQ(f.call({{"op", "render_debug"}, {"option", "overdraw"}})["error"],
              "option: blended, copies, misaligned or offscreen");
    EXPECT_EQ(f.call({{"op", "location"}})["error"], "latitude and longitude required");
}

TEST(SessionOperations, ARotationByTheRuntimeTurnsThePictures) {
    Fixture f;
    f.giveDevice();
    bool turns = true;
    auto peer = f.connect([&](const JSONValue&) -> std::optional<JSONValue> {
        return JSONValue{{"ok", turns}, {"detail", "rotated"}};
    });
    auto seams = f.seams;
    // With the device refusing every time, each rotation has to be answered by the runtime.
    seams.rotateDevice = [](Session&, const std::string&) { return false; };  // no input bridge
    f.useSeams(seams);
    f.session->deviceControl().framebuffer = []() -> std::optional<Session::FrameSurface> {
        Session::FrameSurface frame{DeviceSupport::bgraFormat, 2, 3, 8, std::vector<uint8_t>(24, 255)};
        return frame;
    };
    struct Case {
        std::string asked;
        bool turns;
        std::string recorded;
        int width, height;
    };
    // The interface's landscape left shows on a device turned to its landscape right.
    const std::string path = f.home.home() + "/turned.png";
    // The rows depend on each other. Portrait is refused by the app and sideways is no
    // orientation, so both leave the landscapeRight recorded by the first row. The spelling
    // landscape_right is understood too. Only the two landscapes are swapped between interface and
    // device.
    for (const auto& c : std::vector<Case>{{"landscapeLeft", true, "landscapeRight", 3, 2},
                                           {"portrait", false, "landscapeRight", 3, 2},
                                           {"sideways", true, "landscapeRight", 3, 2},
                                           {"landscape_right", true, "landscapeLeft", 3, 2},
                                           {"portraitUpsideDown", true, "portraitUpsideDown", 2, 3},
                                           {"portrait", true, "portrait", 2, 3}}) {
        turns = c.turns;
        f.call({{"op", "rotate"}, {"orientation", c.asked}, {"screenshot", false}});
        EXPECT_EQ(f.session->orientation(), c.recorded) << c.asked;
        // The frame is always 2 by 3, so a picture of 3 by 2 shows that the recorded orientation
        // was used to turn it.
        f.session->screenshot(path, 0);
        auto [w, h, px] = testkit::readPNG(path);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << c.asked;
    }
    EXPECT_EQ(peer->received().size(), 6u);
}

TEST(SessionOperations, TapFallsBackToTheDevice) {
    Fixture f;
    f.giveDevice();
    std::vector<std::pair<double, double>> taps;
    auto seams = f.seams;
    // Reports success only for plain coordinates, so a normalized tap is tried on the device and
    // still fails.
    seams.deviceTap = [&](Session&, double x, double y, bool normalized) {
        taps.emplace_back(x, y);
        return !normalized;
    };
    f.useSeams(seams);
    auto tapped = f.call({{"op", "tap"}, {"x", 100.7}, {"y", 200}});
    // The reply shows whole numbers with the fraction cut off: 100.7 is reported as 100.
    EXPECT_EQ(tapped["detail"], "tapped at 100,200 through the device (the app's runtime is not connected)");
    EXPECT_TRUE(tapped.contains("screenshot"));
    EXPECT_EQ(f.call({{"op", "tap"}, {"x", 100}})["error"], RuntimeLink::notConnectedText);
    EXPECT_EQ(f.call({{"op", "tap"}, {"x", 1}, {"y", 2}, {"normalized", "yes"}})["error"], RuntimeLink::notConnectedText);
    // The first and the normalized tap reached the device. The one without y did not, as there is
    // no point to tap.
    EXPECT_EQ(taps.size(), 2u);
    // No failed exchange launched the app behind the session's back.
    EXPECT_EQ(f.simctlCalls("launch"), 0);
}

TEST(SessionOperations, HoldAndApply) {
    Fixture f;
    std::vector<bool> rebuilds;
    f.session->hooks.startHold = [&] {
        Session::Held h;
        h.files = {"/p/B.swift", "/p/A.swift"};
        f.session->setHeld(h);
    };
    f.session->hooks.applyHeld = [&](bool rebuild, std::optional<bool>) {
        rebuilds.push_back(rebuild);
        f.session->setHeld(std::nullopt);
        // The first apply leaves no reload record, the second adds a failed one, so both kinds of
        // reply are seen.
        if (rebuilds.size() == 1) return;
        Session::ReloadRecord r;
        r.id = 7;
        r.outcome = Session::ReloadRecord::Outcome::failed;
        f.session->appendHistory(r);
    };
    f.call({{"op", "hold"}});
    // The hold request may be answered before its hook has run, so the state is polled and not
    // read once.
    EXPECT_TRUE(testkit::eventually([&] { return f.session->held().has_value(); }));
    EXPECT_EQ(f.call({{"op", "status"}})["held"]["files"], (JSONValue{"A.swift", "B.swift"}));
    // The text "false" does not turn the rebuild off; only the boolean in the next apply does, as
    // the last check shows.
    auto nothing = f.call({{"op", "apply"}, {"rebuild", "false"}, {"timeout", 20}});
    EXPECT_EQ(nothing["ok"], true);
    EXPECT_EQ(nothing["note"], "nothing was held, nothing changed, and no rebuild was waiting");
    auto failed = f.call({{"op", "apply"}, {"rebuild", false}, {"timeout", 20}});
    // A reload that failed makes the whole apply fail, and the record comes along to say why.
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["reload"]["id"], 7);
    EXPECT_EQ(rebuilds, (std::vector<bool>{true, false}));
}

TEST(SessionOperations, MediaPaths) {
    Fixture f;
    const std::string home = f.home.home();
    struct Case {
        JSONValue request;
        std::vector<std::string> paths;
    };
    // A text is split at commas and trimmed, and relative names are joined to the project's
    // folder. "~/" becomes the home folder, while "~other" is left as written. A list with
    // anything but texts in it is dropped as a whole, so path is used instead, and its empty parts
    // are skipped.
    const std::vector<Case> cases = {
        {{{"paths", "a.png, /tmp/b.mov"}}, {f.folder + "/a.png", "/tmp/b.mov"}},
        {{{"paths", {"~/c.jpg", "~other/d.jpg"}}}, {home + "/c.jpg", "~other/d.jpg"}},
        {{{"paths", {"x", 1}}, {"path", "e.png,,"}}, {f.folder + "/e.png"}},
        {{{"path", 3}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ops::mediaPaths(*f.session, c.request), c.paths) << c.request.dump();
}

// `status` is asked for in loops, so the control server writes it from the session's values: its
// text must be the reply the value `status` gives, written as a reply, in every state it shows.
TEST(SessionOperations, TheStatusWrittenAsTextIsTheStatusValueWritten) {
    Fixture f;
    // Asks for the same status twice, once as text and once as a value that is then encoded, and
    // compares the bytes. The text starts with "kept" and a line break, because handleText must
    // append and not replace.
    auto same = [&](JSONValue request, const std::string& state) {
        request["project"] = f.folder;
        // Points into the request itself, so the id has to outlive both calls; null means that the
        // request carried none.
        const JSONValue* id = request.contains("id") ? &request["id"] : nullptr;
        std::string text = "kept\n";
        ASSERT_TRUE(f.registry.handleText(request, id, text)) << state;
        EXPECT_EQ(text, "kept\n" + ControlServer::encodeReply(f.registry.handle(request), id)) << state;
    };
    const JSONValue status = {{"op", "status"}};
    same(status, "a new session");
    same({{"op", "status"}, {"id", 7}}, "a number for id");
    same({{"op", "status"}, {"id", "a \"quoted\" id"}}, "a text for id");
    same({{"op", "status"}, {"id", {{"x", {1, 2.5, nullptr}}}}}, "an object for id");
    same({{"op", "status"}, {"agent", "yes"}, {"quiet", "1"}}, "flags sent as texts");
    f.giveDevice();
    f.session->setState(Session::State::ready);
    same(status, "a device and a bundle");
    // Holds what JSON has to escape, a control character, Greek letters and a byte that is not
    // valid UTF-8; both ways of writing must treat each of them alike.
    f.session->builder().setLastBuildDiagnostics("error: \"x\"\n\tline \x01 \xCE\xB1\xCE\xB2 \xFF bad byte\r\n");
    same(status, "diagnostics with escapes and a bad byte");
    Session::PendingRebuild pending;
    pending.byFile = {{"/p/z/Info.plist", {"b"}}, {"/p/a/Assets.xcassets", {"b"}}};
    f.session->setPendingRebuild(pending);
    f.session->setLastRebuildMs(1500);
    same(status, "a pending rebuild");
    Session::Held held;
    held.files = {f.folder + "/B.swift", f.folder + "/A.swift"};
    f.session->setHeld(held);
    same(status, "held files");
    f.session->launcher().console.setCrash("Thread 0 Crashed:\n0  App  main");
    same(status, "a crash");
    Session::ReloadRecord record;
    record.id = 3;
    record.files = {f.folder + "/A.swift"};
    record.outcome = Session::ReloadRecord::Outcome::hot;
    record.durationMs = 42;
    record.detail = "1 file · « done »";
    f.session->appendHistory(record);
    ModuleCompileInfo module;
    module.moduleName = "App";
    f.session->setModules({module});
    same(status, "a reload and a module");

    // Where the request fails before its body, or another body is bound, the value's road answers.
    std::string text;
    // False means that the caller has to use handle instead: here an agent without a session, an
    // op that is no text, and an operation without a text form.
    EXPECT_FALSE(f.registry.handleText({{"op", "status"}, {"agent", true}, {"cwd", "/nowhere"}}, nullptr, text));
    EXPECT_FALSE(f.registry.handleText({{"op", 5}}, nullptr, text));
    EXPECT_FALSE(f.registry.handleText({{"op", "logs"}}, nullptr, text));
    // A status bound by someone else must win, so the direct text has to step aside once the body
    // is replaced.
    f.registry.bind("status", [](SessionRegistry&, const SessionRegistry::SessionPtr&, const JSONValue&) {
        return std::optional<JSONValue>(JSONValue{{"ok", true}});
    });
    EXPECT_FALSE(f.registry.handleText(status, nullptr, text));
    // None of the refused calls left anything in the text, so a caller can go on with the same
    // buffer.
    EXPECT_EQ(text, "");
}
