#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunHandle.h"
#include "link/RuntimeLink.h"
#include "livestate/SessionTypes.h"
#include "livestate/SessionValues.h"
#include "simulator/Simulator.h"
#include "simulator/SimulatorServices.h"
#include "xcode/XcodeBuild.h"

namespace pevra {

class AppInstaller;
class Builder;
class DeviceControl;
class FileTable;
class StepLog;
class Subprocess;

/// Launching the person's app with the runtime library: booting its device, putting the build on
/// it (through `AppInstaller`), the launch environment, waiting for the runtime link's hello, the
/// app's console and its exit, and the app process itself. Work queue only, but for what its
/// comments name: the app process (`appLock_`), the console (its own lock), the hello's pid and
/// the `connected` signal, which the link's and the console's threads touch.
class Launcher {
public:
    using Date = SessionTypes::Date;
    using ReloadRecord = SessionTypes::ReloadRecord;

    Launcher(SessionValues& values, const SessionTypes::Limits& limits, std::shared_ptr<RuntimeLink> link,
             std::shared_ptr<RunHandle> buildHandle, Builder& builder, AppInstaller& installer, FileTable& files,
             StepLog& stepLog, DeviceControl& device);
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    /// Starts the runtime link; every accepted hello is reported and signals `connected`.
    void startLink();
    /// Puts the current build on the device, launches it with the runtime library and waits for
    /// its hello. Work queue only; `device` and `settings` set.
    void installAndLaunchLocked(const std::optional<std::vector<std::string>>& updatedProducts);
    /// Moves to the checkout's new build and relaunches; fills `record` when it did.
    bool reborrowLocked(ReloadRecord& record);
    /// Boots the device, first trimming the services of Pevra's own clone. Throws the boot's error.
    void bootSimulator(const SimDevice& device, const std::shared_ptr<RunHandle>& handle);
    /// The services Pevra's own clones boot without, once a boot worked them out.
    const std::optional<SimulatorServices::Plan>& servicesPlan() const { return servicesPlan_; }

    /// The launched app, now the session's; none once a stop took it (any thread).
    std::shared_ptr<Subprocess> currentApp() const;
    /// Makes `process` the session's app, unless a stop came first: then it ends it and says so.
    bool keepApp(std::shared_ptr<Subprocess> process);
    /// The stop's side of `keepApp`: takes the app away (the stop marks itself first).
    std::shared_ptr<Subprocess> takeApp();

    /// Signalled by the runtime library's hello; the launch waits on it.
    struct Signal {
        std::mutex m;
        std::condition_variable cv;
        int count = 0;
        void signal();
        /// Takes one signal, waiting at most `seconds`.
        bool wait(double seconds);
        /// Drops every signal not yet taken, so an earlier app's hello cannot end a new wait.
        void reset();
    } connected;
    /// The process id of the latest accepted hello; 0 before any.
    std::atomic<int32_t> helloPid{0};
    /// The files whose early image the latest launch loaded without it reaching any of the app's
    /// code, as its runtime reported at hello: the app started with their built values.
    std::vector<std::string> missedEarly;

    /// The app's console lines, its error lines, and the last crash report (any thread).
    class AppConsole {
    public:
        /// Keeps a line, and apart when it looks like an error; the oldest go in batches.
        void take(const std::string& line);
        std::vector<std::string> lines() const;
        std::vector<std::string> errors() const;
        std::optional<std::string> crash() const;
        void setLines(std::vector<std::string> lines);
        void clearErrors();
        void setCrash(std::optional<std::string> crash);

    private:
        mutable std::mutex lock_;  // lines_, errors_, crash_
        std::vector<std::string> lines_;
        std::vector<std::string> errors_;
        std::optional<std::string> crash_;
    } console;

    /// When the app was last launched, and when it last exited on its own.
    Date launchDate = std::chrono::system_clock::now();
    std::optional<Date> exitedAt;
    /// Launches in a row whose app never said hello; reset by a hello.
    int launchFailures = 0;
    /// The simulator was restarted for a cache crash since the last hello.
    bool restartedForCache = false;

private:
    /// The steps of `installAndLaunchLocked`, in order.
    void bootIfShutDown(const SimDevice& dev);
    /// The runtime library's port, token, state folders and the early images to preload.
    std::map<std::string, std::string> launchEnvironment(const std::string& token);
    /// Waits for the launched app's hello; restarts the simulator for a cache crash or a second
    /// stuck launch.
    void waitForHello(const SimDevice& dev, const AppBuildSettings& app,
                      std::chrono::steady_clock::time_point launchStart);
    /// A line of the app's console: kept (errors apart) and reported. Any thread.
    void takeConsoleLine(const std::string& line);
    /// The launched process ended: an app exit unless the app still answers.
    void appEndedLocked(const std::shared_ptr<Subprocess>& process, int status);

    SessionValues& values_;
    const SessionTypes::Limits& limits_;
    const std::shared_ptr<RuntimeLink> link_;
    const std::shared_ptr<RunHandle> buildHandle_;
    Builder& builder_;
    AppInstaller& installer_;
    FileTable& files_;
    StepLog& stepLog_;
    DeviceControl& device_;

    /// The stop takes the app from another thread while a launch may be putting it in place.
    mutable std::mutex appLock_;  // app_
    std::shared_ptr<Subprocess> app_;
    /// What the latest hello reported of its early images; the link's thread writes it.
    std::mutex helloLock_;
    JSONValue preloadReport_ = JSONValue::array();
    /// The services Pevra's own clones boot without, worked out once.
    std::optional<SimulatorServices::Plan> servicesPlan_;
};

}  // namespace pevra
