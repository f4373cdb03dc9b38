#pragma once
#include "compile/CompileJobs.h"
#include "compile/DirectJobs.h"
#include "xcode/ModuleCompileInfo.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

/// Whole-file injection compiles: whole source files of one module, compiled exactly as the last
/// build compiled them, into a library the runtime loads into the running app.
namespace pevra::FileInjection {

struct Result {
    std::string dylib;
    int compileMs = 0;
    int linkMs = 0;
    std::vector<std::string> objects;
};

/// A failing frontend; callers read `diagnostics`.
struct CompileError : std::runtime_error {
    std::string diagnostics;
    bool inStandIn = false;
    CompileError(std::string diagnostics, bool inStandIn)
        : std::runtime_error(diagnostics), diagnostics(std::move(diagnostics)), inStandIn(inStandIn) {}
};

using PathMap = std::function<std::string(const std::string&)>;

/// "<module>|<hash of working folder, driver arguments and source files>".
std::string jobsKey(const ModuleCompileInfo& m);
/// The module's listed frontend jobs, from memory, the job store (near `near`) or the driver.
ModuleJobs jobs(const ModuleCompileInfo& m, const std::string& near = {});
ModuleJobs parse(const std::string& printed, const std::string& module);
void forget(const ModuleCompileInfo& m, const std::string& near = {});
/// The module's primaries, or nothing when the jobs cannot be listed.
std::vector<std::string> moduleFiles(const ModuleCompileInfo& m, const std::string& near = {});
bool compiles(const std::string& file, const ModuleJobs& jobs);
std::optional<std::vector<std::string>> jobFor(const std::string& file, const std::vector<std::vector<std::string>>& jobs);

/// A recorded frontend job rewritten to compile one primary into one object.
DirectJobs::Command frontendArguments(const std::vector<std::string>& job, const std::string& primary,
                                      const std::string& output, const std::vector<std::string>& extraInputs,
                                      const std::vector<std::string>& moduleFiles, const PathMap& map);
/// The same for several primaries, each with its own object.
DirectJobs::Command frontendArguments(const std::vector<std::string>& job, const std::vector<std::string>& primaries,
                                      const std::vector<std::string>& outputs, const std::vector<std::string>& extraInputs,
                                      const std::vector<std::string>& moduleFiles, const PathMap& map);

struct CompileRequest {
    std::vector<std::string> files;
    std::vector<std::string> adopted;
    std::map<std::string, std::string> generated;       // file name -> source text
    std::map<std::string, std::string> substitutions;   // canonical source path -> substitute path
    std::optional<std::set<std::string>> blamed;
    std::vector<std::string> extraArgs;
    DirectJobs::Rewrite rewrite;
};

/// Compiles the files into "<dir>/PevraInject<id>-<module>.dylib".
Result compile(const CompileRequest& request, const ModuleCompileInfo& module, const std::string& dir, int id);

/// Builds the explicit module files (and with `pch` the bridging header's) that the module's
/// compile needs and are missing, in dependency waves; gives how many builds it ran.
int buildMissingModules(const ModuleCompileInfo& m, bool pch);

/// The folder the module's compiles run in, as a program gets it.
std::string workingFolder(const ModuleCompileInfo& m);

}  // namespace pevra::FileInjection
