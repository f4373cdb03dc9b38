/*
 * Turns class and selector names into C symbol names and looks them up with dlsym in the
 * registered framework handles. Methods of an object pass two gates: the object must answer the
 * selector, and a framework must export the symbol. The handle list is shared between threads and
 * guarded by gMutex.
 */
#include "simbridge/SimRuntime.h"

#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace pevra::SimRuntime {

namespace {
std::mutex gMutex;
std::vector<void*> gFrameworks;

// "devices" on class "SimDeviceSet" is looked up as "SimDeviceSet_devices"; "a:b:" becomes "a_b_".
std::string mangle(std::string name) {
    for (char& c : name)
        if (c == ':' || c == '.') c = '_';
    return name;
}
}  // namespace

void addFramework(void* handle) {
    std::lock_guard lock(gMutex);
    for (void* h : gFrameworks)
        if (h == handle) return;
    gFrameworks.push_back(handle);
}

void forgetFrameworks() {
    std::lock_guard lock(gMutex);
    gFrameworks.clear();
}

void* symbol(const std::string& name) {
    std::vector<void*> frameworks;
    {
        std::lock_guard lock(gMutex);
        // Searching a copy keeps the mutex free during dlsym and the framework's own PvExports
        // call. The earliest registered framework wins when several export a name.
        frameworks = gFrameworks;
    }
    for (void* h : frameworks) {
        void* found = dlsym(h, name.c_str());
        if (!found) continue;
        // A framework may name some of its symbols as absent.
        auto exports = reinterpret_cast<int (*)(const char*)>(dlsym(h, "PvExports"));
        if (exports && !exports(name.c_str())) continue;
        return found;
    }
    return nullptr;
}

const PvClass* lookupClass(const std::string& name) {
    return static_cast<const PvClass*>(symbol("PvClass_" + mangle(name)));
}

void* classMethod(const std::string& className, const std::string& selector) {
    if (!lookupClass(className)) return nullptr;
    return symbol(mangle(className) + "_" + mangle(selector));
}

void* method(const PvObject* object, const std::string& selector) {
    if (!object || !PvResponds(object, selector.c_str())) return nullptr;
    return symbol(mangle(PvClassName(object)) + "_" + mangle(selector));
}

bool responds(const PvObject* object, const std::string& selector) { return method(object, selector) != nullptr; }

// Requires a non-null error and frees it, so the caller must not touch the pointer afterwards.
SimBridgeError takeError(PvError* error) {
    SimBridgeError out{error->domain ? error->domain : "", error->code, error->description ? error->description : ""};
    PvErrorFree(error);
    return out;
}

void setError(SimBridgeError* out, SimBridgeError error) {
    if (out) *out = std::move(error);
}

std::string describe(const PvObject* object) {
    char* text = PvDescription(object);
    std::string out = text ? text : "";
    free(text);
    return out;
}

}  // namespace pevra::SimRuntime
