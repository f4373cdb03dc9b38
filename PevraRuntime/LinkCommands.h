#pragma once
// The runtime's commands: one request in, at most one reply out (the touch commands may ask for none).
// Runs on the main thread, one request at a time. A command never fails the link; a failure is a
// reply with ok false and an error.
#include "Services.h"
#include "StateFolders.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pevra::runtime {

/// Arguments as the commands read them: the wrong type counts as missing and takes the default.
namespace args {
std::string string(const Json& request, const char* key, const std::string& fallback = "");
double number(const Json& request, const char* key, double fallback);
bool boolean(const Json& request, const char* key, bool fallback);
/// An array of strings; anything else (a non-string element included) is missing.
std::optional<std::vector<std::string>> strings(const Json& request, const char* key);
std::vector<std::string> stringsOrEmpty(const Json& request, const char* key);
/// The reply's start: {id}, the request's id as it came, or 0.
Json reply(const Json& request);
}  // namespace args

/// The detail of a whole-file injection, from the injector's result and the re-render text.
std::string injectFileDetail(const Json& result, const std::string& rerenderDetail);

class LinkCommands {
public:
    using Send = std::function<void(const Json&)>;
    /// The injector's entry point (result as JSON text, or null); replaceable for tests.
    using Injector = std::function<Json(const std::string& path, const std::vector<std::string>& contexts,
                                        const std::vector<std::string>& layoutTypes,
                                        const std::vector<std::string>& hidden)>;

    /// Runs a step on the main thread after some seconds, in the link's line of requests.
    using Later = std::function<void(double seconds, std::function<void()> step)>;
    /// Whether the session gave up the request with this id.
    using Cancelled = std::function<bool(const Json& id)>;

    LinkCommands(Services& services, const StateFolders& folders, Send send);
    void setInjector(Injector injector) { injector_ = std::move(injector); }
    /// From now on "await" and "await_idle" are held apart from the line of requests: each looks
    /// at the screen a step at a time, and other requests run between its steps, whatever their
    /// number. Without it they wait where they run.
    void holdWaits(Later later, Cancelled cancelled);

    void handle(const Json& request);

private:
    struct Held;
    /// Starts holding a wait; false when inspection cannot step it (the command runs as any other).
    bool hold(const std::string& cmd, const Json& request);
    void step(const std::shared_ptr<Held>& held);
    /// The reply's outcome, then the element tree once the screen has settled, when asked for.
    void answer(Json& reply, const Interaction::Result& result);
    void inject(const Json& request, Json& reply);
    void injectFile(const Json& request, Json& reply);
    void touch(const std::string& cmd, const Json& request, Json& reply);
    void flash(const Json& request, Json& reply);
    void interaction(const std::string& cmd, const Json& request, Json& reply);
    void takeOwnInits(const Json& request);
    std::string rerenderText(const std::vector<std::string>& types);

    Services& services_;
    const StateFolders& folders_;
    Send send_;
    Injector injector_;
    Later later_;
    Cancelled cancelled_;
};

}  // namespace pevra::runtime
