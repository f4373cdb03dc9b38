#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compile/DriverRecords.h"
#include "xcode/BuildLog.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

/// The recorded build of the app, as the state folder keeps it and later direct rebuilds replay
/// it: the compile records of its modules, its link, asset-catalog and resource steps, where the
/// build copied each module's interface, and the driver records. Steps are merged across builds.
/// The builder fills them; a direct rebuild and compile-ahead read them. The modules are read from
/// any thread and copied out under `modulesLock_`; the step tables are the work queue's.
class BuildRecords {
public:
    explicit BuildRecords(std::string stateDir);
    BuildRecords(const BuildRecords&) = delete;
    BuildRecords& operator=(const BuildRecords&) = delete;

    /// The compile records of the current build (a locked copy).
    std::vector<ModuleCompileInfo> modules() const;
    /// The modules' names alone: a status reads them without copying every module's arguments.
    std::vector<std::string> moduleNames() const;
    void setModules(std::vector<ModuleCompileInfo> modules);

    // Work queue only; the builder sets them from its logs and the state folder.
    std::vector<BuildLog::LinkStep> links;
    std::vector<BuildLog::AssetStep> assetSteps;
    std::vector<BuildLog::ResourceStep> resourceSteps;
    /// Where the build copied each emitted interface file (build products, not saved files).
    std::map<std::string, std::vector<std::string>> moduleCopies;

    /// Merges the steps of build logs into the recorded ones and writes them to the state folder.
    void recordAssetSteps(const std::vector<std::string>& logs);
    void recordResourceSteps(const std::vector<std::string>& logs);
    void recordModuleCopies(const std::vector<std::string>& logs);
    /// The same from a log's records, read once for all of them.
    void recordFoundAssetSteps(std::vector<BuildLog::AssetStep> found);
    void recordFoundResourceSteps(std::vector<BuildLog::ResourceStep> found);
    void recordFoundModuleCopies(BuildLog::ModuleCopies found);
    /// Copies a module's freshly emitted interface files to where the build put them; the count written.
    int copyEmittedInterface(const std::string& module, const std::string& modulePath,
                             const std::vector<std::string>& searchPaths);

    /// driver-records.json, opened on first use.
    DriverRecords& driverRecords();

private:
    void storeAssetSteps(const std::vector<std::vector<BuildLog::AssetStep>>& parsed);
    void storeResourceSteps(const std::vector<std::vector<BuildLog::ResourceStep>>& parsed);
    void storeModuleCopies(const std::vector<BuildLog::ModuleCopies>& parsed);

    const std::string stateDir_;
    mutable std::mutex modulesLock_;  // modules_
    std::vector<ModuleCompileInfo> modules_;
    std::shared_ptr<DriverRecords> driverRecords_;
};

}  // namespace pevra
