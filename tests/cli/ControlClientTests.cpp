// The control client against the scripted server: port discovery, tokens, framing, failures and
// opening the app.
#include "CliTestKit.h"
#include "ControlClient.h"
#include "control/ControlServer.h"
#include "control/SessionRegistry.h"
#include "platform/Paths.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

using namespace pevra;
using namespace pevra::testkit;

namespace {

// The tests exercise how ControlClient finds an endpoint and how it exchanges one request for one
// reply. Discovery tries the port in PEVRA_CONTROL_PORT first, then the files a server publishes
// in the support folder, so each test that contacts a server creates a StandinHome before anything
// else. A FakeControl picks its answer by the request's op, and errorOf turns a thrown failure
// into text that can be compared. Two tests replace the scripted server, one with a bare listening
// socket and one with the real ControlServer. The reload summary test needs no server, as it only
// formats a reply.
std::string supportDir() { return Paths::applicationSupport(); }

// A JSON string is written as its raw characters, and any other value is serialized. This lets a
// caller store text that is not JSON: JSONValue("{not json") puts those nine characters in the
// file, without quotes.
void writeControlFile(const JSONValue& contents) {
    Files::createDirectories(supportDir());
    Files::writeAtomically(supportDir() + "/control.json", contents.is_string() ? contents.get<std::string>() : Json::dump(contents));
}

// The child is waited for before its pid is returned, so the number belongs to a process that has
// already ended.
pid_t exitedPid() {
    Subprocess::Options o;
    o.executable = "/bin/true";
    auto child = Subprocess::spawn(o);
    child->wait();
    return child->pid();
}

}  // namespace

TEST(ControlClient, EnvironmentPortIsParsedStrictly) {
    StandinHome home;
    // Publishing as "instance" writes only the per-pid file under instances and no control.json,
    // so a rejected variable can be answered only from the instance file.
    FakeControl server({{"publish", "instance"}, {"token", "t1"}});
    ScopedEnv env;
    // Ignored values fall through to the live instance; accepted ones name the port.
    struct Case {
        std::string value;
        // The server's own port here means the value was rejected. 70000 exceeds the largest TCP
        // port, 65535, and the twenty-digit value does not fit in 64 bits. "+8123" is accepted
        // although this test starts nothing on that port, so endpoint() returns a named port
        // without needing a server behind it.
        int port;
    } cases[] = {
        {"0", server.port()}, {"-5", server.port()}, {"12a", server.port()}, {"", server.port()},
        {"70000", server.port()}, {"+8123", 8123}, {"99999999999999999999", server.port()},
    };
    for (const auto& c : cases) {
        env.set("PEVRA_CONTROL_PORT", c.value);
        EXPECT_EQ(ControlClient::endpoint().port, c.port) << c.value;
    }
    // A given port takes the token published with it.
    env.set("PEVRA_CONTROL_PORT", std::to_string(server.port()));
    EXPECT_EQ(ControlClient::endpoint().token, "t1");
}

TEST(ControlClient, ControlFileNeedsALivePevraProcess) {
    StandinHome home;
    ScopedEnv env;
    // Cleared so that a port from the surrounding environment cannot answer in place of the
    // control file.
    env.set("PEVRA_CONTROL_PORT", std::nullopt);
    EXPECT_EQ(errorOf([] { ControlClient::endpoint(); }), "no running Pevra found");
    // Stale pid, foreign pid (this test program), oversized pid, port out of range: all skipped.
    for (const JSONValue& file : {JSONValue{{"port", 4000}, {"pid", exitedPid()}},
                                  JSONValue{{"port", 4000}, {"pid", ::getpid()}},
                                  JSONValue{{"port", 4000}, {"pid", 1LL << 40}},
                                  JSONValue{{"port", "4000"}, {"pid", ::getpid()}}}) {
        // Each pass replaces the previous file. The pid 1LL << 40 is 1099511627776, which cut down
        // to 32 bits would become 0, a value kill() takes as the caller's own process group. The
        // last entry holds its port as a JSON string; a numeric port above 65535 is tried at the
        // end of the test.
        writeControlFile(file);
        EXPECT_EQ(errorOf([] { ControlClient::endpoint(); }), "no running Pevra found") << file;
    }
    // A file that cannot be parsed is reported as such and not folded into "no running Pevra
    // found", so the two conditions stay distinguishable.
    writeControlFile(JSONValue("{not json"));
    auto error = errorOf([] { ControlClient::endpoint(); });
    EXPECT_NE(error.find("parse error"), std::string::npos) << error;

    // Starting this server replaces the malformed control.json with a valid one, which the lookups
    // below depend on.
    FakeControl server({{"publish", "control"}, {"token", "secret"}});
    auto found = ControlClient::endpoint();
    EXPECT_EQ(found, (ControlClient::Endpoint{server.port(), "secret"}));
    // This server publishes no instance file, so the token for a port named by the variable must
    // come from control.json here.
    env.set("PEVRA_CONTROL_PORT", std::to_string(server.port()));
    EXPECT_EQ(ControlClient::endpoint().token, "secret");
    env.set("PEVRA_CONTROL_PORT", std::nullopt);
    // The pid is that of the server still running, so a live process does not make up for a port
    // above 65535.
    writeControlFile(JSONValue{{"port", 70000}, {"pid", server.pid()}});
    EXPECT_EQ(errorOf([] { ControlClient::endpoint(); }), "no running Pevra found");
}

// Three things run together: filler connections occupy the listener's queue, a server thread
// drains it after a pause, and a repeating timer interrupts the main thread while it waits in
// connect(). The request must still succeed.
TEST(ControlClient, AConnectInterruptedBySignalsStillConnects) {
    StandinHome home;
    ScopedEnv env;
    // A listener whose queue is full: the kernel drops our connection attempt and tries again a
    // second later, long enough for the timer's signals to interrupt connect().
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero initialization leaves the port at 0, so bind() lets the kernel choose a free one.
    // getsockname() then writes the choice back into the same structure, which the fillers and the
    // environment variable use.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // On Linux a backlog of 0 still admits one completed connection, which is why a single filler
    // would not be enough.
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because connect() on a full queue would otherwise hold up the test itself.
        // The descriptors stay open until the end.
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    env.set("PEVRA_CONTROL_PORT", std::to_string(ntohs(a.sin_port)));

    // The server frees its queue after a moment, then answers every request.
    std::thread server([listener] {
        // The timer's signal is sent to the process, and the kernel may deliver it to any thread
        // that does not block it. Blocking it here steers it to the main thread and keeps the
        // poll() calls below from failing with EINTR, which would end this thread early.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        // With a tick every 20 ms, this pause spans about fifteen signals.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The fillers leave the queue first and never send anything. Each of them costs one 200 ms
        // wait and is closed, and the loop goes on until a connection delivers a request.
        for (bool answered = false; !answered;) {
            pollfd p{listener, POLLIN, 0};
            // The 20 s limit lets the thread finish, and join() return, even if no client
            // connects.
            if (::poll(&p, 1, 20000) <= 0) return;
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            pollfd r{fd, POLLIN, 0};
            char buf[4096];
            if (::poll(&r, 1, 200) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
                std::string reply = "{\"ok\":true}\n";
                (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                answered = true;
            }
            ::close(fd);
        }
    });
    // The previous handler is kept in old and put back after the request. The timer must be
    // stopped before that, since the default action for SIGALRM ends the process.
    struct sigaction quiet {}, old {};
    quiet.sa_handler = [](int) {};  // no SA_RESTART: connect() returns EINTR
    ::sigaction(SIGALRM, &quiet, &old);
    // The fields are interval and first expiry, each as seconds and microseconds: 20000 µs is 20
    // ms. The all-zero off disarms the timer.
    itimerval every{{0, 20000}, {0, 20000}}, off{};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    std::string error;
    JSONValue reply;
    // The exception is held back so that the timer, the handler and the thread are cleaned up
    // first. Leaving the scope with the thread still joinable would call std::terminate.
    try {
        reply = ControlClient::request({{"op", "status"}}, 10);
    } catch (const std::exception& e) {
        error = e.what();
    }
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    // Joined before the listener is closed, because the thread polls and accepts on that
    // descriptor.
    server.join();
    for (int fd : fillers) ::close(fd);
    ::close(listener);
    EXPECT_EQ(error, "");
    EXPECT_EQ(reply, (JSONValue{{"ok", true}}));
}

TEST(ControlClient, RequestCarriesTheTokenAndReadsTheReply) {
    StandinHome home;
    FakeControl server({{"publish", "control"}, {"token", "tok"},
                        {"replies", {{"chunked", {{"chunks", {"{\"ok\":tr", "ue,\"n\":", "1}\n"}}}},
                                     {"closed", {{"close", true}}},
                                     {"cut", {{"raw", "{\"ok\":tr"}}},
                                     {"unended", {{"raw", "{\"ok\":true}"}}},
                                     {"array", {{"raw", "[1,2]\n"}}},
                                     {"slow", {{"delayMs", 3000}, {"reply", {{"ok", true}}}}}}}});
    // "status" has no script, so the server falls back to its default reply of ok and the op. The
    // request names no token; the one recorded was added by the client from control.json.
    auto reply = ControlClient::request({{"op", "status"}}, 5);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(server.requests().back()["token"], "tok");

    // The pieces arrive 20 ms apart and split the word true after "tr", so the client has to keep
    // reading until the newline before it parses.
    EXPECT_EQ(ControlClient::request({{"op", "chunked"}}, 5), (JSONValue{{"ok", true}, {"n", 1}}));
    // An app that quits mid-request closes the connection, which is told apart from a reply that
    // is not an object.
    EXPECT_EQ(errorOf([] { ControlClient::request({{"op", "closed"}}, 5); }),
              "Pevra closed the connection without replying (did the app quit?)");
    EXPECT_EQ(errorOf([] { ControlClient::request({{"op", "cut"}}, 5); }),
              "Pevra closed the connection in the middle of its reply (did the app quit?)");
    // Like "cut", this reply ends without a newline. What was received parses as a complete
    // object, so the close is accepted as its end.
    EXPECT_EQ(ControlClient::request({{"op", "unended"}}, 5), (JSONValue{{"ok", true}}));
    EXPECT_EQ(errorOf([] { ControlClient::request({{"op", "array"}}, 5); }), "bad response");

    size_t before = server.lines().size();
    // Timed out once, never sent again, even by the launching variant inside a bundle.
    TempDir dir;
    Files::createDirectories(dir / "Pevra.app/Contents/MacOS");
    // The path lies inside a bundle, so launching would be possible. That makes the timeout itself
    // the reason nothing is resent or opened.
    ControlClient::Launch inBundle{dir / "Pevra.app/Contents/MacOS/pevra", 3, 0.5};
    EXPECT_EQ(errorOf([&] { ControlClient::requestLaunchingAppIfNeeded({{"op", "slow"}}, 1, inBundle); }),
              "no reply from Pevra within 1 s");
    // The server records a line before it applies the delay, so even a request that timed out is
    // counted. The count is taken again afterwards to catch a second line.
    EXPECT_TRUE(waitUntil([&] { return server.lines().size() == before + 1; }));
    EXPECT_EQ(server.lines().size(), before + 1);
    EXPECT_FALSE(Files::exists(home.home() + "/Library/Logs/Pevra-standin/open.log"));
    // Under a second still ends: it is not taken as "no limit".
    EXPECT_EQ(errorOf([] { ControlClient::request({{"op", "slow"}}, 0.2); }), "no reply from Pevra within 1 s");

    // 1 << 20 is 1048576 bytes. The server reads at most 65536 at a time, so the request takes it
    // at least seventeen reads and must arrive whole.
    std::string big(1 << 20, 'x');
    ControlClient::request({{"op", "big"}, {"text", big}}, 5);
    EXPECT_EQ(server.requests().back()["text"], big);
}

TEST(ControlClient, SpeaksToTheRealControlServer) {
    StandinHome home;
    auto registry = std::make_shared<SessionRegistry>();
    // The handler reports what it was handed. The expected sawToken of false shows that the token
    // does not reach it, and the expected id of 3, which the handler never returns, shows that the
    // id is added to its reply afterwards.
    registry->appActionHandler = [](const std::string& op, const JSONValue& request) {
        return JSONValue{{"ok", true}, {"op", op}, {"sawToken", request.contains("token")}};
    };
    auto server = ControlServer::create(registry);
    server->start();
    // This test program is not a Pevra process; it vouches for itself.
    auto reply = ControlClient::request({{"op", "close"}, {"id", 3}}, 5, [](pid_t, const std::string&) { return true; });
    server->stop();
    EXPECT_EQ(reply, (JSONValue{{"ok", true}, {"op", "close"}, {"sawToken", false}, {"id", 3}}));
}

TEST(ControlClient, WrongTokenIsRefused) {
    StandinHome home;
    FakeControl server({{"publish", "control"}, {"token", "right"}});
    // Port, pid and executable still describe the running server, so the client accepts the file
    // and the mismatch only shows when the server checks the token.
    Files::writeAtomically(supportDir() + "/control.json",
                           Json::dump({{"port", server.port()}, {"pid", server.pid()}, {"token", "wrong"},
                                       {"executable", Paths::canonical(pevra::testkit::built(PEVRA_FAKE_CONTROL))}}));
    auto reply = ControlClient::request({{"op", "status"}}, 5);
    // A refusal comes back as an ordinary reply with ok set to false; request() does not throw for
    // it.
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(Json::string(reply, "error").find("refused"), std::string::npos);
}

TEST(ControlClient, LaunchingOnlyFromInsideAnAppBundle) {
    StandinHome home;
    TempDir dir;
    EXPECT_EQ(ControlClient::appBundle(dir / "bin/pevra"), std::nullopt);
    Files::createDirectories(dir / "Pevra.app/Contents/MacOS");
    // The result is compared in canonical form, so a temporary folder reached through a symbolic
    // link still matches.
    EXPECT_EQ(ControlClient::appBundle(dir / "Pevra.app/Contents/MacOS/pevra"), Paths::canonical(dir / "Pevra.app"));

    // Outside a bundle the first error comes back at once, and nothing is opened.
    ControlClient::Launch launch{dir / "bin/pevra", 60, 0.5};
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { ControlClient::requestLaunchingAppIfNeeded({{"op", "status"}}, 5, launch); }),
              "no running Pevra found");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(Files::exists(home.home() + "/Library/Logs/Pevra-standin/open.log"));
}

TEST(ControlClient, ReloadSummaryTable) {
    struct Case {
        JSONValue reply;
        // No value means the reply has no reload outcome in string form, so there is nothing to
        // summarize. The flag is true only for the "failed" rows.
        std::optional<std::pair<std::string, bool>> summary;
    };
    const std::string advice =
        "If these come from the part of the change you haven't saved yet (a declaration still to add in another "
        "file), carry on: every save retries the files still waiting. Otherwise fix them and save again.";
    std::string longError(1000, 'e');
    std::string longErrorCut(300, 'e');
    // The rows pin down the fallbacks. An unknown outcome reads as "nothing", a missing detail
    // leaves empty parentheses, and a numeric detail is printed as is. A detail that already ends
    // in a full stop gets no second one, and missing diagnostics leave a blank line. The crash
    // text comes from the top level ("boom") and not from inside reload ("inner"). An empty
    // consoleErrors list adds no section, and a logged error of 1000 characters is cut to 300.
    Case cases[] = {
        {JSONValue{{"ok", true}}, std::nullopt},
        {JSONValue{{"reload", {{"detail", "x"}}}}, std::nullopt},
        {JSONValue{{"reload", {{"outcome", 3}}}}, std::nullopt},
        {JSONValue{{"reload", {{"outcome", "hot"}}}},
         std::make_pair(std::string("hot: the change is on screen with state kept (). You're done: reply with one short line and end the turn. Don't screenshot, inspect or check status unless the person asked you to verify."), false)},
        {JSONValue{{"reload", {{"outcome", "rebuilt"}, {"detail", "2.1s"}}}},
         std::make_pair(std::string("rebuilt: Pevra rebuilt and relaunched the app (2.1s). You're done: reply with one short line and end the turn."), false)},
        {JSONValue{{"reload", {{"outcome", "relaunched"}, {"detail", "d"}}}},
         std::make_pair(std::string("relaunched: the app had quit (crashed or was closed), so Pevra launched it again and reloaded your change into the fresh process (d); app state started over. You're done: reply with one short line and end the turn."), false)},
        {JSONValue{{"reload", {{"outcome", "failed"}, {"detail", "A.swift"}}}},
         std::make_pair("failed: A.swift\n\n" + advice, true)},
        {JSONValue{{"reload", {{"outcome", "failed"}, {"detail", "A.swift"}, {"diagnostics", "A.swift:3: error"}}}},
         std::make_pair("failed: A.swift\nA.swift:3: error\n" + advice, true)},
        {JSONValue{{"reload", {{"outcome", "needsRebuild"}, {"detail", "enum case"}}}},
         std::make_pair(std::string("needsRebuild: enum case. Do not rebuild after every file: finish every edit this change needs (later edits still hot reload where they can), then call pevra_rebuild once, and reply after it."), false)},
        {JSONValue{{"reload", {{"outcome", "needsRebuild"}, {"detail", "changes need a rebuild. Hot reloads carry on meanwhile."}}}},
         std::make_pair(std::string("needsRebuild: changes need a rebuild. Hot reloads carry on meanwhile. Do not rebuild after every file: finish every edit this change needs (later edits still hot reload where they can), then call pevra_rebuild once, and reply after it."), false)},
        {JSONValue{{"reload", {{"outcome", "weird"}, {"detail", 7}}}},
         std::make_pair(std::string("nothing: no executable code changed (7)."), false)},
        {JSONValue{{"reload", {{"outcome", "nothing"}, {"crash", "inner"}}}, {"crash", "boom"}, {"consoleErrors", JSONValue::array()}},
         std::make_pair(std::string("nothing: no executable code changed ().\ncrash:\nboom"), false)},
        {JSONValue{{"reload", {{"outcome", "nothing"}}}, {"consoleErrors", {longError, "e2"}}},
         std::make_pair("nothing: no executable code changed ().\nThe app logged these since the reload (fix them if they come from your change):\n  " + longErrorCut + "\n  e2", false)},
    };
    for (const auto& c : cases) EXPECT_EQ(ControlClient::reloadSummary(c.reply), c.summary) << c.reply;
}
