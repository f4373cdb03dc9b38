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

namespace {

std::string textOf(const JSONValue& d, const char* key) {
    auto it = d.find(key);
    return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// At most `count` user-perceived characters of a text.
std::string firstCharacters(const std::string& text, size_t count) {
    auto clusters = Text::graphemes(text);
    if (clusters.size() <= count) return text;
    std::string out;
    for (size_t i = 0; i < count; ++i) out.append(clusters[i]);
    return out;
}

std::string wholeNumber(double v) {
    if (!std::isfinite(v)) return "0";
    return std::to_string(static_cast<int64_t>(std::clamp(std::trunc(v), -9.2e18, 9.2e18)));
}

bool visible(const DeviceSupport::SystemElement& e) { return e.frame.width > 0 && e.frame.height > 0; }

}  // namespace

DeviceSupport::SystemElement DeviceSupport::SystemElement::from(const JSONValue& d) {
    DeviceSupport::SystemElement e;
    if (!d.is_object()) return e;
    e.role = textOf(d, "role");
    e.label = textOf(d, "label");
    e.value = textOf(d, "value");
    e.identifier = textOf(d, "identifier");
    if (auto f = d.find("frame"); f != d.end() && f->is_array() && f->size() == 4 &&
                                  std::all_of(f->begin(), f->end(), [](const JSONValue& v) { return v.is_number(); }))
        e.frame = {(*f)[0].get<double>(), (*f)[1].get<double>(), (*f)[2].get<double>(), (*f)[3].get<double>()};
    if (auto it = d.find("enabled"); it != d.end() && it->is_boolean()) e.enabled = it->get<bool>();
    if (auto it = d.find("depth"); it != d.end() && it->is_number_integer()) e.depth = it->get<int64_t>();
    return e;
}

std::string DeviceSupport::bridgeDeveloperDir() {
    if (auto dir = Shell::developerDir()) return *dir;
    if (auto dir = activeDeveloperDir()) return *dir;
    return "/Applications/Xcode.app/Contents/Developer";
}

std::mutex& DeviceSupport::systemAXLock() {
    static std::mutex lock;
    return lock;
}

DeviceControl::DeviceControl(SessionValues& values, std::shared_ptr<RuntimeLink> link)
    : recorder_(std::make_shared<ScreenRecorder>()), values_(values), link_(std::move(link)) {}

std::shared_ptr<PevraSimAccessibility> DeviceControl::accessibility(const std::string& udid) {
    std::lock_guard g(bridgeLock_);
    if (!systemAXMade_) {
        systemAX_ = PevraSimAccessibility::accessibilityForUDID(udid, DeviceSupport::bridgeDeveloperDir(), nullptr);
        systemAXMade_ = true;
    }
    return systemAX_;
}

std::shared_ptr<PevraSimHID> DeviceControl::deviceHID() {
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
    auto read = ax->elementsWithLimit(std::max(limit, 0), &error);
    if (!read) throw SimBridgeFailure(error);
    std::vector<DeviceSupport::SystemElement> elements;
    elements.reserve(read->size());
    for (const auto& d : *read) elements.push_back(DeviceSupport::SystemElement::from(d));
    std::optional<std::string> front;
    for (const auto& e : elements) {
        if (e.depth != 0) continue;
        std::string name(Text::trim(e.label));
        if (!name.empty()) front = name;
        break;
    }
    return {front, elements};
}

std::string DeviceSupport::describe(const std::vector<DeviceSupport::SystemElement>& elements, const std::optional<std::string>& front) {
    std::vector<std::string> lines;
    lines.push_back("on screen: " + front.value_or("a system alert or SpringBoard") +
                    "  (read from the simulator: system alerts, the keyboard and SpringBoard included; frames x,y "
                    "w\u00d7h in points)");
    for (const auto& e : elements) {
        if (!visible(e)) continue;
        if (e.label.empty() && e.value.empty() && e.identifier.empty() && e.depth > 0) continue;
        std::string line(size_t(std::clamp<int64_t>(e.depth, 0, 12)) * 2, ' ');
        line += e.role.empty() ? "element" : Text::lowercased(e.role);
        if (!e.label.empty()) line += " \u201c" + e.label + "\u201d";
        if (!e.value.empty() && e.value != e.label) line += " value=\u201c" + firstCharacters(e.value, 80) + "\u201d";
        if (!e.identifier.empty()) line += " #" + e.identifier;
        if (!e.enabled) line += " (disabled)";
        line += "  " + wholeNumber(e.frame.x) + "," + wholeNumber(e.frame.y) + " " + wholeNumber(e.frame.width) +
                "\u00d7" + wholeNumber(e.frame.height);
        lines.push_back(std::move(line));
    }
    return Text::joined(lines, "\n");
}

std::optional<DeviceSupport::SystemElement> DeviceSupport::match(const std::vector<DeviceSupport::SystemElement>& elements,
                                                     const std::optional<std::string>& label,
                                                     const std::optional<std::string>& identifier) {
    std::vector<const DeviceSupport::SystemElement*> candidates;
    for (const auto& e : elements)
        if (e.enabled && visible(e)) candidates.push_back(&e);
    if (identifier && !identifier->empty())
        for (auto* e : candidates)
            if (e->identifier == *identifier) return *e;
    if (!label || label->empty()) return std::nullopt;
    const std::string wanted = Text::lowercased(*label);
    std::stable_partition(candidates.begin(), candidates.end(), [](const DeviceSupport::SystemElement* e) {
        return Text::contains(Text::lowercased(e->role), "button");
    });
    for (auto* e : candidates)
        if (e->label == *label) return *e;
    for (auto* e : candidates)
        if (Text::lowercased(e->label) == wanted) return *e;
    for (auto* e : candidates)
        if (Text::startsWith(Text::lowercased(e->label), wanted)) return *e;
    return std::nullopt;
}

bool DeviceControl::deviceTapFraction(double x, double y) {
    auto bridge = deviceHID();
    if (!bridge) return false;
    if (!bridge->touch(x, y, 0)) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(tapHold.load()));
    return bridge->touch(x, y, 2);
}

std::pair<double, double> DeviceSupport::uprightSize(std::pair<double, double> screen) {
    return {std::min(screen.first, screen.second), std::max(screen.first, screen.second)};
}

std::pair<double, double> DeviceSupport::deviceFraction(double x, double y, bool normalized, std::pair<double, double> screen,
                                                  const std::string& orientation) {
    // The runtime reports the screen as the interface shows it; the input bridge's fractions are of
    // the device held upright, as the simulator's digitizer is.
    const int turn = DeviceSupport::orientationValue(orientation);
    const auto [width, height] = DeviceSupport::uprightSize(screen);
    if (!normalized) {
        const bool sideways = turn >= 3;
        x /= sideways ? height : width;
        y /= sideways ? width : height;
    }
    switch (turn) {
    case 2: return {1 - x, 1 - y};
    case 3: return {1 - y, x};
    case 4: return {y, 1 - x};
    default: return {x, y};
    }
}

bool DeviceControl::deviceTap(double x, double y, bool normalized) {
    if (!values_.device()) return false;
    const auto [fx, fy] = DeviceSupport::deviceFraction(x, y, normalized, screenSize(), orientation());
    return deviceTapFraction(fx, fy);
}

int DeviceSupport::orientationValue(const std::string& orientation) {
    if (orientation == "portraitUpsideDown") return 2;
    if (orientation == "landscapeLeft") return 3;
    if (orientation == "landscapeRight") return 4;
    return 1;
}

bool DeviceControl::rotateDevice(const std::string& orientation) {
    // A name the device does not know is not taken as upright: the runtime words the refusal.
    if (orientation != "portrait" && DeviceSupport::orientationValue(orientation) == 1) return false;
    auto bridge = deviceHID();
    if (!bridge || !bridge->rotateTo(DeviceSupport::orientationValue(orientation))) return false;
    setOrientation(orientation);
    values_.send(SessionTypes::Event::rotated(orientation));
    return true;
}

std::optional<std::string> DeviceSupport::orientationShowing(const std::string& name) {
    std::string key;
    for (char c : name)
        if (c != '_') key += char(std::tolower(static_cast<unsigned char>(c)));
    if (key == "portrait") return "portrait";
    if (key == "portraitupsidedown" || key == "upsidedown") return "portraitUpsideDown";
    if (key == "landscapeleft") return "landscapeRight";
    if (key == "landscaperight") return "landscapeLeft";
    return std::nullopt;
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
