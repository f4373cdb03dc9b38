// The session's handles on the simulator from outside the app: touches and rotation through the
// input bridge, the simulator's own accessibility tree, memory warnings and debug colours.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>

#include "session/DeviceControl.h"
#include "simulator/ScreenRecorder.h"
#include "simbridge/SimBridge.h"
#include "support/PevraError.h"
#include "support/PropertyList.h"
#include "platform/Shell.h"
#include "support/Text.h"

namespace pevra {

// Reaches the simulator through bridge objects built on demand and then kept. Touches and rotation
// pass through deviceHID(), while tree reads pass through accessibility(); both caches sit behind
// bridgeLock_, which is released before the bridge is used, so a held tap or a long tree read does
// not block the other path. Tree reads also hold the process-wide accessibility lock, taken before
// bridgeLock_; keep that order. Orientation has two sources, the device turned here or the app's
// runtime turning its interface, and both end in the same stored name and `rotated` event.
DeviceControl::DeviceControl(SessionValues& values, std::shared_ptr<RuntimeLink> link)
    : recorder_(std::make_shared<ScreenRecorder>()), values_(values), link_(std::move(link)) {}

std::shared_ptr<PevraSimAccessibility> DeviceControl::accessibility(const std::string& udid) {
    std::lock_guard g(bridgeLock_);
    // The flag, not the pointer, records the attempt: a null result is kept too, so a bridge that
    // could not be made is not tried again on each call.
    if (!systemAXMade_) {
        systemAX_ = PevraSimAccessibility::accessibilityForUDID(udid, DeviceSupport::bridgeDeveloperDir(), nullptr);
        systemAXMade_ = true;
    }
    return systemAX_;
}

std::shared_ptr<PevraSimHID> DeviceControl::deviceHID() {
    // Checked before the flag is touched, so a call made before a device exists does not use up
    // the single attempt.
    auto dev = values_.device();
    if (!dev) return nullptr;
    std::lock_guard g(bridgeLock_);
    if (!hidMade_) {
        hid_ = PevraSimHID::hidForUDID(dev->udid, DeviceSupport::bridgeDeveloperDir(), nullptr);
        hidMade_ = true;
    }
    return hid_;
}

std::shared_ptr<PevraSimHID> DeviceControl::madeHID() {
    std::lock_guard g(bridgeLock_);
    return hid_;
}

std::pair<std::optional<std::string>, std::vector<DeviceSupport::SystemElement>> DeviceControl::systemElements(int limit) {
    auto dev = values_.device();
    if (!dev) throw PevraError("no simulator yet");
    std::lock_guard axLock(DeviceSupport::systemAXLock());
    auto ax = accessibility(dev->udid);
    if (!ax) throw PevraError("this Xcode's simulator can't be read from outside the app");
    SimBridgeError error;
    // A negative limit is read as 0.
    auto read = ax->elementsWithLimit(std::max(limit, 0), &error);
    if (!read) throw SimBridgeFailure(error);
    std::vector<DeviceSupport::SystemElement> elements;
    elements.reserve(read->size());
    for (const auto& d : *read) elements.push_back(DeviceSupport::SystemElement::from(d));
    std::optional<std::string> front;
    // Only the first element at depth 0 can name the app. If its label is blank the search still
    // ends and the name stays empty, rather than coming from a later root.
    for (const auto& e : elements) {
        if (e.depth != 0) continue;
        std::string name(Text::trim(e.label));
        if (!name.empty()) front = name;
        break;
    }
    return {front, elements};
}

bool DeviceControl::deviceTapFraction(double x, double y) {
    auto bridge = deviceHID();
    if (!bridge) return false;
    // A refused down ends the tap, so no up is sent for a touch that never began.
    if (!bridge->touch(x, y, 0)) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(tapHold.load()));
    return bridge->touch(x, y, 2);
}

bool DeviceControl::deviceTap(double x, double y, bool normalized) {
    if (!values_.device()) return false;
    // Points are scaled by the stored screen size, which is 402 by 874 until noteScreen() takes a
    // reply from the app.
    const auto [fx, fy] = DeviceSupport::deviceFraction(x, y, normalized, screenSize(), orientation());
    return deviceTapFraction(fx, fy);
}

bool DeviceControl::rotateDevice(const std::string& orientation) {
    // A name the device does not know is not taken as upright: the runtime words the refusal.
    if (orientation != "portrait" && DeviceSupport::orientationValue(orientation) == 1) return false;
    auto bridge = deviceHID();
    if (!bridge || !bridge->rotateTo(DeviceSupport::orientationValue(orientation))) return false;
    // Leaves `byRuntime` false, so startUpright() does not take this turn for one made by the
    // app's runtime.
    setOrientation(orientation);
    values_.send(SessionTypes::Event::rotated(orientation));
    return true;
}

void DeviceControl::noteRotation(const JSONValue& command, const JSONValue& reply) {
    // Without the input bridge the runtime turns the app; the recorded orientation must follow,
    // or pictures keep the upright frame around a sideways interface.
    if (!reply.is_object() || reply.value("ok", JSONValue()) != true) return;
    auto name = command.find("orientation");
    if (name == command.end() || !name->is_string()) return;
    auto shown = DeviceSupport::orientationShowing(name->get<std::string>());
    if (!shown) return;
    {
        std::lock_guard g(screenLock_);
        orientation_ = *shown;
        orientationByRuntime_ = true;
    }
    // Sent after the block has released screenLock_, which is not recursive: a receiver calling
    // orientation() on this thread would otherwise deadlock.
    values_.send(SessionTypes::Event::rotated(*shown));
}

std::optional<std::string> DeviceControl::frontmostAppName() {
    auto dev = values_.device();
    if (!dev) return std::nullopt;
    std::lock_guard axLock(DeviceSupport::systemAXLock());
    auto ax = accessibility(dev->udid);
    return ax ? ax->frontmostName() : std::nullopt;
}

std::optional<std::string> DeviceControl::appDisplayName() const {
    auto built = values_.settings();
    if (!built) return std::nullopt;
    auto plist = PropertyList::read(built->productPath + "/Info.plist");
    if (!plist || !plist->is_object()) return std::nullopt;
    // The display name wins; a key that is absent or not a string falls through to the next one,
    // but an empty string is returned as found.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
        if (auto it = plist->find(key); it != plist->end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

bool DeviceControl::simulateMemoryWarning() const {
    auto dev = values_.device();
    return dev && PevraSimDevice::simulateMemoryWarningForUDID(dev->udid, DeviceSupport::bridgeDeveloperDir());
}

bool DeviceControl::setRenderDebug(const std::string& debugOption, bool on) const {
    auto dev = values_.device();
    return dev && PevraSimDevice::setCADebugOption(debugOption, on, dev->udid, DeviceSupport::bridgeDeveloperDir());
}

}  // namespace pevra
