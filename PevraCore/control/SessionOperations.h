#pragma once
#include <functional>
#include <string>

#include "control/SessionRegistry.h"
#include "control/WaitPolicy.h"

namespace pevra {

/// The bodies of the per-session control operations: status and logs, waits, flows, definitions,
/// device settings, and the forwarding of input to the runtime library in the person's app.
namespace SessionOperations {

/// Screen pictures and device input come from the session's simulator bridges; a seam handed to
/// `install` takes their place (tests script the device with them). Empty ones use the session's own.
struct Seams {
    /// Writes a PNG of the screen at most `maxHeight` pixels high (full size when <= 0); throws.
    std::function<void(Session&, const std::string& path, int maxHeight)> screenshot;
    /// Taps the device at a point (fractions of the screen when `normalized`); false when the
    /// device could not take it.
    std::function<bool(Session&, double x, double y, bool normalized)> deviceTap;
    /// Turns the device; false when it could not be turned (the runtime then rotates the app).
    std::function<bool(Session&, const std::string& orientation)> rotateDevice;
    /// The simulator's memory warning and Core Animation debug colours; false when not taken.
    std::function<bool(Session&)> memoryWarning;
    std::function<bool(Session&, const std::string& option, bool on)> renderDebug;
    /// The frontmost application's name and the app's display name; nothing when unknown.
    std::function<std::optional<std::string>(Session&)> frontmostAppName;
    std::function<std::optional<std::string>(Session&)> appDisplayName;
    /// Pauses of the operations (0.4 s before a device-tap screenshot, 0.3 s in a hold, ...).
    std::function<void(double)> pause;
};

/// Waits on the app ("await", "await_idle") that may be pending at once: for one caller (a client's
/// connection) and for one session. Past either the request is refused with words.
inline constexpr int waitsPerCaller = 4;
inline constexpr int waitsPerSession = 32;

/// Binds every operation body and the forwarder into the registry, reaching the device through
/// `seams`. Installing again replaces the earlier bodies.
void install(SessionRegistry& registry, Seams seams = {});

/// A session seen by the wait rules.
class WaitSubject : public WaitPolicy::Subject {
public:
    explicit WaitSubject(Session& session) : session_(session) {}
    std::vector<WaitPolicy::Record> history() const override { return session_.history(); }
    bool changesInFlight() const override { return session_.changesInFlight(); }
    WaitPolicy::Date lastChangeDate() const override { return session_.lastChangeDate(); }
    void reloadNow(const std::vector<std::string>& files) override { session_.reloadNow(files); }
    std::optional<WaitPolicy::Record> waitForQuiet(double timeout) override { return session_.waitForQuiet(timeout); }
    bool isLive(const std::string& path, WaitPolicy::Date asOf) const override { return session_.isLive(path, asOf); }
    void info(const std::string& text) override { session_.send(Session::Event::info(text)); }

private:
    Session& session_;
};

/// The runtime command of a forwarded request: "cmd" set, the dispatcher's own keys removed,
/// "tree" false where the operation never wants one.
JSONValue forwardedCommand(const std::string& op, const JSONValue& request);
/// Seconds a forwarded operation waits for the runtime's reply.
double forwardTimeout(const std::string& op, const JSONValue& request);
/// How long a "type" request types one character at a time, in milliseconds; 0 when it types at once.
double typingMs(const JSONValue& request);
/// The files an add_media request names: absolute, "~" expanded with $HOME, else in the project.
std::vector<std::string> mediaPaths(const Session& session, const JSONValue& request);
/// Number of user-perceived characters of a UTF-8 text.
size_t graphemeCount(const std::string& text);

}  // namespace SessionOperations
}  // namespace pevra
