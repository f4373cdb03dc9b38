#include "EngineWiring.h"

#include "agents/DevEnvironment.h"
#include "compile/JobStore.h"
#include "simbridge/SimBridge.h"

#include <mutex>

namespace pevra {

void wireEngine() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Compile jobs are stamped with the toolchain they came from; without a chosen developer
        // folder that is the active Xcode.
        JobStore::setActiveXcodeProvider([]() -> std::optional<std::string> {
            if (auto xcode = DevEnvironment::activeXcode()) return xcode->path;
            return std::nullopt;
        });
        // The simulator bridge loads SimulatorKit from the active Xcode's Developer folder.
        setActiveXcodeProvider([]() -> std::optional<std::string> {
            if (auto xcode = DevEnvironment::activeXcode()) return xcode->path;
            return std::nullopt;
        });
    });
}

}  // namespace pevra
