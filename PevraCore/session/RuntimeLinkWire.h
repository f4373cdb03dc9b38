#pragma once
// The runtime link's wire, shared by both ends: the session's RuntimeLink and the runtime library
// inside the person's app. Includes nothing of the engine, so the runtime library can include it.
//
// Every message is one compact JSON object followed by one line feed; no header, no length prefix.
// The runtime connects to 127.0.0.1 on PEVRA_PORT and its first line is the hello, carrying back
// the per-launch PEVRA_TOKEN it was given.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pevra::linkwire {

// Environment of the person's app.
inline constexpr std::string_view envPort = "PEVRA_PORT";        // decimal TCP port on 127.0.0.1
inline constexpr std::string_view envToken = "PEVRA_TOKEN";      // the launch's token, lower-case hex
inline constexpr std::string_view envPreload = "PEVRA_PRELOAD";  // JSON array of early images

// The host the runtime connects to; the session listens only there.
inline constexpr std::string_view host = "127.0.0.1";

// Framing.
inline constexpr char lineEnd = '\n';
inline constexpr std::size_t readChunk = 65536;                 // bytes asked for per read
inline constexpr std::size_t maxLine = std::size_t(16) << 20;   // a longer line closes the connection
inline constexpr std::size_t maxHello = std::size_t(1) << 20;   // the first line must fit in this
inline constexpr int helloTimeoutMs = 5000;                     // and arrive within this
inline constexpr int maxPending = 4;                            // connections waiting for their hello

// The token: random bytes, written as lower-case hex.
inline constexpr std::size_t tokenBytes = 32;
inline constexpr std::size_t tokenHexLength = tokenBytes * 2;

// Keys of every message.
inline constexpr std::string_view keyType = "type";
inline constexpr std::string_view keyCmd = "cmd";
inline constexpr std::string_view keyId = "id";
inline constexpr std::string_view keyNoReply = "noreply";
inline constexpr std::string_view keyOk = "ok";
inline constexpr std::string_view keyError = "error";

// The hello: {"type":"hello","token":..,"pid":..,"process":..,"bundle":..,"preloaded":[..]}.
inline constexpr std::string_view typeHello = "hello";
inline constexpr std::string_view keyToken = "token";
inline constexpr std::string_view keyPid = "pid";
inline constexpr std::string_view keyProcess = "process";
inline constexpr std::string_view keyBundle = "bundle";
inline constexpr std::string_view keyPreloaded = "preloaded";
// One entry of `preloaded`: {"path":..,"ok":..,"rebound":..,"error":..}.
inline constexpr std::string_view keyPath = "path";
inline constexpr std::string_view keyRebound = "rebound";

// Entries of PEVRA_PRELOAD: {"path":..,"contexts":[..],"hidden":[..]}.
inline constexpr std::string_view keyContexts = "contexts";
inline constexpr std::string_view keyHidden = "hidden";

// Bounds on what one request may cost the app: an await or await_idle waits at most this long,
// and a type request takes at most this many characters.
inline constexpr double longestWaitMs = 60'000;
inline constexpr std::size_t longestTypedText = 10'000;

// Posted by the session when it no longer waits for a request's reply: {"cmd":"cancel","target":id}.
// The app drops the request if it has not started and ends its waits if it has.
inline constexpr std::string_view cmdCancel = "cancel";
inline constexpr std::string_view keyTarget = "target";

// The id a reply carries when its request had none.
inline constexpr std::int64_t noRequestId = 0;

}  // namespace pevra::linkwire
