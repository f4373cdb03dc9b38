#pragma once
#include "support/Json.h"
#include "support/PevraError.h"
#include "xcode/Xcodes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct PvObject;

/// The simulator bridge: a booted simulator's framebuffer, touch and rotation input, accessibility
/// tree, memory warnings and debug colours, reached through the simulator's private frameworks
/// (CoreSimulator, SimulatorKit, AccessibilityPlatformTranslation), which are loaded at run time and
/// reached by class and selector names only. A missing piece is an error or a false answer, never a
/// crash. Every call that takes a `SimBridgeError*` accepts nullptr.
namespace pevra {

/// An error of the bridge (domain "Pevra", a small code, a lower-case text) or one a framework
/// gave, passed on unchanged.
struct SimBridgeError {
    std::string domain;
    long code = 0;
    std::string text;
    bool operator==(const SimBridgeError&) const = default;
};

/// What the throwing factories throw; what() is the error's text.
class SimBridgeFailure : public PevraError {
public:
    explicit SimBridgeFailure(SimBridgeError e) : PevraError(e.text), error(std::move(e)) {}
    SimBridgeError error;
};

/// A retained framework object (released when the last holder lets go).
using SimObject = std::shared_ptr<PvObject>;

/// Loads CoreSimulator from its fixed system location (through Tools::path) and SimulatorKit;
/// true once CoreSimulator is loaded. A failed load is tried again on the next call.
bool PevraLoadFrameworks(const std::string& developerDir);
/// SimulatorKit's loader handle, loaded once for the process from the developer folder, else from
/// the Xcode application's "Contents/SharedFrameworks" or "Contents/Frameworks"; null when none.
void* PevraOpenSimulatorKit(const std::string& developerDir);
/// Forgets the loaded frameworks and the translator so a test can load them again from elsewhere.
void PevraForgetFrameworksForTesting();

/// The Developer folder of the Xcode `activeXcode` names ("<Xcode.app>/Contents/Developer"), for
/// callers that have not chosen one; nothing when no Xcode is found or `activeXcode` is empty.
std::optional<std::string> activeDeveloperDir(const Xcodes::ActivePath& activeXcode = Xcodes::activePath);

namespace SimBridgeErrors {
inline constexpr const char* domain = "Pevra";
SimBridgeError make(long code, std::string text);
}

/// The framebuffer surface: a shared-memory file with `height` rows of `bytesPerRow` from `offset`.
struct SimSurface {
    int fd = -1;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    uint32_t format = 0;  // 'BGRA'
    long offset = 0;
};

/// One-shot device calls.
struct PevraSimDevice {
    /// Whether the device answered the memory-warning call (it was then sent).
    static bool simulateMemoryWarningForUDID(const std::string& udid, const std::string& developerDir);
    /// The device's own answer to the debug-colour call; false when it does not answer it.
    /// Options: "debug_color_blended", "debug_color_copies", "debug_color_misaligned", "debug_color_offscreen".
    static bool setCADebugOption(const std::string& option, bool enabled, const std::string& udid,
                                 const std::string& developerDir);
};

/// The live framebuffer of a booted device and its damage and surface-change notices.
class PevraSimDisplay {
public:
    /// CoreSimulator's device object for a UDID (any case); errors 1, 2, 3 or the framework's own.
    static SimObject deviceForUDID(const std::string& udid, const std::string& developerDir, SimBridgeError* error);
    /// Error 4 when the device shows no framebuffer (not booted).
    static std::shared_ptr<PevraSimDisplay> displayForUDID(const std::string& udid, const std::string& developerDir,
                                                           SimBridgeError* error);
    /// displayForUDID() that throws SimBridgeFailure.
    static std::shared_ptr<PevraSimDisplay> forUDID(const std::string& udid, const std::string& developerDir);
    ~PevraSimDisplay();

    /// Reads the framebuffer surface again; true when one was found.
    bool refresh();
    /// Calls `damage` after each drawn frame and `surfaceReplaced` when the surface changed, on the
    /// framework's thread. True when at least the damage callback is registered.
    bool observeDamage(std::function<void()> damage, std::function<void()> surfaceReplaced);
    void stopObserving();

    const SimObject& device() const { return device_; }
    const SimObject& descriptor() const { return descriptor_; }
    const SimObject& surfaceObject() const { return surfaceObject_; }
    const std::optional<std::string>& damageToken() const { return damageToken_; }
    const std::optional<std::string>& surfaceToken() const { return surfaceToken_; }
    std::optional<SimSurface> surface() const;
    /// The surface's change count (IOSurfaceGetSeed): a new value means a new frame; 0 without one.
    uint32_t seed() const;
    /// Width and height in pixels.
    std::pair<double, double> pixelSize() const { return pixelSize_; }
    const std::optional<std::string>& maskURL() const { return maskURL_; }
    const std::optional<std::string>& sensorBarURL() const { return sensorBarURL_; }

private:
    struct Callbacks;
    SimObject device_, descriptor_, surfaceObject_;
    std::optional<std::string> damageToken_, surfaceToken_, maskURL_, sensorBarURL_;
    std::pair<double, double> pixelSize_{0, 0};
    std::unique_ptr<Callbacks> callbacks_;
};

/// Touches and rotation sent the way the Simulator application sends them.
class PevraSimHID {
public:
    /// Errors 9 to 13, the device lookup's, or the HID client's own.
    static std::shared_ptr<PevraSimHID> hidForUDID(const std::string& udid, const std::string& developerDir,
                                                   SimBridgeError* error);
    static std::shared_ptr<PevraSimHID> forUDID(const std::string& udid, const std::string& developerDir);

    /// x, y: fractions of the screen (clamped into 0...1); phase 0 began, 1 moved, 2 ended; edge 0
    /// or 1...4 for a touch starting at a screen edge. False when the message cannot be made or the
    /// client refuses it; a failure reported later is logged.
    bool touch(double x, double y, int phase, int edge = 0);
    /// 1 portrait, 2 upside down, 3 landscape left, 4 landscape right. False when the device's
    /// workspace port is missing or the message cannot be sent within the rotation limit.
    bool rotateTo(int orientation);
    bool down() const { return down_; }

    /// The touch timestamp source (mach_absolute_time); nullptr restores the monotonic clock.
    static void setClock(std::function<uint64_t()> clock);
    /// The rotation send limit in seconds (2 s unless set).
    static void setRotationTimeout(double seconds);
    /// The 108-byte rotation message for a port and an orientation.
    static std::vector<uint8_t> rotationMessage(uint32_t port, int orientation);

    ~PevraSimHID();

private:
    using MouseMessageFn = void* (*)(const void*, const void*, uint32_t, uint32_t, uint32_t, double, double);
    SimObject device_, client_;
    MouseMessageFn mouseMessage_ = nullptr;
    bool down_ = false;
};

/// The simulator's accessibility tree as seen from the host, through the translation framework.
/// Each object tags its requests with its own token, so readings of two devices never mix.
class PevraSimAccessibility {
public:
    /// Errors 10, 11 or the device lookup's.
    static std::shared_ptr<PevraSimAccessibility> accessibilityForUDID(const std::string& udid,
                                                                       const std::string& developerDir,
                                                                       SimBridgeError* error);
    static std::shared_ptr<PevraSimAccessibility> forUDID(const std::string& udid, const std::string& developerDir);
    ~PevraSimAccessibility();

    /// The frontmost application's element, or null.
    SimObject frontmost();
    /// Its label.
    std::optional<std::string> frontmostName();
    /// At most `limit` element descriptions {frame, depth, role, label, value, identifier, enabled};
    /// error 12 when the simulator shows no application.
    std::optional<std::vector<JSONValue>> elementsWithLimit(int limit, SimBridgeError* error);

    /// One element's description at a depth.
    JSONValue describe(PvObject* element, int depth);
    /// Tags the element's translation with this object's token.
    void stamp(PvObject* element);
    const std::string& token() const { return token_; }

    /// How long one request waits for the device (5 s unless set).
    static void setWaitLimit(double seconds);

private:
    SimObject frontmostInReading();
    SimObject translator_, device_;
    std::string token_;
};

/// The strings of the accessibility bridge: a non-empty string as is, an attributed string's
/// plain text, any other object's description; nothing for nil and empty strings.
std::optional<std::string> PevraAXString(PvObject* object);

}  // namespace pevra
