// The agents' MCP server: its read loop over the input, answering into a file. Tool calls reach no
// Pevra (a private home, no control port), so they answer as unreachable. Every reply is one
// JSON-RPC response line, at most one per input line.
#include "FuzzTarget.h"
#include "Loopback.h"

#include "MCPBridge.h"
#include "support/Json.h"

#include <sys/mman.h>

#include <algorithm>

using namespace pevra;

namespace {

int memoryFile(std::string_view bytes) {
    int fd = ::memfd_create("pevra-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    for (std::string_view rest = bytes; !rest.empty();) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        FUZZ_CHECK(n > 0);
        rest.remove_prefix(static_cast<size_t>(n));
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

PEVRA_FUZZ_TARGET(mcp) {
    fuzz::privateHome();
    std::string_view input = fuzz::text(data, size);
    int in = memoryFile(input);
    int out = memoryFile({});
    MCPBridge::serve(in, out);
    std::string written;
    ::lseek(out, 0, SEEK_SET);
    char chunk[65536];
    for (ssize_t n; (n = ::read(out, chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<size_t>(n));
    ::close(in);
    ::close(out);
    size_t lines = 0;
    for (size_t at = 0; at < written.size();) {
        auto nl = written.find('\n', at);
        FUZZ_CHECK(nl != std::string::npos);
        auto reply = Json::parse(std::string_view(written).substr(at, nl - at));
        FUZZ_CHECK(reply && reply->is_object());
        FUZZ_CHECK(Json::string(*reply, "jsonrpc") == "2.0" && reply->contains("id"));
        FUZZ_CHECK(reply->contains("result") != reply->contains("error"));
        ++lines;
        at = nl + 1;
    }
    FUZZ_CHECK(lines <= static_cast<size_t>(std::count(input.begin(), input.end(), '\n')));
    return 0;
}
