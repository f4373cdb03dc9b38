// The device's framebuffer surface and its damage and surface-change callbacks.
#include "simbridge/SimBridge.h"
#include "simbridge/SimRuntime.h"

#include <random>

namespace pevra {

using namespace SimRuntime;

namespace {
using RegisterFn = int (*)(PvObject*, const char*, PvVoidBlock, void*);
using UnregisterFn = int (*)(PvObject*, const char*);

const char* kRegisterDamage = "registerCallbackWithUUID:damageRectanglesCallback:";
const char* kRegisterSurfaces = "registerCallbackWithUUID:ioSurfacesChangeCallback:";
const char* kUnregisterDamage = "unregisterDamageRectanglesCallbackWithUUID:";
const char* kUnregisterSurfaces = "unregisterIOSurfacesChangeCallbackWithUUID:";

// Makes the identifier for one callback registration. The same text has to be given again to
// unregister, which is why the display keeps it in a token member.
std::string newUUID() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    uint64_t a = random(), b = random();
    char text[37];
    snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", uint32_t(a >> 32), uint32_t(a >> 16) & 0xFFFF,
             uint32_t(a) & 0xFFF, uint32_t((b >> 48) & 0x3FFF) | 0x8000, (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    return text;
}

// Prefers the object's own text and falls back to its description, so only a null object gives
// nothing.
std::optional<std::string> urlPath(PvObject* url) {
    if (!url) return std::nullopt;
    if (const char* text = PvStringText(url)) return std::string(text);
    return describe(url);
}
}  // namespace

/// The blocks handed to the framework; they live until the registrations are gone.
struct PevraSimDisplay::Callbacks {
    // Either function may be empty; the handlers below check before calling, so a caller can
    // observe just one kind of event.
    std::function<void()> damage, surfaceReplaced;
    static void onDamage(void* self) {
        auto* c = static_cast<Callbacks*>(self);
        if (c->damage) c->damage();
    }
    static void onSurface(void* self) {
        auto* c = static_cast<Callbacks*>(self);
        if (c->surfaceReplaced) c->surfaceReplaced();
    }
};

// Finds the device and its first usable surface. The mask and sensor bar are optional, and their
// absence is not an error; having no usable port is, with code 4.
std::shared_ptr<PevraSimDisplay> PevraSimDisplay::displayForUDID(const std::string& udid, const std::string& developerDir,
                                                                 SimBridgeError* error) {
    auto device = deviceForUDID(udid, developerDir, error);
    if (!device) return nullptr;
    auto display = std::shared_ptr<PevraSimDisplay>(new PevraSimDisplay);
    display->device_ = device;
    if (auto typeOf = methodAs<PvObject* (*)(PvObject*)>(device.get(), "deviceType")) {
        SimObject type = adopt(typeOf(device.get()));
        if (auto mask = methodAs<PvObject* (*)(PvObject*)>(type.get(), "framebufferMaskURL"))
            display->maskURL_ = urlPath(adopt(mask(type.get())).get());
        if (auto bar = methodAs<PvObject* (*)(PvObject*)>(type.get(), "sensorBarImageURL"))
            display->sensorBarURL_ = urlPath(adopt(bar(type.get())).get());
    }
    if (display->refresh()) return display;
    setError(error, SimBridgeErrors::make(4, "no display port (is the simulator booted?)"));
    return nullptr;
}

std::shared_ptr<PevraSimDisplay> PevraSimDisplay::forUDID(const std::string& udid, const std::string& developerDir) {
    SimBridgeError error;
    auto display = displayForUDID(udid, developerDir, &error);
    if (!display) throw SimBridgeFailure(error);
    return display;
}

// The framework holds a plain pointer to the callbacks, so the registrations must be withdrawn
// before the members go.
PevraSimDisplay::~PevraSimDisplay() { stopObserving(); }

// Looks through the device's ports in order and takes the first with a large enough surface. The
// members change only on success, so after a failed refresh the previous descriptor, surface and
// size are still in place.
bool PevraSimDisplay::refresh() {
    auto ioOf = methodAs<PvObject* (*)(PvObject*)>(device_.get(), "io");
    SimObject io = ioOf ? adopt(ioOf(device_.get())) : nullptr;
    auto portsOf = methodAs<PvObject* (*)(PvObject*)>(io.get(), "ioPorts");
    if (!portsOf) return false;
    SimObject ports = adopt(portsOf(io.get()));
    for (size_t i = 0; i < PvArrayCount(ports.get()); ++i) {
        PvObject* port = PvArrayAt(ports.get(), i);
        auto descriptorOf = methodAs<PvObject* (*)(PvObject*)>(port, "descriptor");
        if (!descriptorOf) continue;
        SimObject descriptor = adopt(descriptorOf(port));
        auto surfaceOf = methodAs<PvObject* (*)(PvObject*)>(descriptor.get(), "framebufferSurface");
        if (!surfaceOf) continue;
        SimObject surface = adopt(surfaceOf(descriptor.get()));
        PvSurface* s = PvSurfaceFrom(surface.get());
        // A port without a surface, or with one narrower than 10 pixels, is passed over and the
        // search goes on.
        if (!s || IOSurfaceGetWidth(s) < 10) continue;
        descriptor_ = descriptor;
        surfaceObject_ = surface;
        pixelSize_ = {double(IOSurfaceGetWidth(s)), double(IOSurfaceGetHeight(s))};
        return true;
    }
    return false;
}

// Describes the surface found by the last successful refresh; it does not ask the device again, so
// a replaced surface shows up only after another refresh.
std::optional<SimSurface> PevraSimDisplay::surface() const {
    PvSurface* s = PvSurfaceFrom(surfaceObject_.get());
    if (!s) return std::nullopt;
    return SimSurface{s->fd, s->width, s->height, s->bytesPerRow, s->format, s->offset};
}

uint32_t PevraSimDisplay::seed() const { return IOSurfaceGetSeed(PvSurfaceFrom(surfaceObject_.get())); }

// Replaces any earlier observation, even when the new one then fails. Damage callbacks are
// required, while a descriptor without surface callbacks is accepted and still gives true.
bool PevraSimDisplay::observeDamage(std::function<void()> damage, std::function<void()> surfaceReplaced) {
    stopObserving();
    auto registerDamage = methodAs<RegisterFn>(descriptor_.get(), kRegisterDamage);
    if (!registerDamage) return false;
    // One heap object serves both registrations. Moving the unique_ptr later does not change its
    // address, so the pointer given to the framework stays valid.
    auto callbacks = std::make_unique<Callbacks>(Callbacks{std::move(damage), std::move(surfaceReplaced)});
    damageToken_ = newUUID();
    if (registerDamage(descriptor_.get(), damageToken_->c_str(), &Callbacks::onDamage, callbacks.get()) != 0) {
        // Nothing was registered, so the token is cleared to keep stopObserving from withdrawing
        // it.
        damageToken_.reset();
        return false;
    }
    if (auto registerSurfaces = methodAs<RegisterFn>(descriptor_.get(), kRegisterSurfaces)) {
        surfaceToken_ = newUUID();
        if (registerSurfaces(descriptor_.get(), surfaceToken_->c_str(), &Callbacks::onSurface, callbacks.get()) != 0) {
            // The framework refused half way: take back what was registered.
            callbacks_ = std::move(callbacks);
            // The callbacks have to be in the member by now, because stopObserving decides there
            // whether to free them. Both tokens are still set, so it tries to withdraw both.
            stopObserving();
            return false;
        }
    }
    callbacks_ = std::move(callbacks);
    return true;
}

// Withdraws whatever is registered and then frees the callbacks. With no tokens set it does
// nothing to the framework, so it can be called repeatedly and before any observation.
void PevraSimDisplay::stopObserving() {
    bool released = true;
    auto drop = [&](std::optional<std::string>& token, const char* selector) {
        if (!token) return;
        auto unregister = methodAs<UnregisterFn>(descriptor_.get(), selector);
        // A missing method counts as a refusal too, since either way the framework may still hold
        // the pointer.
        if (!unregister || unregister(descriptor_.get(), token->c_str()) != 0) released = false;
        // Cleared even after a refusal, so each registration is withdrawn at most once.
        token.reset();
    };
    drop(damageToken_, kUnregisterDamage);
    drop(surfaceToken_, kUnregisterSurfaces);
    // A block the framework may still call must outlive us: it is left behind rather than freed.
    if (!released) (void)callbacks_.release();
    // Frees the callbacks once all registrations are gone; after the release above the member is
    // already empty and this does nothing.
    callbacks_.reset();
}

}  // namespace pevra
