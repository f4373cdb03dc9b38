#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunHandle.h"
#include "livestate/BuildSupport.h"
#include "livestate/SessionTypes.h"
#include "livestate/SessionValues.h"
#include "livestate/StepLog.h"
#include "simulator/Simulator.h"
#include "support/WaitGroup.h"
#include "xcode/XcodeBuild.h"

namespace pevra {

class Builder;

/// Putting the built app on the device: updating the installed bundle in place, keeping it when it is
/// current, or installing the build; and, while a slow first build runs, an earlier build of the app
/// shown meanwhile (the early preview). Work queue only, but for the installed bundle's folder, which
/// the preview's background task forgets under `installedLock_`, and the preview's own flags.
class AppInstaller {
public:
    using PreviewCandidate = BuildSupport::PreviewCandidate;
    using Synced = BuildSupport::Synced;

    AppInstaller(SessionValues& values, const SessionTypes::Limits& limits, Builder& builder, StepLog& stepLog);
    AppInstaller(const AppInstaller&) = delete;
    AppInstaller& operator=(const AppInstaller&) = delete;

    // --- The installed app ---

    /// Updates the installed app in place, keeps it when current, or installs the build.
    void putBuildOnDevice(const SimDevice& dev, const AppBuildSettings& app,
                          const std::optional<std::vector<std::string>>& updatedProducts);
    /// The installed bundle's folder: an absolute ".app" path inside the device's folder that
    /// holds an Info.plist; else nothing.
    std::optional<std::string> installedBundle() const;
    /// Drops the remembered answer of `installedBundle`: the next call asks the simulator again.
    void forgetInstalledBundle() const;
    /// Copies rebuilt products inside the built bundle into the installed one; false to reinstall.
    bool updateInstalledApp(const std::vector<std::string>& products);
    /// Every file of the two bundles has the same path and size, none installed older than built.
    bool installedAppIsCurrent();
    /// Makes the installed bundle's files equal to the built ones in place; nothing to install instead.
    std::optional<Synced> syncInstalledApp();

    // --- The early preview ---

    /// Puts an earlier build of the app on the device while a slow first build runs, once `after`
    /// is done (the boot).
    void showXcodeBuild(std::shared_ptr<WaitGroup> after);
    /// The newest earlier build of the app on this machine, or nothing.
    std::optional<PreviewCandidate> previewApp(const AppBuildSettings& settings) const;
    /// Ends an earlier build still going on the device; it would race an install.
    void cancelPreview();
    /// An earlier build going on the device.
    WaitGroup previewing;
    /// The earlier build is on the device: the next install may update it in place. Set by the
    /// preview's task, taken by the next install.
    std::atomic<bool> previewInstalled{false};

private:
    SessionValues& values_;
    const SessionTypes::Limits& limits_;
    Builder& builder_;
    StepLog& stepLog_;
    /// Cancels the preview's install and launch.
    const std::shared_ptr<RunHandle> previewHandle_ = RunHandle::make();

    // The simulator's last answer for the installed bundle: device, bundle id, folder.
    mutable std::mutex installedLock_;  // installed_
    mutable std::optional<std::array<std::string, 3>> installed_;
};

}  // namespace pevra
