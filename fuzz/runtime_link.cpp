// The runtime link's lines, read by a real link over loopback: a hello with the launch's token,
// then the input ("$TOKEN" stands for the token). The link must read it all and close when the
// app side does, handing its callbacks only objects.
#include "FuzzTarget.h"
#include "Loopback.h"

#include "link/RuntimeLink.h"
#include "link/RuntimeLinkWire.h"
#include "support/Json.h"

#include <atomic>
#include <memory>

using namespace pevra;

namespace {

struct Rig {
    std::shared_ptr<RuntimeLink> link;
    std::string token;
    std::atomic<bool> nonObject{false};

    Rig() {
        // Small limits, so inputs a fuzzer makes reach the long-line and long-hello paths.
        RuntimeLink::Limits limits;
        limits.maxHello = 4096;
        limits.maxLine = 8192;
        limits.helloWait = 5;
        link = RuntimeLink::create(limits);
        link->setOnConnect([this](const JSONValue& hello) {
            if (!hello.is_object() || hello.contains(std::string(linkwire::keyToken))) nonObject = true;
        });
        link->setOnEvent([this](const JSONValue& event) {
            if (!event.is_object()) nonObject = true;
        });
        link->start();
        token = link->newToken();
    }
};

}  // namespace

PEVRA_FUZZ_TARGET(runtime_link) {
    static Rig rig;
    std::string bytes = Json::dump(JSONValue{{"type", "hello"}, {"token", rig.token}, {"pid", 1}}) + "\n";
    bytes += fuzz::withToken(fuzz::text(data, size), rig.token);
    int fd = fuzz::connectLoopback(rig.link->port());
    FUZZ_CHECK(fd >= 0);
    std::string received;
    bool closed = fuzz::exchange(fd, bytes, received, std::chrono::seconds(10));
    ::close(fd);
    FUZZ_CHECK(closed);
    FUZZ_CHECK(received.empty());
    FUZZ_CHECK(!rig.nonObject);
    return 0;
}
