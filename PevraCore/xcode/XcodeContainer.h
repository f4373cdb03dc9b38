#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RunHandle.h"

namespace pevra {

/// The Xcode workspace or project in a folder the person opened, and its schemes in the order in
/// which a session tries them.
struct XcodeContainer {
    enum class Kind { workspace, project };

    struct SchemeFile {
        std::string name;
        bool launchesApp = false;
        std::optional<std::string> launchConfiguration;
    };

    Kind kind = Kind::project;
    std::string path;

    /// The folder that holds the container.
    std::string directory() const;
    /// "-workspace" or "-project": the xcodebuild option that names the container.
    std::string flag() const;
    /// The container's resolved package list.
    std::string resolvedFile() const;
    bool hasResolvedFile() const;

    /// A workspace at the top wins over a project at the top, which wins over either one folder down.
    static std::optional<XcodeContainer> discover(const std::string& folder);

    std::vector<std::string> projectPaths() const;
    std::vector<SchemeFile> schemeFiles() const;
    std::vector<std::string> appSchemes() const;
    std::set<std::string> debugLaunchSchemes() const;
    std::set<std::string> packageNames() const;

    /// The schemes `xcodebuild -list` reports. Throws PevraError (listFailure) when it reports none;
    /// the runner's error when the tool cannot start. Each listing runs with `listTimeout` and the
    /// caller's handle, so a tool stuck resolving packages cannot hold a start that cannot be stopped.
    std::vector<std::string> schemes(const std::optional<std::string>& packagesDir,
                                     const std::shared_ptr<RunHandle>& handle = nullptr) const;
    static std::string listFailure(const std::vector<std::string>& stderrTexts,
                                   const std::vector<std::string>& stdoutTexts);

    std::vector<std::string> rankedSchemes(const std::optional<std::string>& packagesDir,
                                           const std::shared_ptr<RunHandle>& handle = nullptr) const;
    /// The same through the schemes cache file in `cacheDir`.
    std::vector<std::string> rankedSchemes(const std::string& cacheDir, const std::optional<std::string>& packagesDir,
                                           const std::shared_ptr<RunHandle>& handle = nullptr) const;
    /// The cache file rankedSchemes(cacheDir:...) reads and writes.
    std::string schemesCacheFile(const std::string& cacheDir) const;

    static std::vector<std::string> rank(const std::vector<std::string>& names, const std::vector<std::string>& appSchemes,
                                         const std::set<std::string>& packages, const std::string& containerName,
                                         const std::set<std::string>& debugLaunch);
    /// Lower case, letters and numbers only.
    static std::string normalize(std::string_view text);

    static constexpr double listTimeout = 300;
};

}  // namespace pevra
