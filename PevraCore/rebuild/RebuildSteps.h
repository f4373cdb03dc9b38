#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "livestate/RebuildSupport.h"
#include "support/Clock.h"
#include "xcode/BuildLog.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

/// What the direct rebuild's own steps do, beside the values it shares with the session in
/// livestate/RebuildSupport.h: driver lines, links, bundle copies, frozen interfaces, plans and
/// the rebuild's messages. Defined in this folder.
namespace RebuildSupport {
    /// Whether driver runs may finish a module's interface in the background.
    bool driversGoOnEarly();
    /// The default compiler's path in the developer folder the rerun steps use.
    std::string defaultCompiler();
    /// A module's driver arguments rewritten for moved and added files, and the added files' objects.
    DriverLine driverLine(const ModuleCompileInfo& m, const std::vector<std::string>& adding,
                                 const std::map<std::string, std::string>& renaming, const std::string& dir);
    /// The driver may compare a source's modification time with its record only to the second, so
    /// a save in the second of the last compile would look unchanged to it. Removes the object of
    /// each saved file in the line's output file map that may predate the save; the driver then
    /// compiles that file (as it would have anyway had it seen the save).
    void dropObjectsOlderThanSources(const std::vector<std::string>& args, const std::string& cwd,
                                            const std::vector<std::string>& saved);

    /// The newest modification time of the files; the distant past when none can be read.
    Date newestModification(const std::vector<std::string>& paths);

    /// The module's object files from its recorded output file map (a set; order not promised).
    std::vector<std::string> objectPaths(const ModuleCompileInfo& m);
    /// Whether the link step links any of the (absolute) paths.
    bool linkTakes(const BuildLog::LinkStep& step, const std::set<std::string>& paths);
    /// The step also linking `adding`, through a new file list in `dir` when it has one.
    BuildLog::LinkStep linkStep(const BuildLog::LinkStep& step, const std::vector<std::string>& adding,
                                       const std::string& dir);
    /// Replaces `dest` through "<dest>.pevra-new", written by `write`.
    void installThrough(const std::string& dest, const std::function<void(const std::string&)>& write);
    /// Size and modification time of a file; nothing when either cannot be read.
    std::optional<FileFacts> fileFacts(const std::string& path);
    /// Regular files below a bundle folder by relative path, with their sizes.
    BundleListing bundleListing(const std::string& folder);
    /// One flag per built path (1 = copy it): missing or of another size in the installed bundle,
    /// else differing bytes. Sizes first; bytes compared on all cores.
    std::vector<char> compareBundles(const std::vector<std::string>& paths, const BundleListing& built,
                                            const BundleListing& installed, const std::string& builtFolder,
                                            const std::string& installedFolder);
    /// The timing text of an in-place app update: "find 3ms, list 1ms, ...".
    class Laps {
    public:
        explicit Laps(const Clock& clock = Clock::current()) : clock_(clock), last_(clock.now()) {}
        void lap(const std::string& name);
        std::string text() const;

    private:
        const Clock& clock_;
        Clock::TimePoint last_;
        std::vector<std::string> laps_;
    };
    /// The rewrite for a given frozen copy (captured as it is now).
    ArgsRewrite frozenRewriter(SessionTypes::Frozen frozen, std::string dir);
    /// A rewritten copy of the module map pointing at the frozen copies; nothing when nothing
    /// could be rewritten or the copy cannot be written.
    std::optional<std::string> frozenModuleMap(const std::string& path, const std::vector<std::string>& products,
                                                      const std::string& copy, const std::string& dir);
    /// Throws the error the level's results end in: the first failing job in list order decides.
    void throwLevelFailure(const std::vector<DriverJob>& jobs);
    /// The message of a finished job.
    std::string jobMessage(const DriverJob& job, bool recompiled, bool unchanged);
    /// The first module of the order reached over the imports by a module after it.
    bool importedLater(const std::string& name, const std::vector<std::string>& order, const ImportsOf& imports);
    /// The search paths of a driver line: the argument after every "-I".
    std::vector<std::string> searchPathsOf(const std::vector<std::string>& args);
    /// The argument after the first "-emit-module-path", when there is one.
    std::optional<std::string> emittedModulePath(const std::vector<std::string>& args);
    /// The changed modules of the files, the compile set (grown by importers with frozen
    /// interfaces) and its candidates in import order.
    AheadPlan aheadPlan(const std::vector<ModuleCompileInfo>& modules, const std::set<std::string>& files,
                               const std::map<std::string, std::vector<std::string>>& adopted, bool frozen,
                               const ImportsOf& imports);
    /// The record's detail after a successful rebuild: how it was rebuilt, why, then the carried
    /// driver records, the return to the screen and the slowest of two or more steps.
    std::string rebuildDetail(bool direct, const std::string& reason, const std::vector<std::string>& carried,
                                     const std::optional<std::string>& returned,
                                     const std::vector<SessionTypes::ReloadRecord::Step>& steps);
    /// "rebuild steps: ..." for two or more steps; nothing otherwise.
    std::optional<std::string> rebuildStepsText(const std::vector<SessionTypes::ReloadRecord::Step>& steps);
    /// The record's files plus the edits since the build, each at most once by canonical path;
    /// in order, the first spelling kept.
    std::vector<std::string> withEdits(std::vector<std::string> files, const std::vector<std::string>& edits,
                                              const std::function<std::string(const std::string&)>& canonical);
    /// `hasLinkStep` says whether a module has its own link step; the app module needs none.
    RebuildPlan rebuildPlan(const std::vector<ModuleCompileInfo>& modules,
                                   const std::vector<std::string>& swiftFiles,
                                   const std::map<std::string, std::vector<std::string>>& adopted, bool hasLinks,
                                   const std::string& appModule, const ImportsOf& imports,
                                   const std::function<bool(const ModuleCompileInfo&)>& hasLinkStep);
    /// "direct rebuild ok in ..." at the end of a direct rebuild that compiled modules.
    std::string rebuildOkMessage(double seconds, size_t modules, size_t linksRun, size_t linkSteps,
                                        const std::vector<std::string>& pending);
}  // namespace RebuildSupport

}  // namespace pevra
