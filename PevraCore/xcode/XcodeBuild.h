#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Json.h"
#include "platform/RunHandle.h"
#include "xcode/XcodeContainer.h"

namespace pevra {

/// The app target's build settings that the engine needs after a build.
struct AppBuildSettings {
    std::string bundleIdentifier;
    std::string productPath;  // absolute path of the built .app
    std::string productName;
    std::string targetName;
    std::string moduleName;

    JSONValue toJSON() const;
    /// Nothing unless all five keys are texts.
    static std::optional<AppBuildSettings> fromJSON(const JSONValue& json);
    bool operator==(const AppBuildSettings&) const = default;
};

/// One configuration of xcodebuild for the person's app: container, scheme, destination and
/// Pevra's own build folder, with the settings every engine build carries.
struct XcodeBuild {
    XcodeContainer container;
    std::string scheme;
    std::string derivedData;
    std::string destination;
    std::optional<std::string> sharedPackagesDir;
    std::optional<std::string> sourceRoot;

    XcodeBuild(XcodeContainer container, std::string scheme, std::string derivedData, std::string destination);

    std::vector<std::string> baseArgs() const;
    /// The ten fixed settings and the compilation cache, worked out once per process.
    static const std::vector<std::string>& baseOverrides();
    static std::vector<std::string> compilationCache();
    /// baseOverrides with the developer's additions from the environment.
    static std::vector<std::string> overrides();
    std::vector<std::string> prefixMapping() const;

    /// "platform=iOS Simulator" of "platform=iOS Simulator,id=...".
    static std::string platformPart(const std::string& destination);
    std::string contentKey(const std::string& platform) const;

    /// Reads the app target's settings with `xcodebuild -showBuildSettings -json`.
    AppBuildSettings settings(const std::shared_ptr<RunHandle>& handle = nullptr) const;
    /// The same through the own cache file in `cacheDir` and the content-keyed shared copies.
    AppBuildSettings settings(const std::string& cacheDir, const std::vector<std::string>& sharedCacheDirs,
                              const std::shared_ptr<RunHandle>& handle = nullptr) const;

    /// The compile jobs for one of `running` builds of this process at once on `cores` cores: their
    /// fair share, so several sessions building together do not each start a job per core; nothing
    /// (the tool's own choice) for a build that runs alone.
    static std::optional<int> sharedJobs(int running, unsigned cores);
    /// Runs one full build, streaming lines to `log`; returns the output lines joined with "\n".
    /// Throws PevraError "build failed\n<error lines>" when the build fails.
    std::string build(const std::shared_ptr<RunHandle>& handle, const std::function<void(const std::string&)>& log) const;
    static bool isResolutionFailure(const std::string& text);

    static constexpr double settingsTimeout = 300;
};

}  // namespace pevra
