/*
 * Drives a control server over real loopback sockets and checks what goes over the wire, which
 * files it leaves on disk and which thread answers a request. The fixture starts a server on a
 * temporary HOME. Clients send it JSON lines carrying its token, and app actions end in a handler
 * set on the shared registry. That handler holds "select" requests at a gate, so a test can fix
 * what is running before it sends more. Tests that need other options stop the fixture's server
 * and put a new one in its place. The last two tests check the reply encoding without a server.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "LineSocket.h"
#include "TestKit.h"
#include "control/ControlServer.h"
#include "control/Instances.h"
#include "control/SessionRegistry.h"
#include "link/RuntimeLink.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/SerialQueue.h"

using namespace pevra;

namespace {

/// Every read in these tests gives up after this long, so a fault fails instead of hanging.
constexpr double readLimit = 60;

/// A plain loopback client speaking the line protocol.
class Client {
public:
    explicit Client(uint16_t port) : socket_(testkit::LineSocket::loopback(port)) {}
    bool connected() const { return socket_.isOpen(); }
    void send(std::string_view bytes) { socket_.sendAll(bytes); }
    void shutdownWrite() { socket_.shutdown(SHUT_WR); }
    /// The next line, or nothing at the end of the stream or after the limit.
    std::optional<std::string> line(double limit = readLimit) { return socket_.line(limit); }
    // Nothing comes back both when no line arrives and when the line is not valid JSON, so a test
    // that must tell them apart uses line() or closedByServer().
    std::optional<JSONValue> reply(double limit = readLimit) {
        auto l = line(limit);
        if (!l) return std::nullopt;
        return Json::parse(*l);
    }
    /// Whether the server closed the connection (after any lines still unread).
    bool closedByServer(double limit = readLimit) { return socket_.closedByPeer(limit); }

private:
    testkit::LineSocket socket_;
};

/// A gate that held requests wait at until the test opens it (or the limit passes).
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Never set back to false: once released, the gate lets later requests straight through.
    bool open = false;
    // Counts arrivals and never goes down, so waitFor(n) means that n requests have reached the
    // gate since it was made, not that n are there now.
    int waiting = 0;
    void pass() {
        std::unique_lock<std::mutex> hold(m);
        ++waiting;
        // Wakes waitFor(), which shares this condition variable with the held requests. With both
        // kinds of waiter on it, notify_one could wake the wrong one.
        cv.notify_all();
        // The result is dropped on purpose of the limit: after readLimit the request goes on as if
        // the gate had opened.
        cv.wait_for(hold, std::chrono::duration<double>(readLimit), [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(m);
        open = true;
        cv.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::duration<double>(readLimit), [&] { return waiting >= count; });
    }
};

// Each test gets a running server, and TearDown stops whichever server the member holds by then. A
// test that replaces the server keeps the registry, and so the handlers, but must build its
// requests afterwards, because request() reads the token of the current one.
class ControlServerTest : public ::testing::Test {
protected:
    testkit::TempDir home;
    testkit::ScopedEnv env;
    std::shared_ptr<SessionRegistry> registry = std::make_shared<SessionRegistry>();
    std::shared_ptr<ControlServer> server;
    Gate gate;
    // Guards seen, which handlers of several requests may fill at the same time.
    std::mutex seenLock;
    std::vector<JSONValue> seen;

    void SetUp() override {
        // HOME has to change before the server is created and started, since starting writes the
        // control and instance files.
        env.set("HOME", home.path());
        // "select" waits at the gate, every other app action answers at once; both record what they saw.
        registry->appActionHandler = [this](const std::string& op, const JSONValue& request) {
            {
                // The lock ends with this block, before the gate. Held any longer, one waiting
                // "select" would block the handler of every other request.
                std::lock_guard<std::mutex> hold(seenLock);
                seen.push_back(request);
            }
            if (op == "select") gate.pass();
            JSONValue reply = {{"ok", true}, {"op", op}};
            // Read inside the handler because the flag belongs to the request being run, and it
            // reaches the test only through this reply.
            if (SessionRegistry::quiet()) reply["quiet"] = true;
            return reply;
        };
        server = ControlServer::create(registry);
        server->start();
    }
    void TearDown() override {
        // A test that ended early may have left handlers at the gate. Opening it first lets them
        // finish instead of waiting out readLimit.
        gate.release();
        server->stop();
    }
    // Takes the request by value, so adding the token leaves the caller's copy alone. The line
    // feed is what ends a request on the wire.
    std::string request(JSONValue r) {
        r["token"] = server->token();
        return Json::dump(r) + "\n";
    }
};

TEST_F(ControlServerTest, TokenIsRequiredAndStrippedBeforeTheRequestIsRead) {
    // Has the form of a real token but was not issued to the running server, so it can fail only
    // on its value.
    std::string old = ControlServer::newToken();
    struct Case {
        const char* name;
        std::optional<JSONValue> token;
    };
    for (const auto& c : std::vector<Case>{{"none", std::nullopt},
                                           {"wrong type", JSONValue(12)},
                                           {"short", JSONValue(server->token().substr(0, 10))},
                                           {"old start's", JSONValue(old)}}) {
        Client client(server->port());
        JSONValue r = {{"op", "close"}, {"id", "x1"}};
        if (c.token) r["token"] = *c.token;
        // The second line carries the right token. It must not run either: one refusal comes back,
        // the connection closes, and seen is still empty after the four cases.
        client.send(Json::dump(r) + "\n" + request({{"op", "close"}}));
        auto reply = client.reply();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(*reply, (JSONValue{{"ok", false}, {"error", ControlServer::refusedToken}, {"id", "x1"}})) << c.name;
        EXPECT_TRUE(client.closedByServer()) << c.name;
    }
    EXPECT_TRUE(seen.empty());

    Client client(server->port());
    client.send(request({{"op", "close"}, {"id", 3}}));
    EXPECT_EQ(client.reply(), (JSONValue{{"ok", true}, {"op", "close"}, {"id", 3}}));
    ASSERT_EQ(seen.size(), 1u);
    // The handler gets the request without the token, so the secret goes no further than the
    // server's own check.
    EXPECT_FALSE(seen[0].contains("token"));
    EXPECT_EQ(server->token().size(), 64u);
    EXPECT_EQ(server->token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ControlServerTest, FilesArePrivateAndNameThisStart) {
    auto mode = [](const std::string& p) {
        // Zeroed so that a failed lstat yields mode 0, which matches none of the expected modes.
        // lstat also reports a symbolic link itself rather than its target.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // Drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
        // those fails the comparison too.
        return st.st_mode & 07777;
    };
    // The queue runs its work in order, so an empty sync returns only after everything queued
    // before it has finished.
    Instances::queue().sync([] {});
    EXPECT_EQ(mode(Instances::supportDir()), 0700u);
    EXPECT_EQ(mode(Instances::dir()), 0700u);
    EXPECT_EQ(mode(ControlServer::controlFile()), 0600u);
    EXPECT_EQ(mode(Instances::path(::getpid())), 0600u);

    auto control = Json::parse(*Files::read(ControlServer::controlFile()));
    ASSERT_TRUE(control);
    EXPECT_EQ((*control)["port"], server->port());
    EXPECT_EQ((*control)["pid"], ::getpid());
    EXPECT_EQ((*control)["token"], server->token());
    EXPECT_DOUBLE_EQ((*control)["started"].get<double>(), server->started());

    // The predicate accepts each entry, so the result depends on the files in the folder and not
    // on a check of the process.
    auto entries = Instances::live([](int32_t, const std::string&) { return true; });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].port, server->port());
    EXPECT_EQ(entries[0].kind, "app");
    EXPECT_EQ(entries[0].token, server->token());
    EXPECT_DOUBLE_EQ(entries[0].started, server->started());
}

TEST_F(ControlServerTest, InstanceFileIsWrittenBeforeStartReturns) {
    Instances::queue().sync([] {});
    // The path depends only on the process id, so the fixture's server and the second one share
    // it. With the old file gone, a file found later must come from the second start.
    Instances::remove(::getpid());
    // A busy instances queue must not delay the file of a server that has started.
    Gate busy;
    Instances::queue().async([&] { busy.pass(); });
    // Without this wait the second server could start before the queue is blocked, and the test
    // would prove nothing.
    ASSERT_TRUE(busy.waitFor(1));
    auto second = ControlServer::create(registry);
    second->start();
    // Read while the queue is still blocked: a file that is there now cannot have been written by
    // work waiting in that queue.
    auto text = Files::read(Instances::path(::getpid()));
    busy.release();
    second->stop();
    ASSERT_TRUE(text);
    auto entry = Instances::Entry::fromJSON(Json::parse(*text).value_or(JSONValue()));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->port, second->port());
}

TEST_F(ControlServerTest, WireFormatEdges) {
    Client client(server->port());
    // ids come back as sent; no id, no id key, even when the reply had one
    client.send(request({{"op", "close"}, {"id", 7}}));
    EXPECT_EQ(client.reply(), (JSONValue{{"ok", true}, {"op", "close"}, {"id", 7}}));
    client.send(request({{"op", "close"}, {"id", "seven"}}));
    EXPECT_EQ(client.reply(), (JSONValue{{"ok", true}, {"op", "close"}, {"id", "seven"}}));
    registry->diagHandler = [] { return JSONValue{{"id", 99}}; };
    client.send(request({{"op", "diag"}}));
    // The handler gave an id and no "ok". The reply has it the other way round: the stray id is
    // taken out and "ok" is filled in.
    EXPECT_EQ(client.reply(), (JSONValue{{"ok", true}}));

    // not objects, empty lines skipped
    JSONValue notObject = {{"ok", false}, {"error", ControlServer::notAnObject}};
    // Four lines, two replies: "[1,2]" is JSON but no object, "hello" is not JSON at all, and the
    // two empty lines between them get no answer.
    client.send("[1,2]\n\n\nhello\n");
    EXPECT_EQ(client.reply(), notObject);
    EXPECT_EQ(client.reply(), notObject);
    // replies written by the loop and a refusal between them, all from one write, keep their order
    client.send(request({{"op", "sessions"}, {"id", 6}}) + "[1]\n" + request({{"op", "sessions"}, {"id", 7}}));
    EXPECT_EQ((*client.reply())["id"], 6);
    EXPECT_EQ(client.reply(), notObject);
    EXPECT_EQ((*client.reply())["id"], 7);

    // one request over several writes, three in one write, a tail waiting for its line feed
    std::string one = request({{"op", "close"}, {"id", 1}});
    client.send(one.substr(0, 5));
    client.send(one.substr(5, 10));
    client.send(one.substr(15));
    EXPECT_EQ((*client.reply())["id"], 1);
    std::string three = request({{"op", "close"}, {"id", 2}}) + request({{"op", "close"}, {"id", 3}}) +
                        request({{"op", "close"}, {"id", 4}});
    std::string tail = request({{"op", "close"}, {"id", 5}});
    client.send(three + tail.substr(0, tail.size() - 1));
    // A set, because requests that run side by side may be answered in any order.
    std::set<int> ids;
    for (int i = 0; i < 3; ++i) ids.insert((*client.reply())["id"].get<int>());
    EXPECT_EQ(ids, (std::set<int>{2, 3, 4}));
    // A short limit, since silence is the expected outcome here and the full readLimit would be
    // spent on each run.
    EXPECT_FALSE(client.line(0.2));  // the tail has no line feed yet
    client.send("\n");
    EXPECT_EQ((*client.reply())["id"], 5);

    // a slow request and a fast one on one connection: the fast reply comes first
    client.send(request({{"op", "select"}, {"id", "slow"}}) + request({{"op", "close"}, {"id", "fast"}}));
    EXPECT_EQ((*client.reply())["id"], "fast");
    gate.release();
    EXPECT_EQ((*client.reply())["id"], "slow");
}

TEST_F(ControlServerTest, BadInputIsAnsweredWhileOthersAreServed) {
    Client big(server->port());
    // 5 MiB against a limit of 4 MiB. Unlike a line that merely fails to parse, a line that is too
    // long costs the client its connection.
    big.send(std::string(5 * 1024 * 1024, 'x') + "\n");
    auto reply = big.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"], ControlServer::tooLong(4 * 1024 * 1024));
    EXPECT_TRUE(big.closedByServer());

    JSONValue notObject = {{"ok", false}, {"error", ControlServer::notAnObject}};
    Client deep(server->port());
    Client other(server->port());
    // A parser that recurses once per bracket could run out of stack at 100000 levels. The line
    // must get the ordinary refusal, and the other client its answer.
    deep.send(std::string(100000, '[') + "\n");
    other.send(request({{"op", "close"}, {"id", 1}}));
    EXPECT_EQ(deep.reply(), notObject);
    EXPECT_EQ((*other.reply())["id"], 1);
    std::string badUTF8 = request({{"op", "close"}});
    // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. The bytes land inside the
    // string value, so the JSON around them stays well formed and only the encoding is wrong.
    badUTF8.insert(badUTF8.find("close"), "\xC3\x28");
    deep.send(badUTF8);
    EXPECT_EQ(deep.reply(), notObject);
    deep.send(request({{"op", "close"}, {"id", 2}}));
    EXPECT_EQ((*deep.reply())["id"], 2);  // the connection stays open after a bad line

    // a reply with bad UTF-8 still goes out
    registry->diagHandler = [] { return JSONValue{{"text", "a\xC3\x28z"}}; };
    other.send(request({{"op", "diag"}}));
    auto d = other.reply();
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)["ok"], true);
    // Checks only that text arrives. How a bad byte is replaced is pinned down by the appendReply
    // test at the end.
    EXPECT_TRUE((*d)["text"].is_string());
}

TEST_F(ControlServerTest, RunningRequestsAreBoundedAndAllAnswered) {
    // limit has to equal the number of running requests the server allows by default. 300 requests
    // then make 256 held ones and 44 refused ones.
    constexpr int total = 300, limit = 256;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(server->port()));
    // Spread over three connections, about 85 each, so the bound that is reached belongs to the
    // server and not to one connection.
    for (int i = 0; i < limit; ++i) clients[i % 3]->send(request({{"op", "select"}, {"id", i}}));
    // The places must all be taken before more is sent; otherwise some of the later requests could
    // still be let in and the busy count would vary.
    ASSERT_TRUE(gate.waitFor(limit));
    // Held requests take none of the shared pool's workers for other work.
    auto ran = std::make_shared<std::promise<void>>();
    GlobalPool::async([ran] { ran->set_value(); });
    EXPECT_EQ(ran->get_future().wait_for(std::chrono::duration<double>(readLimit)), std::future_status::ready);
    for (int i = limit; i < total; ++i) clients[i % 3]->send(request({{"op", "select"}, {"id", i}}));
    int busy = 0, ok = 0;
    std::set<int> ids;
    // the busy replies come while the others are held
    for (int i = limit; i < total; ++i) {
        // The same i % 3 as when sending, so each reply is read from the connection its request
        // went out on.
        auto r = clients[i % 3]->reply();
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["error"], ControlServer::busy(limit));
        ids.insert((*r)["id"].get<int>());
        ++busy;
    }
    // What never waits is answered at once even now, on a connection whose requests are held.
    clients[0]->send(request({{"op", "sessions"}, {"id", "s"}}));
    auto listed = clients[0]->reply();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (JSONValue{{"ok", true}, {"sessions", JSONValue::array()}, {"id", "s"}}));
    gate.release();
    for (int i = 0; i < limit; ++i) {
        auto r = clients[i % 3]->reply();
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["ok"], true);
        ids.insert((*r)["id"].get<int>());
        ++ok;
    }
    EXPECT_EQ(busy, total - limit);
    EXPECT_EQ(ok, limit);
    // Ids 0 to 299 each came back, refused or run. With 300 replies read, a lost or repeated
    // answer would leave fewer distinct ids.
    EXPECT_EQ(ids.size(), size_t(total));
}

// The client ends its sending side while its request is still held. The server must take that end
// of input as no more requests, answer the one at work, and only then close.
TEST_F(ControlServerTest, HalfClosedClientStillGetsItsReply) {
    Client client(server->port());
    client.send(request({{"op", "select"}, {"id", 1}}));
    client.shutdownWrite();
    ASSERT_TRUE(gate.waitFor(1));
    gate.release();
    EXPECT_EQ((*client.reply())["id"], 1);
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(ControlServerTest, ARequestLearnsThatItsClientHungUp) {
    // Both start at the opposite of what is expected, so a handler that never ran cannot pass.
    std::atomic<bool> goneBefore{true}, goneAfter{false};
    registry->appActionHandler = [&](const std::string&, const JSONValue&) {
        goneBefore = RuntimeLink::callerGone();
        gate.pass();
        // Polls 6000 times at 10 ms, which is the same 60 seconds as readLimit, because the server
        // may notice the end of input a little after it happens.
        for (int i = 0; i < 6000 && !RuntimeLink::callerGone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        goneAfter = RuntimeLink::callerGone();
        return JSONValue{{"ok", true}};
    };
    Client client(server->port());
    client.send(request({{"op", "select"}, {"id", 1}}));
    ASSERT_TRUE(gate.waitFor(1));
    // Only after waitFor: the handler reads goneBefore before it enters the gate, so that reading
    // surely comes before the hang-up.
    client.shutdownWrite();
    gate.release();
    EXPECT_EQ((*client.reply())["id"], 1);  // what it answers still reaches a client that only stopped sending
    EXPECT_FALSE(goneBefore);
    EXPECT_TRUE(goneAfter);
}

TEST_F(ControlServerTest, ConnectionsBeyondTheLimitMakeRoomOrAreClosed) {
    server->stop();
    server = ControlServer::create(registry, {.maxConnections = 2});
    server->start();
    // Both connections have a request at work: a third is closed.
    Client a(server->port()), b(server->port());
    a.send(request({{"op", "select"}, {"id", 1}}));
    b.send(request({{"op", "select"}, {"id", 2}}));
    // A connection counts as busy only while a request is at work. Connecting the third client
    // earlier could find an idle one to replace.
    ASSERT_TRUE(gate.waitFor(2));
    Client c(server->port());
    c.send(request({{"op", "close"}}));
    // No reply at all, not even an error line: the newcomer is closed without its request being
    // answered.
    EXPECT_FALSE(c.reply());
    EXPECT_TRUE(c.closedByServer());
    gate.release();
    EXPECT_TRUE(a.reply());
    // Reading both replies also makes sure that neither connection still has a request at work
    // when the next client arrives.
    EXPECT_TRUE(b.reply());
    // Both idle now: a newcomer takes the place of one of them.
    Client d(server->port());
    d.send(request({{"op", "close"}, {"id", 4}}));
    auto reply = d.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 4);
}

TEST_F(ControlServerTest, IdleConnectionsDoNotStarveANewRequest) {
    // More idle connections than the server keeps: the newest request is still answered.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 600; ++i) idle.push_back(std::make_unique<Client>(server->port()));
    Client client(server->port());
    client.send(request({{"op", "status"}, {"id", "real"}}));
    auto reply = client.reply();
    ASSERT_TRUE(reply);
    // Only the id is checked: what matters is that the request was answered, not what its status
    // says.
    EXPECT_EQ((*reply)["id"], "real");
}

TEST_F(ControlServerTest, ConnectionsIdlePastTheLimitAreClosed) {
    server->stop();
    server = ControlServer::create(registry, {.idleLimit = 0.3});
    server->start();
    Client silent(server->port());
    EXPECT_TRUE(silent.closedByServer());
    // A request at work keeps its connection, however long it runs; then the idle time starts.
    Client working(server->port());
    working.send(request({{"op", "select"}, {"id", 1}}));
    ASSERT_TRUE(gate.waitFor(1));
    // More than twice the idle limit of 0.3 seconds, so a server that counted running time as idle
    // would have closed the connection before the reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    gate.release();
    auto reply = working.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 1);
    EXPECT_TRUE(working.closedByServer());
}

TEST_F(ControlServerTest, QuietHoldsForItsRequestOnly) {
    Client client(server->port());
    // The word "yes" turns the flag on as true would. The next request on the same connection
    // leaves it out and must not inherit it.
    client.send(request({{"op", "close"}, {"quiet", "yes"}, {"id", 1}}));
    EXPECT_EQ(client.reply(), (JSONValue{{"ok", true}, {"op", "close"}, {"quiet", true}, {"id", 1}}));
    client.send(request({{"op", "close"}, {"id", 2}}));
    EXPECT_EQ(client.reply(), (JSONValue{{"ok", true}, {"op", "close"}, {"id", 2}}));
}

/// A thread that runs what is posted to it, in order, as an app's main thread does.
class MainThread {
public:
    MainThread() : thread_([this] { run(); }) {}
    // Work already posted still runs: the thread leaves its loop only when it is told to stop and
    // its queue is empty.
    ~MainThread() {
        {
            std::lock_guard<std::mutex> hold(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }
    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> hold(m_);
            work_.push_back(std::move(work));
        }
        cv_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> hold(m_);
        for (;;) {
            cv_.wait(hold, [&] { return stop_ || !work_.empty(); });
            if (work_.empty()) return;
            auto work = std::move(work_.front());
            work_.pop_front();
            // Work runs without the lock, so it may post more work itself, and other threads can
            // post meanwhile.
            hold.unlock();
            work();
            // Destroys the closure now, on this thread and without the lock. What its captures do
            // when they die could otherwise call post() and deadlock, or be put off until the next
            // item.
            work = nullptr;
            hold.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stop_ = false;
    // Declared last because members are built in this order: run() starts at once and uses the
    // lock, the queue and the flag above.
    std::thread thread_;
};

// The app's own actions go straight to its main thread, which answers them and writes the reply;
// work the main thread refuses or drops, and every other operation, goes through the pool.
TEST_F(ControlServerTest, TheAppsOwnActionsAreAnsweredOnTheMainThreadElseThroughThePool) {
    // What the app's main thread does with work handed to it: run it, turn it down at once, or
    // accept it and destroy it without running it.
    enum class Way { run, refuse, drop };
    MainThread main;
    std::atomic<Way> way{Way::run};
    std::mutex lock;
    std::vector<std::pair<std::thread::id, bool>> answeredOn;  // the thread, and whether it was quiet
    auto note = [&] {
        std::lock_guard<std::mutex> hold(lock);
        answeredOn.emplace_back(std::this_thread::get_id(), SessionRegistry::quiet());
    };
    registry->appActionHandler = [&](const std::string& op, const JSONValue&) {
        note();
        return JSONValue{{"ok", true}, {"op", op}};
    };
    registry->taskHandler = [&](const std::string&, const std::string&, const std::optional<std::string>&,
                                bool) -> std::optional<std::string> {
        note();
        // No text means the task was taken, which the client sees as "ok" true.
        return std::nullopt;
    };
    server->stop();
    server = ControlServer::create(registry);
    server->setMainThread([&](std::function<void()> work) {
        switch (way.load()) {
        case Way::run: main.post(std::move(work)); return true;
        case Way::refuse: return false;
        // The work is only captured, never called. It dies with the outer closure on the main
        // thread, and that must be enough for the server to send the request through the pool.
        case Way::drop: main.post([dropped = std::move(work)] {}); return true;
        }
        return false;
    });
    server->start();

    struct Case {
        Way way;
        JSONValue request;
        bool onMain;
    } cases[] = {
        {Way::run, {{"op", "select"}, {"page", "agents"}}, true},
        {Way::run, {{"op", "close"}, {"quiet", true}}, true},
        {Way::run, {{"op", "open_file"}, {"path", "/a"}}, true},
        {Way::run, {{"op", "newtask"}, {"folder", "/a"}}, false},
        {Way::refuse, {{"op", "select"}}, false},
        {Way::drop, {{"op", "select"}}, false},
    };
    Client client(server->port());
    int id = 0;
    for (const auto& c : cases) {
        way = c.way;
        JSONValue r = c.request;
        // Ids start at 1, so the id is also the number of requests sent so far.
        r["id"] = ++id;
        client.send(request(r));
        auto reply = client.reply();
        ASSERT_TRUE(reply) << r.dump();
        EXPECT_EQ((*reply)["ok"], true) << r.dump();
        EXPECT_EQ((*reply)["id"], id) << r.dump();
        std::lock_guard<std::mutex> hold(lock);
        // One note per request: a refused or dropped request that goes through the pool must still
        // run exactly once.
        ASSERT_EQ(answeredOn.size(), size_t(id)) << r.dump();
        EXPECT_EQ(answeredOn.back().first == main.id(), c.onMain) << r.dump();
        EXPECT_EQ(answeredOn.back().second, r.contains("quiet")) << r.dump();
    }
    // The quiet flag of the request answered on the main thread stayed with it.
    std::promise<bool> quietAfter;
    // Runs on the main thread after the quiet "close" was answered there, so a flag left set on
    // that thread would show up here.
    main.post([&] { quietAfter.set_value(SessionRegistry::quiet()); });
    EXPECT_FALSE(quietAfter.get_future().get());
}

TEST_F(ControlServerTest, StartRefusesAFolderThatIsNotPrivate) {
    server->stop();
    Files::removeAll(Instances::supportDir());
    Files::createDirectories(home / "shared");
    // The support folder's path is now a link to a folder elsewhere. start() must refuse it by
    // throwing, before it has a port.
    ASSERT_EQ(::symlink((home / "shared").c_str(), Instances::supportDir().c_str()), 0);
    auto other = ControlServer::create(registry);
    try {
        other->start();
        ADD_FAILURE() << "started";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "the control folder " + Instances::supportDir() + " is not private to this user");
    }
    EXPECT_EQ(other->port(), 0);
    ::unlink(Instances::supportDir().c_str());
    // With the link gone nothing is left at that path, and a start succeeds again.
    server = ControlServer::create(registry);
    server->start();
}

TEST_F(ControlServerTest, StopRemovesOnlyItsOwnFiles) {
    server->stop();
    EXPECT_FALSE(Files::exists(ControlServer::controlFile()));
    EXPECT_FALSE(Files::exists(Instances::path(::getpid())));
    // Calls the observers by hand, as a change in the registry would. The sync then lets anything
    // they queued finish, and the instance file must not have come back.
    for (auto& observer : registry->observers) observer();  // a session closing after the stop
    Instances::queue().sync([] {});
    EXPECT_FALSE(Files::exists(Instances::path(::getpid())));

    server = ControlServer::create(registry);
    server->start();
    // Replaces the control file with one naming another port, process and token, as if another
    // server had started since. stop() must leave that file alone.
    Files::writeAtomically(ControlServer::controlFile(), R"({"port":1,"pid":1,"started":0,"token":"x"})", 0600);
    server->stop();
    EXPECT_TRUE(Files::exists(ControlServer::controlFile()));
}

TEST_F(ControlServerTest, MissingInstanceFileIsWrittenAgain) {
    auto clock = std::make_shared<ManualClock>();
    // Set before the new server is created, so its timing follows the manual clock.
    Clock::setCurrent(clock);
    server->stop();
    server = ControlServer::create(registry);
    server->start();
    Instances::queue().sync([] {});
    ::unlink(Instances::path(::getpid()).c_str());
    // The file is looked for every 30 seconds: after 29 it is still missing, and one more second
    // brings it back. Each sync waits for the write that the clock's step may have queued.
    clock->advance(29);
    Instances::queue().sync([] {});
    EXPECT_FALSE(Files::exists(Instances::path(::getpid())));
    clock->advance(1);
    Instances::queue().sync([] {});
    EXPECT_TRUE(Files::exists(Instances::path(::getpid())));
    // The clock is shared by the whole process, so it must not stay set for later tests. The
    // checks above use EXPECT, which does not end the test, so this line is reached even when one
    // fails.
    Clock::setCurrent(nullptr);
}

TEST(ControlServerReply, EncodingPutsTheIdInOrTakesItOut) {
    // An array, to show that an id may be any JSON value and is returned unchanged.
    JSONValue id = {1, 2};
    EXPECT_EQ(ControlServer::encodeReply({{"ok", true}, {"id", 5}}, nullptr), "{\"ok\":true}\n");
    EXPECT_EQ(ControlServer::encodeReply({{"ok", true}}, &id), "{\"id\":[1,2],\"ok\":true}\n");
    // A reply that is not an object has nowhere to put "ok" or an id, so an error object goes out
    // instead and the client still gets a line.
    EXPECT_EQ(ControlServer::encodeReply(JSONValue::array(), nullptr),
              "{\"error\":\"the reply could not be written as JSON\",\"ok\":false}\n");
}

TEST(ControlServerReply, AppendingKeepsWhatTheBufferHeld) {
    std::string line = "{\"ok\":true}\n";
    ControlServer::appendReply(line, {{"ok", false}, {"error", "x"}}, nullptr);
    EXPECT_EQ(line, "{\"ok\":true}\n{\"error\":\"x\",\"ok\":false}\n");
    line.clear();
    ControlServer::appendReply(line, {{"text", "bad \xff byte"}}, nullptr);
    // FF can never occur in UTF-8. It becomes EF BF BD, the encoding of the replacement character
    // U+FFFD, and the text around it is kept.
    EXPECT_EQ(line, "{\"text\":\"bad \xef\xbf\xbd byte\"}\n");
}

}  // namespace
