// Touches as SimulatorKit's HID messages, rotation as a message to the workspace port.
#include "simbridge/SimBridge.h"
#include "simbridge/SimRuntime.h"

#include "platform/MachPort.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace pevra {

using namespace SimRuntime;

namespace {
const char* kSendSelector = "sendWithMessage:freeWhenDone:completionQueue:completion:";
using InitFn = PvObject* (*)(PvObject*, PvError**);
using SendFn = int (*)(PvObject*, void*, int, void*, PvSendCompletion, void*);

std::mutex gClockMutex;
// When set, replaces the system clock for touch times; an empty function brings the system clock
// back.
std::function<uint64_t()> gClock;
std::atomic<double> gRotationTimeout{2.0};

// Gives the time in nanoseconds: 2 seconds and 5 nanoseconds become 2000000005. A replacement
// clock runs with the mutex held, so it must not call setClock, which would lock the same mutex
// again.
uint64_t machAbsoluteTime() {
    {
        std::lock_guard lock(gClockMutex);
        if (gClock) return gClock();
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Copies bytes instead of writing through a uint32_t pointer, so the target needs no alignment;
// the byte order is the machine's own.
void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

void sendDone(void*, const PvError* error) {
    if (error) fmt::print(stderr, "[simbridge] touch send failed: {}\n", error->description ? error->description : "");
}
}  // namespace

void PevraSimHID::setClock(std::function<uint64_t()> clock) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

void PevraSimHID::setRotationTimeout(double seconds) { gRotationTimeout.store(seconds); }

// Checks each thing a touch needs in turn and reports the first one missing under its own code, so
// an object that is returned has a device, a message function and a client able to send.
std::shared_ptr<PevraSimHID> PevraSimHID::hidForUDID(const std::string& udid, const std::string& developerDir,
                                                     SimBridgeError* error) {
    auto device = PevraSimDisplay::deviceForUDID(udid, developerDir, error);
    if (!device) return nullptr;
    if (!PevraOpenSimulatorKit(developerDir)) {
        // Goes two directories up for the error text: /Applications/Xcode.app/Contents/Developer
        // gives /Applications/Xcode.app. Trailing slashes are cut first so they do not count as a
        // level.
        std::string xcode = developerDir;
        for (int i = 0; i < 2; ++i) {
            while (xcode.size() > 1 && xcode.back() == '/') xcode.pop_back();
            auto slash = xcode.rfind('/');
            xcode = slash == std::string::npos ? "" : slash == 0 ? "/" : xcode.substr(0, slash);
        }
        setError(error, SimBridgeErrors::make(9, fmt::format("SimulatorKit.framework not found in {}", xcode)));
        return nullptr;
    }
    auto mouse = symbolAs<MouseMessageFn>("IndigoHIDMessageForMouseNSEvent");
    if (!mouse) {
        setError(error, SimBridgeErrors::make(10, "SimulatorKit has no IndigoHIDMessageForMouseNSEvent"));
        return nullptr;
    }
    std::string className;
    // The names are tried in order and the first class found wins.
    for (const char* name : {"SimulatorKit.SimDeviceLegacyHIDClient", "SimDeviceLegacyClient"})
        if (lookupClass(name)) {
            className = name;
            break;
        }
    if (className.empty()) {
        setError(error, SimBridgeErrors::make(11, "SimulatorKit has no HID client class"));
        return nullptr;
    }
    auto init = reinterpret_cast<InitFn>(classMethod(className, "initWithDevice:error:"));
    // Requested only when the caller wants an error. If the client gives none, code 12 stands in
    // for it.
    PvError* frameworkError = nullptr;
    SimObject client = init ? adopt(init(device.get(), error ? &frameworkError : nullptr)) : nullptr;
    if (!client) {
        setError(error, frameworkError ? takeError(frameworkError) : SimBridgeErrors::make(12, "HID client refused the device"));
        return nullptr;
    }
    if (!responds(client.get(), kSendSelector)) {
        setError(error, SimBridgeErrors::make(13, "HID client cannot send"));
        return nullptr;
    }
    auto hid = std::shared_ptr<PevraSimHID>(new PevraSimHID);
    hid->device_ = device;
    hid->client_ = client;
    hid->mouseMessage_ = mouse;
    return hid;
}

std::shared_ptr<PevraSimHID> PevraSimHID::forUDID(const std::string& udid, const std::string& developerDir) {
    SimBridgeError error;
    auto hid = hidForUDID(udid, developerDir, &error);
    if (!hid) throw SimBridgeFailure(error);
    return hid;
}

PevraSimHID::~PevraSimHID() = default;

// Sends one touch event at a position given as fractions of the screen; values outside 0 to 1 are
// moved to the nearest edge, so 1.3 becomes 1.0. Returns false for a position that is not a
// number, for a message that cannot be built and for a refused send.
bool PevraSimHID::touch(double x, double y, int phase, int edge) {
    // Not a number is no place on the screen.
    if (std::isnan(x) || std::isnan(y)) return false;
    struct {
        double x, y;
    } point{std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
    // Phase 0 becomes code 1, phase 2 stays 2, and other phases become 6.
    uint32_t code = phase == 0 ? 1 : phase == 2 ? 2 : 6;
    // A move without a finger down is dropped but reported as success, so stray moves do not look
    // like failures to the caller.
    if (phase == 1 && !down_) return true;
    auto* message = static_cast<uint8_t*>(mouseMessage_(&point, nullptr, 0x32, code, uint32_t(edge), 1.0, 1.0));
    if (!message) return false;
    // Written before the copy below, which takes bytes 48 to 159 of the message and so carries
    // both coordinates along. Offset 60 is not a multiple of 8, hence the memcpy.
    std::memcpy(message + 60, &point.x, 8);
    std::memcpy(message + 68, &point.y, 8);
    // Room for 32 leading bytes and two records of 144 each, at offsets 32 and 176. calloc leaves
    // the bytes not written below at zero.
    auto* touch = static_cast<uint8_t*>(calloc(1, 320));
    put32(touch + 24, 144);
    touch[28] = 2;
    put32(touch + 32, 11);
    uint64_t now = machAbsoluteTime();
    std::memcpy(touch + 36, &now, 8);
    std::memcpy(touch + 48, message + 48, 112);
    // The second record starts as a copy of the first, so the first must be complete by now, time
    // included. Only then are the two fields at 192 and 196 changed, which correspond to 48 and 52
    // in the first.
    std::memcpy(touch + 176, touch + 32, 144);
    put32(touch + 192, 1);
    put32(touch + 196, 2);
    free(message);
    auto send = methodAs<SendFn>(client_.get(), kSendSelector);
    // The client frees the message (freeWhenDone), also when it refuses it.
    if (!send) {
        free(touch);
        return false;
    }
    // After a refusal down_ keeps its old value, so a failed touch down does not let later moves
    // through.
    if (send(client_.get(), touch, 1, nullptr, &sendDone, nullptr) != 0) return false;
    down_ = phase != 2;
    return true;
}

// Fills a fixed message of 108 bytes, all zero except the fields set here. The value at offset 4
// repeats the vector's length, so the two have to change together.
std::vector<uint8_t> PevraSimHID::rotationMessage(uint32_t port, int orientation) {
    std::vector<uint8_t> m(108, 0);
    put32(&m[0], 0x13);
    put32(&m[4], 108);
    put32(&m[8], port);
    put32(&m[20], 123);
    put32(&m[24], 0x00020032);
    put32(&m[72], 4);
    put32(&m[76], uint32_t(orientation));
    return m;
}

// Looks the port up on each call, so no port is kept from one rotation to the next; port 0 means
// it was not found.
bool PevraSimHID::rotateTo(int orientation) {
    auto lookup = methodAs<uint32_t (*)(PvObject*, const char*, PvError**)>(device_.get(), "lookup:error:");
    uint32_t port = lookup ? lookup(device_.get(), "PurpleWorkspacePort", nullptr) : 0;
    if (port == 0) return false;
    auto message = rotationMessage(port, orientation);
    // The time limit is stored in seconds and sent in milliseconds: 2.0 becomes 2000.
    return MachPort::send(port, message.data(), message.size(), int(std::lround(gRotationTimeout.load() * 1000)));
}

}  // namespace pevra
