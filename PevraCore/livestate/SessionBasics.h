#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "livestate/SessionTypes.h"
#include "xcode/ModuleCompileInfo.h"

namespace pevra {

/// What the session answers from a path, a text or a process alone: state folders, compiler
/// output, the project lock's holder, interface files and watch roots. No session state.
namespace SessionBasics {
    using Date = SessionTypes::Date;

    /// "<Application Support>/Pevra/<name>-<key>" of a project folder.
    std::string stateDirFor(const std::string& folder);

    /// Diagnostics cut to `limit` UTF-8 bytes: error and warning lines first, then a line count.
    std::string clipDiagnostics(std::string_view text, size_t limit);

    /// Who the lock file names as holder: "The pevra command line" or "Pevra.app".
    std::string lockHolderName();

    /// Two module files that differ only in 32-digit lower-case hex runs at the same places.
    bool sameInterface(std::string_view a, std::string_view b);

    /// The folders startWatching watches: source folders (not generated ones) and the
    /// container's folder, reduced to roots.
    std::vector<std::string> watchRoots(const std::vector<ModuleCompileInfo>& modules,
                                               const std::optional<std::string>& containerPath,
                                               const std::string& stateDir);
    /// Why a changed file that is not a Swift source needs a rebuild.
    std::string rebuildReason(const std::string& path, const std::string& name);

    /// From compiler or linker output, the lines worth showing (see CompilerOutput).
    std::string cleanDiagnostics(std::string_view output);
    bool isMissingModuleFile(std::string_view output);
    bool isCacheSetupError(std::string_view output);
    /// Whether an app console line looks like an error.
    bool looksLikeError(std::string_view line);
    /// Whether an executable path is one of Pevra's programs by its own file name ("pevra" or
    /// "Pevra"); the folders it sits in do not count.
    bool isPevraExecutable(std::string_view path);
    /// Whether the process is one of Pevra's: its executable is `recordedExecutable` when a file
    /// recorded one, else one of Pevra's programs by name. True when its executable cannot be read.
    bool isPevraProcess(int32_t pid, std::string_view recordedExecutable = {});
}  // namespace SessionBasics

}  // namespace pevra
