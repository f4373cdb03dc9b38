#include "SessionFactory.h"

#include "platform/Bundle.h"
#include "support/Files.h"

#include <filesystem>

namespace pevra {

std::shared_ptr<SessionFactory> SessionFactory::engine() { return std::make_shared<EngineSessionFactory>(); }

Session::Config EngineSessionFactory::throwAway(const std::string& folder) {
    return Session::Config(folder, std::nullopt, std::nullopt, "");
}

std::shared_ptr<SessionPort> EngineSessionFactory::make(const Session::Config& config) {
    return std::make_shared<EngineSessionPort>(Session::create(config));
}

Session::Prepared EngineSessionFactory::prepare(const std::string& folder) {
    // Released when this returns; it is never started.
    auto session = Session::create(throwAway(folder));
    return session->prepare();
}

void EngineSessionFactory::cleanBuildFolder(const std::string& folder) {
    Session::create(throwAway(folder))->cleanBuildFolder();
}

std::optional<DevEnvironment::Xcode> EngineSessionFactory::activeXcode() { return DevEnvironment::activeXcode(); }

std::optional<std::string> EngineSessionFactory::runtimeDylib() {
    // The bundle's copy first, then the library built beside this program.
    namespace fs = std::filesystem;
    const std::string name = "libPevraRuntime.so";
    if (auto resources = Bundle::resourcesFolder(); resources && Files::exists(*resources + "/" + name))
        return *resources + "/" + name;
    fs::path dir = fs::path(Bundle::executablePath()).parent_path();
    for (int i = 0; i < 6 && !dir.empty(); ++i) {
        fs::path candidate = dir / "dist" / name;
        if (Files::exists(candidate.string())) return candidate.string();
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

}  // namespace pevra
