// SimulatorKit for the stand-in platform: the Indigo mouse message and the HID clients that write
// touch messages to the device daemon's "hid.sock".
//
// Mouse message made by IndigoHIDMessageForMouseNSEvent (192 bytes, little-endian, zero where not
// named): 0 size 192; 24 payload size 144; 28 kind 1; 32 count 11; 48 target; 56 event code
// (1 down, 6 dragged, 2 up); 60 x and 68 y as doubles (the first point); 76 edge; 80 and 88 the
// two doubles given.
#include "Knobs.h"
#include "PvObjC.h"
#include "UnixSocket.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace {

const char* kErrorDomain = "com.apple.SimulatorKit";
constexpr size_t kMouseMessageSize = 192;
constexpr size_t kTouchMessageSize = 320;

int respondsFn(const PvObject*, const char* selector) { return !pvknobs::selectorAbsent(selector); }

struct Pending {
    PvSendCompletion completion;
    void* context;
};

/// The connection to the daemon: messages out, one answer byte back per message.
struct ClientState {
    int fd = -1;
    std::atomic<bool> closing{false};
    std::mutex mutex;
    std::deque<Pending> pending;
    std::thread reader;

    void readLoop() {
        unsigned char answer;
        while (recv(fd, &answer, 1, 0) == 1) {
            Pending p{};
            {
                std::lock_guard lock(mutex);
                if (pending.empty()) continue;
                p = pending.front();
                pending.pop_front();
            }
            PvError* error = answer == 0 ? nullptr : PvErrorCreate(kErrorDomain, 5, "The device dropped the HID message.");
            if (p.completion) p.completion(p.context, error);
            PvErrorFree(error);
        }
        std::deque<Pending> left;
        {
            std::lock_guard lock(mutex);
            left.swap(pending);
        }
        // A client let go of by its owner drops what is still in flight without a word.
        if (closing.load()) return;
        PvError* error = PvErrorCreate(kErrorDomain, 6, "The connection to the device was lost.");
        for (auto& p : left)
            if (p.completion) p.completion(p.context, error);
        PvErrorFree(error);
    }
};

struct Client {
    PvObject base;
    ClientState* state;
};

void clientDestroy(PvObject* self) {
    auto* s = reinterpret_cast<Client*>(self)->state;
    s->closing.store(true);
    shutdown(s->fd, SHUT_RDWR);
    if (s->reader.joinable()) s->reader.join();
    close(s->fd);
    delete s;
}

PvObject* makeClient(const PvClass* isa, PvObject* device, PvError** error) {
    std::string refuse = pvknobs::env("PEVRA_SIMFW_REFUSE");
    if (refuse == "1") return nullptr;
    if (refuse == "error") {
        PvErrorSet(error, PvErrorCreate(kErrorDomain, 1, "The device refused the HID connection."));
        return nullptr;
    }
    PvObject* path = PvValueForKey(device, "devicePath");
    std::string socketPath = std::string(PvStringText(path) ? PvStringText(path) : "") + "/hid.sock";
    PvRelease(path);
    int fd = pvsocket::connectTo(socketPath, SOCK_STREAM);
    if (fd < 0) {
        PvErrorSet(error, PvErrorCreate(kErrorDomain, 2, "The device is not booted."));
        return nullptr;
    }
    auto* c = static_cast<Client*>(calloc(1, sizeof(Client)));
    PvObjectInit(&c->base, isa);
    c->state = new ClientState;
    c->state->fd = fd;
    c->state->reader = std::thread([s = c->state] { s->readLoop(); });
    return &c->base;
}

int sendMessage(PvObject* client, void* message, int freeWhenDone, PvSendCompletion completion, void* context) {
    auto* s = reinterpret_cast<Client*>(client)->state;
    std::lock_guard lock(s->mutex);
    const char* bytes = static_cast<const char*>(message);
    size_t done = 0;
    while (done < kTouchMessageSize) {
        ssize_t n = send(s->fd, bytes + done, kTouchMessageSize - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    if (freeWhenDone) free(message);
    if (done != kTouchMessageSize) return 1;
    s->pending.push_back({completion, context});
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int PvExports(const char* symbol) { return !pvknobs::symbolAbsent(symbol); }

__attribute__((visibility("default"))) extern const PvClass PvClass_SimulatorKit_SimDeviceLegacyHIDClient;
const PvClass PvClass_SimulatorKit_SimDeviceLegacyHIDClient = {
    "SimulatorKit.SimDeviceLegacyHIDClient", respondsFn, clientDestroy, nullptr, nullptr, nullptr};
__attribute__((visibility("default"))) extern const PvClass PvClass_SimDeviceLegacyClient;
const PvClass PvClass_SimDeviceLegacyClient = {"SimDeviceLegacyClient", respondsFn,
                                                                                     clientDestroy, nullptr, nullptr, nullptr};

__attribute__((visibility("default"))) void* IndigoHIDMessageForMouseNSEvent(const PvPoint* point, const PvPoint* point2,
                                                                              uint32_t target, uint32_t eventCode,
                                                                              uint32_t edge, double a, double b) {
    (void)point2;
    if (!point) return nullptr;
    auto* m = static_cast<unsigned char*>(calloc(1, kMouseMessageSize));
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(m + at, &v, 4); };
    auto putDouble = [&](size_t at, double v) { std::memcpy(m + at, &v, 8); };
    put32(0, kMouseMessageSize);
    put32(24, 144);
    m[28] = 1;
    put32(32, 11);
    put32(48, target);
    put32(56, eventCode);
    putDouble(60, point->x);
    putDouble(68, point->y);
    put32(76, edge);
    putDouble(80, a);
    putDouble(88, b);
    return m;
}

/// `init…` methods are constructors: they take no receiver and answer a retained client or NULL.
__attribute__((visibility("default"))) PvObject* SimulatorKit_SimDeviceLegacyHIDClient_initWithDevice_error_(PvObject* device,
                                                                                                            PvError** error) {
    return makeClient(&PvClass_SimulatorKit_SimDeviceLegacyHIDClient, device, error);
}
__attribute__((visibility("default"))) PvObject* SimDeviceLegacyClient_initWithDevice_error_(PvObject* device, PvError** error) {
    return makeClient(&PvClass_SimDeviceLegacyClient, device, error);
}

/// Writes a 320-byte message. Non-zero when the client refuses it at once; otherwise `completion`
/// runs on the client's reader thread once the device took it (NULL error) or dropped it.
__attribute__((visibility("default"))) int SimulatorKit_SimDeviceLegacyHIDClient_sendWithMessage_freeWhenDone_completionQueue_completion_(
    PvObject* client, void* message, int freeWhenDone, void* queue, PvSendCompletion completion, void* context) {
    (void)queue;
    return sendMessage(client, message, freeWhenDone, completion, context);
}
__attribute__((visibility("default"))) int SimDeviceLegacyClient_sendWithMessage_freeWhenDone_completionQueue_completion_(
    PvObject* client, void* message, int freeWhenDone, void* queue, PvSendCompletion completion, void* context) {
    (void)queue;
    return sendMessage(client, message, freeWhenDone, completion, context);
}

}  // extern "C"
