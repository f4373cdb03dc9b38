// Control requests, read by a real control server over loopback with a registry of no sessions
// ("$TOKEN" in the input stands for the server's token). Every reply is one JSON object with its
// "ok", and the server closes once the client has sent all and the replies are written.
#include "FuzzTarget.h"
#include "Loopback.h"

#include "control/ControlServer.h"
#include "control/SessionRegistry.h"
#include "support/Json.h"

#include <memory>

using namespace pevra;

namespace {

struct Rig {
    std::shared_ptr<SessionRegistry> registry = std::make_shared<SessionRegistry>();
    std::shared_ptr<ControlServer> server;

    Rig() {
        fuzz::privateHome();
        // A small line limit, so inputs a fuzzer makes reach the too-long path.
        server = ControlServer::create(registry, {.maxLine = 4096});
        server->start();
    }
};

}  // namespace

PEVRA_FUZZ_TARGET(control) {
    static Rig rig;
    std::string bytes = fuzz::withToken(fuzz::text(data, size), rig.server->token());
    int fd = fuzz::connectLoopback(rig.server->port());
    FUZZ_CHECK(fd >= 0);
    std::string received;
    bool closed = fuzz::exchange(fd, bytes, received, std::chrono::seconds(10));
    ::close(fd);
    FUZZ_CHECK(closed);
    size_t lines = 0;
    for (size_t at = 0; at < received.size();) {
        auto nl = received.find('\n', at);
        FUZZ_CHECK(nl != std::string::npos);  // replies are whole lines
        auto reply = Json::parse(std::string_view(received).substr(at, nl - at));
        FUZZ_CHECK(reply && reply->is_object());
        auto ok = reply->find("ok");
        FUZZ_CHECK(ok != reply->end() && ok->is_boolean());
        ++lines;
        at = nl + 1;
    }
    // At most one reply per request line.
    FUZZ_CHECK(lines <= static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    return 0;
}
