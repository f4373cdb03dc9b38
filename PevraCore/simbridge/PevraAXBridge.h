#pragma once
// The translator's bridge delegate: carries its requests to the device the request's token was
// registered for and waits a bounded time for the answer.
#include "simbridge/SimBridge.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pevra {

class PevraAXBridge : public std::enable_shared_from_this<PevraAXBridge> {
public:
    /// The one bridge of the process.
    static std::shared_ptr<PevraAXBridge> shared();
    ~PevraAXBridge();

    /// The delegate object to install on the translator (borrowed).
    PvObject* delegate() const { return delegate_; }

    /// The device the most recent reading pointed the bridge at.
    void setDevice(SimObject device);
    SimObject device() const;

    /// Requests tagged with `token` go to `device` while registered.
    void registerToken(const std::string& token, SimObject device);
    void unregisterToken(const std::string& token);
    /// A new reading of `token` starts: requests wait for the device again.
    void beginReading(const std::string& token);

    /// Turns one translator request into the device's response (retained), or the empty response.
    PvObject* request(const std::string& token, PvObject* request);

    static void setWaitLimit(double seconds);

private:
    PevraAXBridge();
    struct Route {
        SimObject device;
        std::atomic<bool> timedOut{false};
    };
    mutable std::mutex mutex_;
    SimObject device_;
    std::map<std::string, std::shared_ptr<Route>> routes_;
    PvObject* delegate_ = nullptr;
};

/// AXPTranslatorResponse's empty response when the framework has it, else null (retained).
PvObject* PevraAXEmptyResponse();

}  // namespace pevra
