// The simulated OS's accessibility library: the system settings the platform keeps for
// accessibility, read and written in the device's settings file (under "accessibility"), so they
// outlive the app and are shared by everything running on the device.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

std::mutex lock;
bool appAccessibility = false;

std::string settingsPath() {
    const char* dir = std::getenv("SIMULATOR_SHARED_RESOURCES_DIRECTORY");
    return dir && *dir ? std::string(dir) + "/settings.json" : std::string();
}

nlohmann::json readSettings(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

int get(const char* key) {
    std::lock_guard<std::mutex> g(lock);
    std::string path = settingsPath();
    if (path.empty()) return 0;
    auto s = readSettings(path);
    auto a = s.find("accessibility");
    return a != s.end() && a->is_object() && a->value(key, false) ? 1 : 0;
}

void set(const char* key, int on) {
    std::lock_guard<std::mutex> g(lock);
    std::string path = settingsPath();
    if (path.empty()) return;
    auto s = readSettings(path);
    if (!s["accessibility"].is_object()) s["accessibility"] = nlohmann::json::object();
    s["accessibility"][key] = on != 0;
    // Written whole and renamed into place: a reader never sees half a file.
    std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(tmp);
        out << s.dump(2) << "\n";
        if (!out) return;
    }
    std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

extern "C" {

void _AXSApplicationAccessibilitySetEnabled(int on) { appAccessibility = on != 0; }
int _AXSApplicationAccessibilityEnabled(void) { return appAccessibility ? 1 : 0; }

int _AXSReduceMotionEnabled(void) { return get("reduceMotion"); }
void _AXSSetReduceMotionEnabled(int on) { set("reduceMotion", on); }
int _AXSEnhanceTextLegibilityEnabled(void) { return get("boldText"); }
void _AXSSetEnhanceTextLegibilityEnabled(int on) { set("boldText", on); }
int _AXSButtonShapesEnabled(void) { return get("buttonShapes"); }
void _AXSSetButtonShapesEnabled(int on) { set("buttonShapes", on); }
int _AXSEnhanceBackgroundContrastEnabled(void) { return get("reduceTransparency"); }
void _AXSSetEnhanceBackgroundContrastEnabled(int on) { set("reduceTransparency", on); }
int _AXSDifferentiateWithoutColorEnabled(void) { return get("differentiateWithoutColor"); }
void _AXSSetDifferentiateWithoutColorEnabled(int on) { set("differentiateWithoutColor", on); }
int _AXSDarkenSystemColorsEnabled(void) { return get("increaseContrast"); }
void _AXSSetDarkenSystemColorsEnabled(int on) { set("increaseContrast", on); }

}  // extern "C"
