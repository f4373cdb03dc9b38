// The runtime's link client against a listener in the test: the hello first, line reading, the one
// FIFO of the main thread (played here by the test thread) and the end of the stream.
#include "Link.h"
#include "LinkCommands.h"
#include "LinkPeer.h"
#include "link/RuntimeLink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pevra::runtime;
using nlohmann::json;
using linkpeer::Listener;
using linkpeer::waitLimit;

namespace {

/// The main thread's run loop, turned by the test.
class MainQueue {
public:
    void push(std::function<void()> block) {
        std::lock_guard<std::mutex> g(lock_);
        blocks_.push_back(std::move(block));
        cv_.notify_all();
    }
    /// Runs one block; false when none came in time.
    bool runOne() {
        std::function<void()> block;
        {
            std::unique_lock<std::mutex> g(lock_);
            if (!cv_.wait_for(g, waitLimit(), [&] { return !blocks_.empty(); })) return false;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> blocks_;
};

struct Client {
    MainQueue main;
    std::vector<std::string> handled;
    std::function<void(const json&)> onRequest;
    Link link{[this](std::function<void()> b) { main.push(std::move(b)); },
              [this](const json& r) {
                  handled.push_back(r.value("cmd", ""));
                  if (onRequest) onRequest(r);
                  link.send({{"id", r.value("id", json(0))}, {"ok", true}});
              }};
};

}  // namespace

TEST(Link, HelloFirstThenRequestsOneByOneInArrivalOrder) {
    Listener listener;
    Client client;
    client.link.connect(listener.port(), {{"type", "hello"}, {"pid", 1}, {"preloaded", json::array()}});
    ASSERT_TRUE(listener.accept());
    auto hello = listener.next();
    EXPECT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["preloaded"], json::array());

    // Bad lines are dropped; two requests in one write are handled in order.
    listener.write("not json\n[1,2]\n\n\"text\"\n{\"cmd\":\"a\",\"id\":1}\n{\"cmd\":\"b\",\"id\":2}\n");
    ASSERT_TRUE(client.main.runOne());
    ASSERT_TRUE(client.main.runOne());
    EXPECT_EQ(listener.next()["id"], 1);
    EXPECT_EQ(listener.next()["id"], 2);

    // A request that arrives while a command spins the run loop waits until that command has replied.
    client.onRequest = [&](const json& r) {
        if (r.value("cmd", "") != "spin") return;
        listener.write("{\"cmd\":\"c\",\"id\":4}\n");
        ASSERT_TRUE(client.main.runOne());  // the nested turn reaches the next block
        EXPECT_EQ(client.handled.back(), "spin");
    };
    listener.write("{\"cmd\":\"spin\",\"id\":3}\n");
    ASSERT_TRUE(client.main.runOne());
    EXPECT_EQ(listener.next()["id"], 3);
    EXPECT_EQ(listener.next()["id"], 4);
    EXPECT_EQ(client.handled, (std::vector<std::string>{"a", "b", "spin", "c"}));
}

TEST(Link, ACommandThatOnlyWaitsLetsLaterRequestsRunInsideItsWait) {
    Listener listener;
    Client client;
    Link::setShared(&client.link);
    client.link.connect(listener.port(), {{"type", "hello"}, {"pid", 1}, {"preloaded", json::array()}});
    ASSERT_TRUE(listener.accept());
    listener.next();

    // "stuck" waits (as an await does) and gets a second request while it waits: that one is
    // answered first; a request queued before the wait began runs inside it too.
    client.onRequest = [&](const json& r) {
        if (r.value("cmd", "") != "stuck") return;
        listener.write("{\"cmd\":\"ui\",\"id\":2}\n");
        ASSERT_TRUE(client.main.runOne());
        EXPECT_EQ(client.handled.back(), "stuck");  // not waiting yet: "ui" is only queued
        Link::Waiting waiting;
        ASSERT_TRUE(client.main.runOne());  // the wait's turn of the run loop runs it
        EXPECT_EQ(client.handled.back(), "ui");
        listener.write("{\"cmd\":\"tap\",\"id\":3}\n");
        ASSERT_TRUE(client.main.runOne());
        EXPECT_EQ(client.handled.back(), "tap");
    };
    listener.write("{\"cmd\":\"stuck\",\"id\":1}\n");
    ASSERT_TRUE(client.main.runOne());
    EXPECT_EQ(listener.next()["id"], 2);
    EXPECT_EQ(listener.next()["id"], 3);
    EXPECT_EQ(listener.next()["id"], 1);

    // A change of the app's code never runs inside a wait, and what comes after it keeps its place.
    client.onRequest = [&](const json& r) {
        if (r.value("cmd", "") != "stuck") return;
        Link::Waiting waiting;
        listener.write("{\"cmd\":\"inject\",\"id\":6}\n{\"cmd\":\"ui\",\"id\":7}\n");
        ASSERT_TRUE(client.main.runOne());
        ASSERT_TRUE(client.main.runOne());
        EXPECT_EQ(client.handled.back(), "stuck");
    };
    listener.write("{\"cmd\":\"stuck\",\"id\":5}\n");
    ASSERT_TRUE(client.main.runOne());
    EXPECT_EQ(listener.next()["id"], 5);
    EXPECT_EQ(listener.next()["id"], 6);
    EXPECT_EQ(listener.next()["id"], 7);

    // Outside a wait the order is kept.
    client.onRequest = nullptr;
    listener.write("{\"cmd\":\"d\",\"id\":4}\n");
    ASSERT_TRUE(client.main.runOne());
    EXPECT_EQ(listener.next()["id"], 4);
    EXPECT_EQ(client.handled, (std::vector<std::string>{"stuck", "ui", "tap", "stuck", "inject", "ui", "d"}));
    Link::setShared(nullptr);
}

TEST(Link, ACancelEndsAWaitAndDropsARequestNotYetStarted) {
    Listener listener;
    Client client;
    Link::setShared(&client.link);
    client.link.connect(listener.port(), {{"type", "hello"}, {"pid", 1}, {"preloaded", json::array()}});
    ASSERT_TRUE(listener.accept());
    listener.next();

    bool sawCancel = false;
    client.onRequest = [&](const json& r) {
        if (r.value("cmd", "") != "await") return;
        Link::Waiting waiting;
        // The session gives up a request before it arrives, then this one.
        listener.write("{\"cmd\":\"cancel\",\"target\":2,\"noreply\":true}\n{\"cmd\":\"later\",\"id\":2}\n"
                       "{\"cmd\":\"cancel\",\"target\":1,\"noreply\":true}\n");
        ASSERT_TRUE(client.main.runOne());  // "later" comes in during the wait, and is dropped
        for (int turn = 0; turn < 500 && !sawCancel; ++turn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sawCancel = waiting.cancelled();
        }
    };
    listener.write("{\"cmd\":\"await\",\"id\":1}\n");
    ASSERT_TRUE(client.main.runOne());
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(listener.next()["id"], 1);
    // The queued request the session gave up never ran; the next one does.
    listener.write("{\"cmd\":\"next\",\"id\":3}\n");
    ASSERT_TRUE(client.main.runOne());
    EXPECT_EQ(listener.next()["id"], 3);
    EXPECT_EQ(client.handled, (std::vector<std::string>{"await", "next"}));
    Link::setShared(nullptr);
}

TEST(Link, AnOverLongLineIsDroppedThroughItsLineFeed) {
    Listener listener;
    Client client;
    client.link.connect(listener.port(), {{"type", "hello"}});
    ASSERT_TRUE(listener.accept());
    ASSERT_EQ(listener.next()["type"], "hello");
    std::string huge = "{\"cmd\":\"big\",\"id\":1,\"pad\":\"" + std::string(Link::maxLine, 'x') + "\"}\n";
    listener.write(huge + "{\"cmd\":\"small\",\"id\":2}\n");
    ASSERT_TRUE(client.main.runOne());
    EXPECT_EQ(listener.next()["id"], 2);
    EXPECT_EQ(client.handled, std::vector<std::string>{"small"});
}

TEST(Link, EndOfStreamClosesForGoodAndLaterRepliesAreDropped) {
    Listener listener;
    Client client;
    client.link.connect(listener.port(), {{"type", "hello"}});
    ASSERT_TRUE(listener.accept());
    ASSERT_EQ(listener.next()["type"], "hello");
    listener.closePeer();
    auto end = std::chrono::steady_clock::now() + waitLimit();
    while (!client.link.closed() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(client.link.closed());
    client.link.send({{"id", 1}, {"ok", true}});  // nowhere to go; no crash, no SIGPIPE
}

TEST(Link, NoListenerMeansAFailedLinkAndNoRetry) {
    uint16_t port;
    {
        Listener gone;
        port = gone.port();
    }
    Client client;
    client.link.connect(port, {{"type", "hello"}});
    auto end = std::chrono::steady_clock::now() + waitLimit();
    while (!client.link.closed() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(client.link.closed());
}

TEST(Link, ASessionThatStopsReadingNeitherBlocksNorGetsHalfLines) {
    Listener listener;
    Client client;
    client.link.connect(listener.port(), {{"type", "hello"}});
    ASSERT_TRUE(listener.accept());
    ASSERT_EQ(listener.next()["type"], "hello");
    // Far more than the socket and the queue hold, while the test reads nothing.
    const std::string pad(1 << 20, 'x');
    auto sending = std::async(std::launch::async, [&] {
        for (int i = 0; i < 48; ++i) client.link.send({{"id", i}, {"pad", pad}});
    });
    ASSERT_EQ(sending.wait_for(waitLimit()), std::future_status::ready);
    // What arrives is whole messages, in order, fewer than were sent.
    int count = 0, last = -1;
    // The first within the usual limit; once they stop coming for a while, the queue has drained.
    for (json m = listener.next(); !m.is_null(); m = listener.next(std::chrono::milliseconds(2000)), ++count) {
        ASSERT_TRUE(m.is_object());
        EXPECT_GT(m["id"].get<int>(), last);
        last = m["id"].get<int>();
    }
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 48);
}

TEST(Link, SpeaksToTheSessionsEndOfTheLink) {
    auto session = pevra::RuntimeLink::create();
    session->start();
    const std::string token = session->newToken();
    std::promise<json> helloSeen;
    session->setOnConnect([&](const json& hello) { helloSeen.set_value(hello); });

    // The app's main thread, turning its run loop until told to stop.
    MainQueue main;
    std::atomic<bool> stopping{false};
    std::thread mainThread([&] {
        while (!stopping) main.runOne();
    });
    Services services;
    StateFolders folders;
    std::unique_ptr<Link> link;
    LinkCommands commands(services, folders, [&](const json& reply) { link->send(reply); });
    link = std::make_unique<Link>([&](std::function<void()> b) { main.push(std::move(b)); },
                                  [&](const json& r) { commands.handle(r); });
    link->connect(session->port(), {{"type", "hello"}, {"token", token}, {"pid", 42}, {"process", "App"},
                                    {"bundle", ""}, {"preloaded", json::array()}});

    auto hello = helloSeen.get_future();
    ASSERT_EQ(hello.wait_for(waitLimit()), std::future_status::ready);
    EXPECT_EQ(hello.get()["pid"], 42);
    const double limit = double(waitLimit().count()) / 1000;
    EXPECT_EQ(session->send({{"cmd", "ping"}}, limit), (json{{"id", 1}, {"ok", true}}));
    session->post({{"cmd", "touch_down"}, {"x", 1}, {"y", 2}});
    auto unknown = session->send({{"cmd", "nope"}}, limit);
    EXPECT_EQ(unknown["id"], 2);
    EXPECT_EQ(unknown["error"], "unknown command");

    session->stop();
    stopping = true;
    main.push([] {});
    mainThread.join();
}
