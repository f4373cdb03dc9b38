// Loading the simulator frameworks and finding a device object by its UDID.
#include "simbridge/SimBridge.h"
#include "simbridge/SimRuntime.h"

#include "platform/Tools.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

namespace pevra {

namespace {
// Goes through Tools::path before dlopen, so the file actually opened is whatever that call
// returns for this location.
const char* kCoreSimulator = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";

// Several queues look devices up at once: the flag and the handle are atomics, the loads are
// serialised so a handle is stored once.
std::mutex gLoadMutex;
std::atomic<bool> gLoaded{false};
// Null both before the first load and after a search that found nothing, so a failure is not
// remembered and the next call searches again.
std::atomic<void*> gSimulatorKit{nullptr};

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

/// The folder without its last two components: the Xcode application of a developer folder.
std::string xcodeOf(std::string developerDir) {
    // Each pass drops trailing slashes and then one component:
    // "/Applications/Xcode.app/Contents/Developer/" becomes "/Applications/Xcode.app/Contents",
    // then "/Applications/Xcode.app". A path that runs out of slashes gives "", and the root stays
    // "/".
    for (int i = 0; i < 2; ++i) {
        while (developerDir.size() > 1 && developerDir.back() == '/') developerDir.pop_back();
        auto slash = developerDir.rfind('/');
        if (slash == std::string::npos) return "";
        developerDir = slash == 0 ? "/" : developerDir.substr(0, slash);
    }
    return developerDir;
}

// Adds a slash only when the folder does not end in one, so "/" and "Contents" give "/Contents";
// an empty folder leaves `rest` as it is.
std::string join(const std::string& folder, const std::string& rest) {
    if (folder.empty()) return rest;
    return folder.back() == '/' ? folder + rest : folder + "/" + rest;
}
}  // namespace

namespace SimBridgeErrors {
SimBridgeError make(long code, std::string text) { return {domain, code, std::move(text)}; }
}  // namespace SimBridgeErrors

void* PevraOpenSimulatorKit(const std::string& developerDir) {
    if (void* h = gSimulatorKit.load()) return h;
    std::lock_guard lock(gLoadMutex);
    // Checked again under the lock, because another thread may have finished the load while this
    // one waited for it.
    if (void* h = gSimulatorKit.load()) return h;
    std::string xcode = xcodeOf(developerDir);
    for (const auto& path : {join(developerDir, "Library/PrivateFrameworks/SimulatorKit.framework/SimulatorKit"),
                             join(xcode, "Contents/SharedFrameworks/SimulatorKit.framework/SimulatorKit"),
                             join(xcode, "Contents/Frameworks/SimulatorKit.framework/SimulatorKit")}) {
        // A candidate that is absent, or that exists but fails to open, only moves the search on
        // to the next path.
        if (!fileExists(path)) continue;
        if (void* h = dlopen(path.c_str(), RTLD_NOW)) {
            // Registered before the handle is published: a thread that takes the lock-free return
            // above can then already look up SimulatorKit's symbols.
            SimRuntime::addFramework(h);
            gSimulatorKit.store(h);
            return h;
        }
    }
    return nullptr;
}

bool PevraLoadFrameworks(const std::string& developerDir) {
    if (gLoaded.load()) return true;
    void* coreSimulator = nullptr;
    {
        // The inner scope releases gLoadMutex before PevraOpenSimulatorKit, which locks the same
        // non-recursive mutex; holding it across that call would deadlock. Repeating this after a
        // failed attempt adds no second entry, since addFramework skips a handle it already holds.
        std::lock_guard lock(gLoadMutex);
        coreSimulator = dlopen(Tools::path(kCoreSimulator).c_str(), RTLD_NOW);
        if (coreSimulator) SimRuntime::addFramework(coreSimulator);
    }
    // The result is ignored on purpose of the contract: only CoreSimulator decides whether loading
    // succeeded.
    PevraOpenSimulatorKit(developerDir);
    gLoaded.store(coreSimulator != nullptr);
    return coreSimulator != nullptr;
}

std::optional<std::string> activeDeveloperDir(const Xcodes::ActivePath& activeXcode) {
    // An empty std::function is tested before the call, since calling one would throw
    // std::bad_function_call.
    auto xcode = activeXcode ? activeXcode() : std::nullopt;
    if (!xcode || xcode->empty()) return std::nullopt;
    return join(*xcode, "Contents/Developer");
}

void forgetTranslatorForTesting();

void PevraForgetFrameworksForTesting() {
    // Holding the load lock keeps a load from registering its framework halfway through the reset.
    // forgetTranslatorForTesting runs with the lock held, so it must not call the loaders above.
    std::lock_guard lock(gLoadMutex);
    gLoaded.store(false);
    gSimulatorKit.store(nullptr);
    SimRuntime::forgetFrameworks();
    forgetTranslatorForTesting();
}

SimObject PevraSimDisplay::deviceForUDID(const std::string& udid, const std::string& developerDir, SimBridgeError* error) {
    using namespace SimRuntime;
    if (!PevraLoadFrameworks(developerDir)) {
        setError(error, SimBridgeErrors::make(1, "CoreSimulator.framework not available"));
        return nullptr;
    }
    if (!lookupClass("SimServiceContext")) {
        setError(error, SimBridgeErrors::make(2, "SimServiceContext missing"));
        return nullptr;
    }
    auto shared = reinterpret_cast<PvObject* (*)(const char*, PvError**)>(
        classMethod("SimServiceContext", "sharedServiceContextForDeveloperDir:error:"));
    PvError* frameworkError = nullptr;
    // The framework gets an error slot only when the caller wants the error; otherwise no PvError
    // is received that would have to be freed. A null return marks the failure, and `error` is
    // filled here only if the framework supplied one.
    SimObject context = shared ? adopt(shared(developerDir.c_str(), error ? &frameworkError : nullptr)) : nullptr;
    if (!context) {
        if (frameworkError) setError(error, takeError(frameworkError));
        return nullptr;
    }
    auto defaultSet = methodAs<PvObject* (*)(PvObject*, PvError**)>(context.get(), "defaultDeviceSetWithError:");
    SimObject set = defaultSet ? adopt(defaultSet(context.get(), error ? &frameworkError : nullptr)) : nullptr;
    if (!set) {
        if (frameworkError) setError(error, takeError(frameworkError));
        return nullptr;
    }
    auto devicesOf = methodAs<PvObject* (*)(PvObject*)>(set.get(), "devices");
    SimObject devices = devicesOf ? adopt(devicesOf(set.get())) : nullptr;
    // PvArrayCount gives 0 for null and for anything that is not an NSArray, so a missing or odd
    // device list skips the loop and ends in error 3.
    for (size_t i = 0; i < PvArrayCount(devices.get()); ++i) {
        PvObject* device = PvArrayAt(devices.get(), i);
        auto udidOf = methodAs<PvObject* (*)(PvObject*)>(device, "UDID");
        SimObject value = udidOf ? adopt(udidOf(device)) : nullptr;
        if (!value) continue;
        // The UUID's string when it has one, else its description: both are the same text here.
        std::string text = describe(value.get());
        // The array only lends its items, and `devices` drops its reference on return, so the
        // match needs a reference of its own to outlive it.
        if (strcasecmp(text.c_str(), udid.c_str()) == 0) return retain(device);
    }
    setError(error, SimBridgeErrors::make(3, "simulator not found"));
    return nullptr;
}

bool PevraSimDevice::simulateMemoryWarningForUDID(const std::string& udid, const std::string& developerDir) {
    auto device = PevraSimDisplay::deviceForUDID(udid, developerDir, nullptr);
    // A failed lookup needs no separate test: method() answers null for a null object, which ends
    // in false. The selector returns nothing, so true says only that it was called.
    auto send = SimRuntime::methodAs<void (*)(PvObject*)>(device.get(), "simulateMemoryWarning");
    if (!send) return false;
    send(device.get());
    return true;
}

bool PevraSimDevice::setCADebugOption(const std::string& option, bool enabled, const std::string& udid,
                                      const std::string& developerDir) {
    auto device = PevraSimDisplay::deviceForUDID(udid, developerDir, nullptr);
    auto set = SimRuntime::methodAs<int (*)(PvObject*, const char*, int)>(device.get(), "setCADebugOption:enabled:");
    // The short circuit covers both an unknown device and an unanswered selector; otherwise any
    // nonzero answer counts as true.
    return set && set(device.get(), option.c_str(), enabled ? 1 : 0) != 0;
}

}  // namespace pevra
