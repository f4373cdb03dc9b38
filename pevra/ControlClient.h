#pragma once
#include "support/Json.h"
#include "support/PevraError.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

/// The client side of the control protocol: finds the running Pevra (the desktop app or a
/// `pevra run`), sends one request as one line on a fresh loopback connection and reads the one
/// reply line. Stateless: every request looks the port up afresh.
namespace pevra::ControlClient {

/// A failure before any byte of the request reached a server (no port, nothing listening). Only
/// these are worth opening the app and sending again for: a request that was sent may have run.
class Unreached : public PevraError {
public:
    using PevraError::PevraError;
};

/// Where requests go: the port and the token of the process that owns it (empty when none).
struct Endpoint {
    int port = 0;
    std::string token;
    bool operator==(const Endpoint&) const = default;
};

/// A live Pevra process: signal 0 reaches it and its readable executable is the one its file
/// recorded (`executable`), or one of Pevra's programs by name when none was recorded.
bool isAlive(pid_t pid, const std::string& executable = {});
using Liveness = std::function<bool(pid_t, const std::string&)>;

/// PEVRA_CONTROL_PORT, else the live instance that best serves the working directory, else the
/// control file. Throws Unreached "no running Pevra found", or the JSON reader's error (as
/// Unreached) for a control file that is not JSON.
Endpoint endpoint(const Liveness& alive = [](pid_t pid, const std::string& exe) { return isAlive(pid, exe); });
int port();

/// Sends the request (with the endpoint's token) and returns the reply object. Waits for the
/// reply for the whole seconds of `timeout`. Throws Unreached before the request is sent; after,
/// a PevraError that tells a connection the app closed (it quit) from a wait that ran out, and
/// "bad response" for a whole reply that is not a JSON object.
JSONValue request(const JSONValue& request, double timeout,
                  const Liveness& alive = [](pid_t pid, const std::string& exe) { return isAlive(pid, exe); });

/// How the app is opened and waited for.
struct Launch {
    /// The tool's own file; empty reads /proc/self/exe.
    std::string selfPath;
    double wait = 15;
    double interval = 0.5;
};
/// request(); when it reached no server and the tool sits in an ".app" bundle, opens the bundle
/// and sends again every `interval` seconds until `wait` has passed. Throws the first error.
JSONValue requestLaunchingAppIfNeeded(const JSONValue& request, double timeout, const Launch& launch = {});

/// The ".app" folder three levels above the tool's file, or nothing.
std::optional<std::string> appBundle(const std::string& selfPath);

/// The agent's text for a reply that carries a reload record, and whether the reload failed.
std::optional<std::pair<std::string, bool>> reloadSummary(const JSONValue& reply);

}  // namespace pevra::ControlClient
