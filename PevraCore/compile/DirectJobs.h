#pragma once
#include "compile/CompileJobs.h"
#include "platform/RunHandle.h"
#include "xcode/ModuleCompileInfo.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Compiling small sources in the context of one module of the app with the exact frontend and
/// link commands the driver would use, learnt once per module from a probe (the job template).
namespace pevra::DirectJobs {

/// The driver's printed jobs for the probe.
struct Parsed {
    std::vector<std::string> frontend;
    std::vector<std::string> link;
    std::string probeObject;
    std::optional<std::vector<std::string>> pchJob;
    std::optional<std::string> tempPCH;
    std::optional<std::string> header;
    std::optional<std::string> pch;
};

/// What a library build took.
struct Built {
    int compileMs = 0;
    int linkMs = 0;
    std::vector<std::string> objects;
    int templateMs = 0;
    /// Just before the frontend started and just after the link ended: the span of the two
    /// processes alone, for weighing the rest of a reload against them.
    std::chrono::steady_clock::time_point processesBegan, processesEnded;
};

struct Command {
    std::string executable;
    std::vector<std::string> arguments;
};

using Rewrite = std::function<std::vector<std::string>(std::vector<std::string>)>;

/// The module's template from memory, the job store or a fresh probe in `dir` (the state folder's
/// "thunks/warmup"). Throws PevraError, PlatformError or the runner's error.
Template templateFor(const ModuleCompileInfo& m, const std::string& dir);
/// "<module>|<hash of working folder, base arguments and driver arguments>".
std::string key(const ModuleCompileInfo& m);
/// Whether a template refers to a missing module map, or its precompiled header is missing or older
/// than the bridging header.
bool stale(const Template& t);
/// The key's gate, made on first request and kept for the life of the process.
std::shared_ptr<std::mutex> gate(const std::string& key);
void forget(const ModuleCompileInfo& m, const std::string& near = {});
bool hasKept(const ModuleCompileInfo& m, const std::string& near = {});
/// Reads the driver's printed jobs; `dylib` is not used.
Parsed parse(const std::string& jobs, const std::string& probe, const std::string& dylib);

/// The compile command for the sources, each with its own object, as module `moduleName`.
Command frontendArguments(const Template& t, const std::vector<std::string>& primaries,
                          const std::vector<std::string>& outputs, const std::string& moduleName);
/// The link command for the objects into `dylib`.
Command linkArguments(const Template& t, const std::vector<std::string>& objects, const std::string& dylib,
                      bool interposable, bool autolink);
/// Compiles the sources into objects in `dir` and links `dylib`; the frontend runs once more with
/// a fresh template when the first run failed on the precompiled bridging header. Cancelling
/// `handle` ends the running compiler or linker.
Built buildLibrary(const std::vector<std::string>& sources, const ModuleCompileInfo& module, const std::string& moduleName,
                   const std::string& dylib, const std::string& dir, const std::string& templateDir,
                   const std::vector<std::string>& extraArgs = {}, const Rewrite& rewrite = nullptr,
                   const std::shared_ptr<RunHandle>& handle = nullptr);
/// Emits only a module for the sources; gives the module's path.
std::string emitModule(const std::vector<std::string>& sources, const ModuleCompileInfo& module,
                       const std::string& moduleName, const std::string& dir, const std::string& templateDir,
                       const std::vector<std::string>& extraArgs = {}, const Rewrite& rewrite = nullptr);
/// Links the objects again, this time with the libraries their linker options name.
void relinkWithLibraries(const std::vector<std::string>& objects, const ModuleCompileInfo& module,
                         const std::string& dylib, const std::string& templateDir, bool interposable);
/// Links the objects again against a stub that declares the app's hidden symbols, weakly.
void relinkWithHidden(const std::vector<std::string>& objects, const ModuleCompileInfo& module, const std::string& dylib,
                      const std::vector<std::string>& hidden, const std::string& templateDir);
/// The text of the hidden-symbol stub, and its target made from the driver arguments.
std::string hiddenStub(const std::vector<std::string>& driverArgs, const std::vector<std::string>& hidden);
std::string stubTarget(const std::vector<std::string>& driverArgs);
/// Names the objects use but do not define, without the leading underscore, each once.
std::vector<std::string> undefinedSymbols(const std::vector<std::string>& objects);
/// Whether a loader error means a missing symbol or library.
bool missingSymbol(const std::optional<std::string>& error);

/// The object paths for sources in `dir`: "<dir>/<base name>.o"; a base name met again gets "-2",
/// "-3" and so on, so no source overwrites another's object.
std::vector<std::string> objectPaths(const std::vector<std::string>& sources, const std::string& dir);

}  // namespace pevra::DirectJobs
