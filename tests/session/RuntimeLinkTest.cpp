/*
 * Runs a RuntimeLink against a Peer that plays the app over a loopback socket. send() blocks until
 * its reply, so tests that answer one run it in std::async while the test thread reads the
 * request, takes its id and writes the reply. Linked performs the handshake in the order it needs:
 * callbacks, start, token, connection, hello. Inbox gathers what the callbacks deliver under a
 * mutex, since they run on other threads. Reading a request from the peer also tells a test that
 * the send is under way before it stops, cancels or disconnects.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "link/RuntimeLink.h"
#include "link/RuntimeLinkWire.h"
#include "LinkPeer.h"

using namespace pevra;
using Kind = RuntimeLink::ErrorKind;
using pevra::testkit::kWaitMs;
using pevra::testkit::Peer;

namespace {

/// Collects what the link's callbacks get.
struct Inbox {
    // Guards both lists. Tests take it too before they look at an entry, because a callback may be
    // appending at that moment.
    std::mutex m;
    std::condition_variable cv;
    std::vector<JSONValue> hellos, events;

    // The callbacks keep a pointer to this Inbox, so the link has to be stopped before the Inbox
    // goes away.
    void attach(RuntimeLink& link) {
        link.setOnConnect([this](const JSONValue& j) { add(hellos, j); });
        link.setOnEvent([this](const JSONValue& j) { add(events, j); });
    }
    void add(std::vector<JSONValue>& list, const JSONValue& j) {
        std::lock_guard<std::mutex> g(m);
        list.push_back(j);
        // Both lists share one condition variable, so every waiter is woken and checks its own
        // list again.
        cv.notify_all();
    }
    // Returns false when the wait runs out. The lock is released on return, so a caller that goes
    // on to read entries must take it again.
    bool waitFor(std::vector<JSONValue>& list, size_t count) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(kWaitMs), [&] { return list.size() >= count; });
    }
};

// Polls for a state that no callback announces: up to 4000 tries 5 ms apart, about 20 s, and one
// last look after the final sleep.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < kWaitMs / 5; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Default limits apart from a short check interval. Tests that need another limit start from these
// and change that field.
RuntimeLink::Limits quick() {
    RuntimeLink::Limits l;
    l.checkInterval = 0.02;
    return l;
}

/// A started link with one authenticated peer.
struct Linked {
    std::shared_ptr<RuntimeLink> link;
    Inbox inbox;
    std::string token;
    std::unique_ptr<Peer> peer;

    explicit Linked(RuntimeLink::Limits limits = quick()) : link(RuntimeLink::create(limits)) {
        // Attached before the start, so that no hello can arrive while there is no callback to
        // take it.
        inbox.attach(*link);
        link->start();
        token = link->newToken();
        peer = std::make_unique<Peer>(link->port());
        peer->hello(token);
        // EXPECT and not ASSERT, because ASSERT returns from the function and can't be used in a
        // constructor.
        EXPECT_TRUE(inbox.waitFor(inbox.hellos, 1));
    }
    // Runs before the members are destroyed, while the Inbox that the callbacks point to still
    // exists.
    ~Linked() { link->stop(); }
};

// Returns the kind of error that `f` throws. If it throws nothing the test is marked as failed,
// and the value returned then is just a filler. Other exceptions pass through; inside std::async
// they come out at get().
Kind kindOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeLink::Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return Kind::listener;
}

}  // namespace

TEST(RuntimeLink, HelloReachesOnConnectWithoutToken) {
    Linked l;
    EXPECT_TRUE(l.link->isConnected());
    EXPECT_NE(l.link->port(), 0);
    std::lock_guard<std::mutex> g(l.inbox.m);
    EXPECT_EQ(l.inbox.hellos[0]["pid"], 42);
    // The token proves who is connecting and is taken out before the hello is handed on.
    EXPECT_FALSE(l.inbox.hellos[0].contains("token"));
}

TEST(RuntimeLink, Framing) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::vector<int> delivered;  // the `n` of each event, in order
    };
    // Lines that aren't JSON objects vanish without closing the connection, as the event after
    // them shows. Request ids start at 1, so a reply with id 0 matches no waiting send and is
    // delivered as an event.
    const std::vector<Case> cases = {
        {"two in one read", {"{\"n\":1}\n{\"n\":2}\n"}, {1, 2}},
        {"split across reads", {"{\"n\"", ":3}", "\n"}, {3}},
        {"bad, empty and array lines dropped", {"not json\n\n[1,2]\n\"s\"\n7\n{\"n\":4}\n"}, {4}},
        {"reply with id 0 is no one's", {"{\"id\":0,\"ok\":true,\"n\":5}\n"}, {5}},
    };
    for (const auto& c : cases) {
        Linked l;
        for (const auto& w : c.writes) {
            l.peer->write(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // separate reads, usually
        }
        // A dropped line leaves no trace to wait for. Lines are handled in order, so once the
        // marker is in, everything before it has been dealt with. An event delivered by mistake
        // would come ahead of the marker and show up in `got`.
        l.peer->write("{\"n\":-1}\n");  // end marker
        ASSERT_TRUE(l.inbox.waitFor(l.inbox.events, c.delivered.size() + 1)) << c.name;
        std::vector<int> got;
        std::lock_guard<std::mutex> g(l.inbox.m);
        for (const auto& e : l.inbox.events)
            if (e["n"] != -1) got.push_back(e["n"]);
        EXPECT_EQ(got, c.delivered) << c.name;
    }
}

TEST(RuntimeLink, SendRoundTripsLateRepliesAndZeroTimeout) {
    Linked l;
    // A reply in order.
    auto reply = std::async(std::launch::async, [&] { return l.link->send({{"cmd", "ping"}}, 30); });
    auto request = l.peer->readMessage();
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["cmd"], "ping");
    // Ids start at 1 on a new link and go up with each send, which the fixed ids 2 and 3 below
    // depend on.
    EXPECT_EQ((*request)["id"], 1);
    l.peer->write(JSONValue{{"id", (*request)["id"]}, {"ok", true}, {"v", 9}}.dump() + "\n");
    EXPECT_EQ(reply.get()["v"], 9);

    // A timeout of 0 still writes, and gives up.
    EXPECT_EQ(kindOf([&] { l.link->send({{"cmd", "slow"}}, 0); }), Kind::timeout);
    auto late = l.peer->readMessage();
    ASSERT_TRUE(late);
    // The send that timed out has used up its id, so its late reply can't be mistaken for the
    // answer to a later request.
    EXPECT_EQ((*late)["id"], 2);
    // Its late reply is no one's; the next request gets the next id.
    l.peer->write(JSONValue{{"id", 2}, {"ok", true}}.dump() + "\n");
    // Waiting here makes sure the late reply has been handled before the next send starts.
    ASSERT_TRUE(l.inbox.waitFor(l.inbox.events, 1));
    auto next = std::async(std::launch::async, [&] { return l.link->send({{"cmd", "again"}}, 30); });
    auto third = l.peer->readMessage();
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)["id"], 3);
    l.peer->write(JSONValue{{"id", 3}, {"ok", false}, {"error", "no"}}.dump() + "\n");
    // A reply with "ok" false is returned like any other; send() doesn't turn the app's own error
    // into an exception.
    EXPECT_EQ(next.get()["error"], "no");

    // Posts carry noreply and no id.
    l.link->post({{"cmd", "touch"}});
    auto post = l.peer->readMessage();
    ASSERT_TRUE(post);
    EXPECT_EQ((*post)["noreply"], true);
    EXPECT_FALSE(post->contains("id"));
}

TEST(RuntimeLink, ALongWaitEndsWhenItsCallerIsGone) {
    Linked l;
    // Shared with the sending threads, and left true after the first part so that the last part
    // can use it again.
    std::atomic<bool> gone{false};
    auto reply = std::async(std::launch::async, [&] {
        // Set from the sending thread and taken back before it finishes, so that no pointer to
        // this test's local variable stays behind.
        RuntimeLink::setCallerGone(&gone);
        auto kind = kindOf([&] { l.link->send({{"cmd", "await"}}, 600); });
        RuntimeLink::setCallerGone(nullptr);
        return kind;
    });
    auto request = l.peer->readMessage();
    ASSERT_TRUE(request);
    // Raised after the request was read, so the send is already waiting. It must end through the
    // flag, long before its 600 s are up.
    gone = true;
    EXPECT_EQ(reply.get(), Kind::abandoned);
    auto cancel = l.peer->readMessage();
    ASSERT_TRUE(cancel);
    // The comparison covers the whole message: a cancel names the request in "target", has no id
    // of its own and asks for no reply.
    EXPECT_EQ(*cancel, (JSONValue{{"cmd", "cancel"}, {"target", (*request)["id"]}, {"noreply", true}}));

    // A long wait that runs out is given up in the app too; a short one is left to answer late.
    RuntimeLink::Limits limits = quick();
    // A timeout of 0.3 s now counts as long, because it exceeds 0.1. Under the default limits the
    // send with timeout 0 in the test above sent no cancel: the next message its peer read was the
    // next request.
    limits.abandonAfter = 0.1;
    Linked shortened(limits);
    EXPECT_EQ(kindOf([&] { shortened.link->send({{"cmd", "await"}}, 0.3); }), Kind::timeout);
    auto waited = shortened.peer->readMessage();
    ASSERT_TRUE(waited);
    auto given = shortened.peer->readMessage();
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, (JSONValue{{"cmd", "cancel"}, {"target", (*waited)["id"]}, {"noreply", true}}));

    // A short request still gets its answer for a caller that only stopped sending.
    auto quick = std::async(std::launch::async, [&] {
        // The flag is already up when this send starts, but 30 s isn't a long wait under the
        // default limits, so the flag is ignored and the reply gets through.
        RuntimeLink::setCallerGone(&gone);
        auto r = l.link->send({{"cmd", "ui"}}, 30);
        RuntimeLink::setCallerGone(nullptr);
        return r;
    });
    auto ui = l.peer->readMessage();
    ASSERT_TRUE(ui);
    l.peer->write(JSONValue{{"id", (*ui)["id"]}, {"ok", true}}.dump() + "\n");
    EXPECT_EQ(quick.get()["ok"], true);
}

// Several sends at once: one reads the socket for all, the others are handed their replies. An
// event the app wrote before the replies has been handled before any of those sends returns.
TEST(RuntimeLink, ConcurrentSendsGetTheirOwnRepliesAfterEarlierEvents) {
    struct Case {
        const char* name;
        bool oneWrite;  // every line in one write, or each on its own a moment apart
    };
    for (const Case& c : {Case{"one write", true}, Case{"line by line", false}}) {
        SCOPED_TRACE(c.name);
        Linked l;
        constexpr int count = 4;
        std::vector<std::future<std::pair<JSONValue, size_t>>> sends;
        for (int i = 0; i < count; ++i)
            sends.push_back(std::async(std::launch::async, [&, i] {
                // The events are counted on the sending thread right after send() returns, so a
                // count of at least one means that the log line was handled before the reply was
                // handed over.
                auto reply = l.link->send({{"cmd", "n"}, {"n", i}}, 30);
                std::lock_guard<std::mutex> g(l.inbox.m);
                return std::make_pair(reply, l.inbox.events.size());
            }));
        // The threads may send in any order, so the test learns from the requests which id belongs
        // to which `n`.
        std::map<int64_t, int> asked;  // id -> n
        for (int i = 0; i < count; ++i) {
            auto request = l.peer->readMessage();
            ASSERT_TRUE(request);
            asked[(*request)["id"].get<int64_t>()] = (*request)["n"].get<int>();
        }
        // The log line goes first and the replies follow from the highest id down. Handing replies
        // out in the order of asking would give senders the wrong ones; they have to be matched by
        // id.
        std::vector<std::string> lines{JSONValue{{"type", "log"}, {"text", "before"}}.dump() + "\n"};
        for (auto it = asked.rbegin(); it != asked.rend(); ++it)
            lines.push_back(JSONValue{{"id", it->first}, {"ok", true}, {"n", it->second}}.dump() + "\n");
        // In one write a single read may bring in the replies for several senders, so whichever
        // thread reads has to pass on those that aren't its own. Line by line, a sender may get
        // its reply while others are still waiting, and one of those has to take over the reading.
        if (c.oneWrite) {
            std::string all;
            for (const auto& line : lines) all += line;
            l.peer->write(all);
        } else {
            for (const auto& line : lines) {
                l.peer->write(line);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        for (int i = 0; i < count; ++i) {
            auto [reply, eventsSeen] = sends[size_t(i)].get();
            EXPECT_EQ(reply["n"], i);
            EXPECT_GE(eventsSeen, 1u);
        }
        // With no send waiting, the link's thread reads again.
        l.peer->write(JSONValue{{"type", "log"}, {"text", "after"}}.dump() + "\n");
        ASSERT_TRUE(l.inbox.waitFor(l.inbox.events, 2));
        std::lock_guard<std::mutex> g(l.inbox.m);
        EXPECT_EQ(l.inbox.events[0]["text"], "before");
        EXPECT_EQ(l.inbox.events[1]["text"], "after");
    }
}

// A reply that takes several reads, split mid-line, arrives whole.
TEST(RuntimeLink, AReplyOfManyReadsArrivesWhole) {
    Linked l;
    // Longer than three full reads, so the line has to be put together from several.
    const std::string data(3 * linkwire::readChunk + 17, 'd');
    auto reply = std::async(std::launch::async, [&] { return l.link->send({{"cmd", "big"}}, 30); });
    auto request = l.peer->readMessage();
    ASSERT_TRUE(request);
    std::string line = JSONValue{{"id", (*request)["id"]}, {"ok", true}, {"data", data}}.dump() + "\n";
    // The first half has no line end, so it must be kept until the rest arrives. The pause makes
    // it likely that it is read by itself.
    l.peer->write(line.substr(0, line.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    l.peer->write(line.substr(line.size() / 2));
    EXPECT_EQ(reply.get()["data"], data);
}

// An overlong line that a waiting send reads closes the connection just the same.
TEST(RuntimeLink, AnOverlongLineDuringASendClosesTheConnection) {
    RuntimeLink::Limits limits = quick();
    // The peer below writes about 2000 bytes without a line end, so the limit has to apply to an
    // unfinished line; waiting for its end would let the buffer grow without bound.
    limits.maxLine = 1024;
    Linked l(limits);
    auto reply = std::async(std::launch::async, [&] {
        return kindOf([&] { l.link->send({{"cmd", "wait"}}, 600); });
    });
    ASSERT_TRUE(l.peer->readMessage());
    l.peer->write("{\"n\":\"" + std::string(2000, 'x'));
    // The send fails when the connection closes, not when its 600 s run out.
    EXPECT_EQ(reply.get(), Kind::disconnected);
    EXPECT_TRUE(l.peer->closedByLink());
    EXPECT_FALSE(l.link->isConnected());
}

TEST(RuntimeLink, UnserialisableMessagesLeaveTheLinkUsable) {
    Linked l;
    // These bytes are not valid UTF-8, so the message can't be written as JSON. send() reports
    // that to its caller.
    EXPECT_EQ(kindOf([&] { l.link->send({{"cmd", "x"}, {"text", std::string("\xff\xfe")}}, 30); }), Kind::serialise);
    // post() has the same trouble but throws nothing; the message is simply dropped.
    l.link->post({{"cmd", "x"}, {"text", std::string("\xff")}});
    auto reply = std::async(std::launch::async, [&] { return l.link->send({{"cmd", "ok"}}, 30); });
    auto request = l.peer->readMessage();
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["cmd"], "ok");  // nothing of the bad ones was written
    // The refused send had already taken id 1, and the post took none.
    EXPECT_EQ((*request)["id"], 2);
    l.peer->write("{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(reply.get()["ok"], true);
    // Nobody waits under the refused request's id: a line that carries it is an event.
    l.peer->write("{\"id\":1,\"late\":true}\n");
    ASSERT_TRUE(l.inbox.waitFor(l.inbox.events, 1));
    EXPECT_EQ(l.inbox.events[0]["late"], true);
}

TEST(RuntimeLink, AppQuittingFailsTheWaitingSend) {
    Linked l;
    auto reply = std::async(std::launch::async, [&] {
        return kindOf([&] { l.link->send({{"cmd", "wait"}}, 600); });
    });
    ASSERT_TRUE(l.peer->readMessage());
    // Despite its name this shuts both directions, so the link sees the end of the stream as it
    // would when the app quits.
    l.peer->shutdownWrite();
    EXPECT_EQ(reply.get(), Kind::disconnected);
    // No polling is needed: the link already counts as disconnected by the time the waiting send
    // fails.
    EXPECT_FALSE(l.link->isConnected());
    // A send that was waiting gets `disconnected`; one begun afterwards gets `notConnected` and
    // doesn't wait.
    EXPECT_EQ(kindOf([&] { l.link->send({{"cmd", "x"}}, 1); }), Kind::notConnected);
}

TEST(RuntimeLink, StopFailsEveryWaiterAndIsFinal) {
    Linked l;
    auto a = std::async(std::launch::async, [&] { return kindOf([&] { l.link->send({{"cmd", "a"}}, 600); }); });
    auto b = std::async(std::launch::async, [&] { return kindOf([&] { l.link->send({{"cmd", "b"}}, 600); }); });
    // Both requests are read before the stop, so both sends are known to be waiting when it comes.
    ASSERT_TRUE(l.peer->readMessage());
    ASSERT_TRUE(l.peer->readMessage());
    l.link->stop();
    // A stop has its own kind, so a caller can tell it from the app going away.
    EXPECT_EQ(a.get(), Kind::stopped);
    EXPECT_EQ(b.get(), Kind::stopped);
    EXPECT_TRUE(l.peer->closedByLink());
    // A stopped link can't be started again; a new one has to be created.
    EXPECT_EQ(kindOf([&] { l.link->start(); }), Kind::stopped);
    EXPECT_EQ(kindOf([&] { l.link->send({{"cmd", "x"}}, 1); }), Kind::notConnected);
    l.link->stop();  // again: nothing left to release
}

TEST(RuntimeLink, OnlyAValidHelloIsAccepted) {
    struct Case {
        const char* name;
        std::function<void(Peer&, const std::string& token)> act;
    };
    // Three of these carry the right token or none at all in ways that isolate one rule: a correct
    // token in a message that isn't a hello, a correct hello that is too long, and a hello with no
    // token. The rest cover a wrong token, unreadable bytes, a line that doesn't end and a peer
    // that says nothing.
    const std::vector<Case> cases = {
        {"no token", [](Peer& p, const std::string&) { p.write("{\"type\":\"hello\",\"pid\":1}\n"); }},
        {"wrong token", [](Peer& p, const std::string& t) { p.hello(std::string(t.size(), '0')); }},
        {"first line not a hello", [](Peer& p, const std::string& t) {
             p.write(JSONValue{{"id", 1}, {"ok", true}, {"token", t}}.dump() + "\n");
         }},
        {"garbage", [](Peer& p, const std::string&) { p.write("\x01\x02 nonsense\n"); }},
        {"hello too big", [](Peer& p, const std::string& t) {
             p.write("{\"type\":\"hello\",\"token\":\"" + t + "\",\"pad\":\"" + std::string(5000, 'x') + "\"}\n");
         }},
        {"endless first line", [](Peer& p, const std::string&) { p.write(std::string(5000, 'x')); }},
        {"too slow", [](Peer&, const std::string&) {}},
    };
    for (const auto& c : cases) {
        RuntimeLink::Limits limits = quick();
        // The two 5000-character cases exceed this. One has a line end and one doesn't, so the
        // limit must hold for a finished line and for one still growing.
        limits.maxHello = 4096;
        // The silent peer is closed when this wait is over, which makes it the slowest case.
        limits.helloWait = 1;
        Linked l(limits);  // one good connection is current
        Peer intruder(l.link->port());
        // Connecting succeeds for an intruder too; it is turned away on its first line or when the
        // time is up.
        ASSERT_TRUE(intruder.connected());
        c.act(intruder, l.token);
        EXPECT_TRUE(intruder.closedByLink()) << c.name;
        // The refused connection must neither replace the good one nor reach onConnect, so there
        // is still one hello.
        EXPECT_TRUE(l.link->isConnected()) << c.name;
        std::lock_guard<std::mutex> g(l.inbox.m);
        EXPECT_EQ(l.inbox.hellos.size(), 1u) << c.name;
    }
}

TEST(RuntimeLink, AValidSecondConnectionReplacesTheFirst) {
    Linked l;
    Peer second(l.link->port());
    // A token can be used more than once, so an app that connects again with it takes over.
    second.hello(l.token, 43);
    ASSERT_TRUE(l.inbox.waitFor(l.inbox.hellos, 2));
    EXPECT_TRUE(l.peer->closedByLink());
    // Sent after the first connection was closed, so the request has to go out on the second one.
    auto reply = std::async(std::launch::async, [&] { return l.link->send({{"cmd", "who"}}, 30); });
    auto request = second.readMessage();
    ASSERT_TRUE(request);
    second.write(JSONValue{{"id", (*request)["id"]}, {"ok", true}}.dump() + "\n");
    EXPECT_EQ(reply.get()["ok"], true);
}

TEST(RuntimeLink, AnOldTokenNoLongerCounts) {
    Linked l;
    // Making a new token ends the old one at once for new connections.
    std::string fresh = l.link->newToken();
    EXPECT_EQ(fresh.size(), linkwire::tokenHexLength);
    EXPECT_NE(fresh, l.token);
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
    Peer stale(l.link->port());
    stale.hello(l.token);
    EXPECT_TRUE(stale.closedByLink());
    Peer current(l.link->port());
    current.hello(fresh);
    EXPECT_TRUE(l.inbox.waitFor(l.inbox.hellos, 2));
}

TEST(RuntimeLink, AtMostFourWaitForTheirHello) {
    RuntimeLink::Limits limits = quick();
    // Long enough that none of the silent peers runs out of time, so the fifth can only be closed
    // because of the count.
    limits.helloWait = 600;
    auto link = RuntimeLink::create(limits);
    Inbox inbox;
    inbox.attach(*link);
    link->start();
    std::string token = link->newToken();
    std::vector<std::unique_ptr<Peer>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<Peer>(link->port()));
    // Accepts are handled in order, so once the fifth is closed the four are pending.
    Peer fifth(link->port());
    EXPECT_TRUE(fifth.closedByLink());
    EXPECT_FALSE(link->isConnected());  // waiting connections are not the app yet
    EXPECT_EQ(kindOf([&] { link->send({{"cmd", "x"}}, 1); }), Kind::notConnected);
    // One of the waiting peers, and not the first, can still complete its hello after the fifth
    // was refused.
    silent[2]->hello(token);
    EXPECT_TRUE(inbox.waitFor(inbox.hellos, 1));
    // `inbox` is declared after `link` and so is destroyed before it. Stopping here keeps
    // callbacks from reaching an Inbox that is gone.
    link->stop();
}

TEST(RuntimeLink, LinesOverTheLimitCloseTheConnection) {
    RuntimeLink::Limits limits = quick();
    limits.maxLine = 1024;
    Linked l(limits);
    // No send is waiting here, so the link's own thread reads the overlong line, unlike in the
    // test with a waiting send.
    l.peer->write("{\"n\":\"" + std::string(2000, 'x'));
    EXPECT_TRUE(l.peer->closedByLink());
    // The peer can see the socket close slightly before the link's state changes, so this polls.
    EXPECT_TRUE(eventually([&] { return !l.link->isConnected(); }));
}

TEST(RuntimeLink, APeerThatStopsReadingIsGivenUp) {
    Linked l;
    // Far more than the socket buffers hold; the peer never reads.
    std::string big(64 << 20, 'x');
    // The timeout also has to bound the writing, which blocks once the buffers are full. Which of
    // the two kinds comes out depends on what is noticed first.
    Kind kind = kindOf([&] { l.link->send({{"cmd", "big"}, {"data", big}}, 0.3); });
    EXPECT_TRUE(kind == Kind::timeout || kind == Kind::disconnected);
    // Part of a line may have gone out, and a later message would be joined to it, so the
    // connection can't be kept.
    EXPECT_TRUE(eventually([&] { return !l.link->isConnected(); }));
}

TEST(RuntimeLink, SameTokenComparesWholeTexts) {
    EXPECT_TRUE(RuntimeLink::sameToken("abcd", "abcd"));
    EXPECT_FALSE(RuntimeLink::sameToken("abcd", "abce"));
    // A text that is merely the start of the other one doesn't match.
    EXPECT_FALSE(RuntimeLink::sameToken("abc", "abcd"));
    EXPECT_FALSE(RuntimeLink::sameToken("", ""));
}

// A failed load says what it means as a code; a reply from an older runtime has only the words.
TEST(RuntimeLink, LoadFailuresAreReadByKindThenByWords) {
    // When "errorKind" is there it decides: 1 means a missing symbol whatever the words say, and 0
    // means none even though the text mentions an undefined symbol. Without it the words are
    // searched, and a missing library counts as well. An error that isn't text, or a reply that
    // isn't an object, gives false.
    const struct {
        JSONValue reply;
        bool missing;
    } cases[] = {
        {{{"ok", false}, {"error", "anything"}, {"errorKind", 1}}, true},
        {{{"ok", false}, {"error", "undefined symbol: _x"}, {"errorKind", 0}}, false},
        {{{"ok", false}, {"error", "Symbol not found: _x (dlopen: undefined symbol: _x)"}}, true},
        {{{"ok", false}, {"error", "Library not loaded: libA.so (libA.so: cannot open shared object file)"}}, true},
        {{{"ok", false}, {"error", "the image runs code at load"}}, false},
        {{{"ok", false}, {"error", 7}}, false},
        {JSONValue("undefined symbol"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(RuntimeLink::missingSymbol(c.reply), c.missing) << c.reply.dump();
}

// Both ends read and write the link's own messages through the wire's structs.
TEST(RuntimeLink, WireMessagesReadWhatTheyWrite) {
    const linkwire::Hello hello{"ab12", 42, "App", "com.example.app", JSONValue::array({{{"path", "/x"}, {"ok", true}}})};
    auto read = linkwire::Hello::fromJSON(hello.toJSON());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toJSON(), hello.toJSON());
    EXPECT_EQ(hello.toJSON()["type"], "hello");
    // The type is checked first of all: a token in another kind of message doesn't make it a
    // hello.
    EXPECT_FALSE(linkwire::Hello::fromJSON(JSONValue{{"type", "event"}, {"token", "ab12"}}));
    EXPECT_FALSE(linkwire::Hello::fromJSON(JSONValue::array()));

    const linkwire::PreloadEntry entry{"/s/a.dylib", {"M.V"}, {"$s1"}};
    auto back = linkwire::PreloadEntry::fromJSON(entry.toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJSON(), entry.toJSON());
    // A list with anything but strings reads as empty; no string path, no entry.
    auto mixed = linkwire::PreloadEntry::fromJSON(JSONValue{{"path", "/a"}, {"contexts", {"M", 1}}});
    ASSERT_TRUE(mixed);
    // One number among the strings empties the whole list instead of being skipped. The entry
    // itself survives, even with its other list missing.
    EXPECT_TRUE(mixed->contexts.empty());
    EXPECT_FALSE(linkwire::PreloadEntry::fromJSON(JSONValue{{"path", 3}}));
}
