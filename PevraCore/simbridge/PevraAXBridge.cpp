/*
 * Answers the accessibility translator's requests by forwarding each one to a device's
 * asynchronous call and blocking until the completion runs or a time limit passes. The translator
 * talks to a hand-built delegate object, whose callback method makes a block for a token; that
 * block leads back to PevraAXBridge::request, which finds the token's route and sends. The
 * bridge's mutex guards the routes and the current device but is let go before the wait, so other
 * tokens can be served meanwhile. A token has to be registered first, and after a time-out its
 * route answers empty until beginReading clears the flag.
 */
#include "simbridge/PevraAXBridge.h"
#include "simbridge/SimRuntime.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

namespace pevra {

using namespace SimRuntime;

namespace {
const char* kSendRequest = "sendAccessibilityRequestAsync:completionQueue:completionHandler:";
using SendRequestFn = void (*)(PvObject*, PvObject*, void*, PvAXCompletion, void*);

std::atomic<double> gWaitLimit{5.0};

/// The delegate object: a framework-less class whose methods are the bridge's.
struct Delegate {
    // Must stay the first member: the code casts between PvObject* and Delegate*, which only works
    // while both share one address.
    PvObject base;
    // Held by pointer because the delegate's memory comes from calloc, which runs no constructor;
    // delegateDestroy deletes it. It is weak because the bridge itself holds the delegate, and a
    // strong pointer would keep both alive in a circle.
    std::weak_ptr<PevraAXBridge>* bridge;
};

struct BlockContext {
    std::weak_ptr<PevraAXBridge> bridge;
    std::string token;
};

PvObject* callBlock(void* context, PvObject* request) {
    auto* c = static_cast<BlockContext*>(context);
    // The block holds the bridge weakly.
    if (auto bridge = c->bridge.lock()) return bridge->request(c->token, request);
    return PevraAXEmptyResponse();
}
void releaseBlock(void* context) { delete static_cast<BlockContext*>(context); }

PvAXRequestBlock bridgeCallback(PvObject* self, const char* token) {
    auto* d = reinterpret_cast<Delegate*>(self);
    // Each block gets its own context, which releaseBlock deletes. A null token becomes an empty
    // string, since std::string cannot be built from null.
    return PvAXRequestBlock{callBlock, new BlockContext{*d->bridge, token ? token : ""}, releaseBlock};
}
PvRect convertFrame(PvObject*, PvRect frame, const char*) { return frame; }
PvObject* rootParent(PvObject*, const char*) { return nullptr; }

const void* delegateMethod(const PvObject*, const char* selector) {
    if (std::strcmp(selector, "accessibilityTranslationDelegateBridgeCallbackWithToken:") == 0)
        return reinterpret_cast<const void*>(&bridgeCallback);
    if (std::strcmp(selector, "accessibilityTranslationConvertPlatformFrameToSystem:withToken:") == 0)
        return reinterpret_cast<const void*>(&convertFrame);
    if (std::strcmp(selector, "accessibilityTranslationRootParentWithToken:") == 0)
        return reinterpret_cast<const void*>(&rootParent);
    return nullptr;
}
int delegateResponds(const PvObject* self, const char* selector) { return delegateMethod(self, selector) != nullptr; }
void delegateDestroy(PvObject* self) { delete reinterpret_cast<Delegate*>(self)->bridge; }

const PvClass kDelegate = {"PevraAXBridge", delegateResponds, delegateDestroy, nullptr, nullptr, delegateMethod};

/// One request's answer; lives as long as either the waiter or the device's completion needs it.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // A retained reference, given back by the destructor; request retains once more for its own
    // caller.
    PvObject* response = nullptr;
    ~Waiter() { PvRelease(response); }
};

// Owns the heap-allocated shared_ptr passed as context, so it may run only once per send. That
// share keeps the Waiter alive when the answer comes after request has timed out and returned.
void completion(void* context, PvObject* response) {
    auto* holder = static_cast<std::shared_ptr<Waiter>*>(context);
    {
        std::lock_guard lock((*holder)->mutex);
        (*holder)->response = PvRetain(response);
        (*holder)->done = true;
    }
    (*holder)->cv.notify_all();
    // Comes after the notify, because this may drop the last share and destroy the condition
    // variable with it.
    delete holder;
}
}  // namespace

PvObject* PevraAXEmptyResponse() {
    auto empty = reinterpret_cast<PvObject* (*)()>(classMethod("AXPTranslatorResponse", "emptyResponse"));
    return empty ? empty() : nullptr;
}

void PevraAXBridge::setWaitLimit(double seconds) { gWaitLimit.store(seconds); }
void PevraSimAccessibility::setWaitLimit(double seconds) { PevraAXBridge::setWaitLimit(seconds); }

std::shared_ptr<PevraAXBridge> PevraAXBridge::shared() {
    static std::shared_ptr<PevraAXBridge> bridge = [] {
        auto b = std::shared_ptr<PevraAXBridge>(new PevraAXBridge);
        auto* d = static_cast<Delegate*>(calloc(1, sizeof(Delegate)));
        PvObjectInit(&d->base, &kDelegate);
        // The weak pointer can only be made once the shared_ptr exists, so this is done here and
        // not in the constructor.
        d->bridge = new std::weak_ptr<PevraAXBridge>(b);
        b->delegate_ = &d->base;
        return b;
    }();
    return bridge;
}

PevraAXBridge::PevraAXBridge() = default;
PevraAXBridge::~PevraAXBridge() { PvRelease(delegate_); }

void PevraAXBridge::setDevice(SimObject device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

SimObject PevraAXBridge::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void PevraAXBridge::registerToken(const std::string& token, SimObject device) {
    auto route = std::make_shared<Route>();
    route->device = std::move(device);
    std::lock_guard lock(mutex_);
    // Registering a token again replaces its route, which also starts with a clear time-out flag;
    // a request already under way keeps the old route through its own shared_ptr.
    routes_[token] = route;
}

void PevraAXBridge::unregisterToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    routes_.erase(token);
}

void PevraAXBridge::beginReading(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (auto it = routes_.find(token); it != routes_.end()) it->second->timedOut.store(false);
}

PvObject* PevraAXBridge::request(const std::string& token, PvObject* request) {
    std::shared_ptr<Route> route;
    {
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find(token); it != routes_.end()) route = it->second;
    }
    // Unknown tokens never reach a device; after one time-out the reading goes on without waiting.
    if (!request || !route || route->timedOut.load()) return PevraAXEmptyResponse();
    auto send = methodAs<SendRequestFn>(route->device.get(), kSendRequest);
    if (!send) return PevraAXEmptyResponse();
    auto waiter = std::make_shared<Waiter>();
    // Sent before the waiter's mutex is taken, so a completion that runs inside this very call can
    // lock it without a deadlock.
    send(route->device.get(), request, nullptr, &completion, new std::shared_ptr<Waiter>(waiter));
    std::unique_lock lock(waiter->mutex);
    // The predicate covers an answer that arrived before the wait began as well as wake-ups
    // without an answer.
    if (!waiter->cv.wait_for(lock, std::chrono::duration<double>(gWaitLimit.load()), [&] { return waiter->done; })) {
        // Limits the cost of a silent device to about one wait per reading: with the default of 5
        // seconds, 20 unanswered requests in a row take about 5 seconds and not 100.
        route->timedOut.store(true);
        return PevraAXEmptyResponse();
    }
    if (!waiter->response) return PevraAXEmptyResponse();
    return PvRetain(waiter->response);
}

}  // namespace pevra
