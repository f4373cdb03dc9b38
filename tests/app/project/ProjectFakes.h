#pragma once
// Stand-ins for the engine behind the project view model: a factory whose preparation and
// environment each test states, and ports around real, never started sessions whose start and
// stop the test scripts. Events reach the model through `Session::send`, from any thread.
#include "shell/AppDefaults.h"
#include "project/ProjectVM.h"
#include "TestKit.h"
#include "support/Clock.h"
#include "platform/Defaults.h"
#include "support/PevraError.h"
#include "support/SerialQueue.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

/// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace pevra {

/// Reaches the model's private fields where a test states a situation directly.
struct ProjectVMAccess {
    static void setLastError(ProjectVM& vm, std::optional<std::string> e) { vm.status()->lastError_ = std::move(e); }
    static void setPrepareError(ProjectVM& vm, std::optional<std::string> e) { vm.status()->prepareError_ = std::move(e); }
    static void setHeld(ProjectVM& vm, std::optional<Session::Held> h) { vm.activity()->held_ = std::move(h); }
    static void setPending(ProjectVM& vm, std::optional<Session::PendingRebuild> p) { vm.activity()->pendingRebuild_ = std::move(p); }
};

}  // namespace pevra

namespace pevra::projecttest {

/// A gate a worker waits at until the test opens it (bounded, so a broken test ends).
class Gate {
public:
    void open() {
        std::lock_guard g(lock_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait(double limit = testkit::waitSeconds(20)) {
        std::unique_lock g(lock_);
        return cv_.wait_for(g, std::chrono::duration<double>(limit), [&] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
};

/// A port on a real, unstarted session.
class FakePort : public EngineSessionPort {
public:
    explicit FakePort(const Session::Config& config) : EngineSessionPort(Session::create(config)) {}

    /// What `start` does on its worker; returning normally means the app is ready.
    std::function<void(FakePort&)> onStart;
    /// What `stop` does on its worker before it counts.
    std::function<void(FakePort&)> onStop;
    std::atomic<int> stops{0};
    std::atomic<bool> stoppedWaitingForApp{false};
    std::atomic<int> screenshots{0};
    std::atomic<int> screenAsks{0};
    std::optional<SimDevice> fakeDevice;
    JSONValue report = JSONValue::object();
    /// The session's own state when set (a ready app without a start).
    std::atomic<int> fakeState{-1};
    /// Stand-ins for the running app and its simulator; unset keeps the defaults above.
    std::function<void(const std::string& path)> onScreenshot;
    std::function<JSONValue(const JSONValue& command)> onCommand;
    std::function<std::string()> onAppearance;
    std::function<void(bool dark)> onSetAppearance;
    std::map<std::string, std::string> places;

    void start() override {
        if (onStart) onStart(*this);
    }
    void stop(bool waitForApp) override {
        if (onStop) onStop(*this);
        stoppedWaitingForApp = waitForApp;
        ++stops;
        // The engine reports its own stop; the model must not hear it.
        session_->send(Session::Event::stateChanged(Session::State::stopped));
    }
    std::optional<SimDevice> device() const override { return fakeDevice; }
    Session::State state() const override {
        return fakeState >= 0 ? Session::State(fakeState.load()) : EngineSessionPort::state();
    }
    void screenshot(const std::string& path, int) override {
        ++screenshots;
        if (onScreenshot) return onScreenshot(path);
        throw PevraError("no simulator yet");
    }
    JSONValue runtimeCommand(JSONValue command, double) override {
        if (command.value("cmd", "") == "screen") ++screenAsks;
        if (onCommand) return onCommand(command);
        return JSONValue{{"ok", true}, {"width", 393.0}, {"height", 852.0}};
    }
    std::string appearance() const override {
        if (onAppearance) return onAppearance();
        throw PevraError("no simulator yet");
    }
    void setAppearance(bool dark) override {
        if (onSetAppearance) onSetAppearance(dark);
    }
    std::map<std::string, std::string> definitions(const std::vector<std::string>& names) const override {
        std::map<std::string, std::string> out;
        for (const auto& n : names)
            if (auto it = places.find(n); it != places.end()) out[n] = it->second;
        return out;
    }
    JSONValue buildReport() const override { return report; }
    void send(const Session::Event& e) { session_->send(e); }
};

/// A factory with a stated environment; every port it makes is kept for the test to drive.
class FakeFactory : public SessionFactory {
public:
    std::optional<DevEnvironment::Xcode> xcode = DevEnvironment::Xcode{"/Applications/Xcode.app", "16.2", "16C5032a"};
    std::optional<std::string> dylib = std::string("/opt/pevra/libPevraRuntime.so");
    std::vector<std::string> schemes = {"App"};
    std::vector<SimDevice> devices = {device("iPhone 16")};
    std::optional<std::string> prepareError;
    /// Run on the preparing worker before it answers (a test may hold it there).
    std::function<void(int call)> onPrepare;
    std::function<void(FakePort&)> onStart;
    std::function<void(FakePort&)> onStop;
    std::optional<SimDevice> portDevice;

    std::mutex lock;
    std::vector<std::shared_ptr<FakePort>> ports;
    std::vector<Session::Config> configs;
    std::atomic<int> prepares{0};
    std::atomic<int> answered{0};

    static SimDevice device(const std::string& name, const std::string& state = "Shutdown") {
        SimDevice d;
        d.udid = "UDID-" + name;
        d.name = name;
        d.state = state;
        return d;
    }

    std::shared_ptr<SessionPort> make(const Session::Config& config) override {
        auto port = std::make_shared<FakePort>(config);
        port->onStart = onStart;
        port->onStop = onStop;
        port->fakeDevice = portDevice;
        std::lock_guard g(lock);
        ports.push_back(port);
        configs.push_back(config);
        return port;
    }
    Session::Prepared prepare(const std::string&) override {
        int call = ++prepares;
        Session::Prepared answer;
        std::optional<std::string> error;
        {
            // The answer is read when the call comes, whatever the test changes while it is held.
            std::lock_guard g(lock);
            answer = {schemes, devices};
            error = prepareError;
        }
        if (onPrepare) onPrepare(call);
        ++answered;
        if (error) throw PevraError(*error);
        return answer;
    }
    /// Run on the cleaning worker (a test may hold it there).
    std::function<void()> onClean;
    std::atomic<int> cleans{0};
    void cleanBuildFolder(const std::string&) override {
        ++cleans;
        if (onClean) onClean();
    }
    std::optional<DevEnvironment::Xcode> activeXcode() override { return xcode; }
    std::optional<std::string> runtimeDylib() override { return dylib; }

    std::shared_ptr<FakePort> port(size_t i) {
        std::lock_guard g(lock);
        return i < ports.size() ? ports[i] : nullptr;
    }
    size_t made() {
        std::lock_guard g(lock);
        return ports.size();
    }
};

/// Runs the GUI thread's queued work until `done` holds or the limit passes.
template <class F>
bool pumpUntil(F done, double limit = testkit::waitSeconds(20)) {
    return testkit::eventually(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        limit);
}

/// Runs what is queued for the GUI thread now (work posted by earlier calls on this thread).
inline void pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

/// A private home, defaults forgotten, a manual clock and a fake engine.
class ProjectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setCurrent(clock);
        ProjectVM::showToast() = [this](Toast t) { toasts.push_back(std::move(t)); };
    }
    void TearDown() override {
        models.clear();
        // Requests still on the pool hold the registry and the fakes this fixture owns.
        EXPECT_TRUE(GlobalPool::waitIdle(poolLimitSeconds));
        ProjectVM::showToast() = [](Toast) {};
        Clock::setCurrent(nullptr);
    }
    /// A model on `folder` under the home, prepared (or failed) before it is handed back.
    ProjectVM& model(const std::string& name = "App") {
        models.push_back(std::make_unique<ProjectVM>(home.home() + "/" + name, registry, factory, &defaults));
        ProjectVM& vm = *models.back();
        EXPECT_TRUE(pumpUntil([&] { return !vm.status()->preparing(); }));
        return vm;
    }
    /// Advances the manual clock in small steps, running GUI work at each.
    void advance(double seconds) {
        for (int i = 0; i < int(std::lround(seconds / 0.02)); ++i) {
            clock->advance(0.02);
            pump();
        }
    }
    std::vector<std::string> logTexts(ProjectVM& vm) {
        std::vector<std::string> out;
        for (const auto& e : vm.activity()->log().rows()) out.push_back(e.text.toStdString());
        return out;
    }
    std::vector<std::string> stateLines(ProjectVM& vm) {
        std::vector<std::string> out;
        for (const auto& e : vm.activity()->log().rows())
            if (e.kind == LogEntry::Kind::state) out.push_back(e.text.toStdString());
        return out;
    }

    /// The text stored under a key, if it is one.
    std::optional<std::string> storedText(const std::string& key) const {
        auto v = defaults.value(key);
        return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
    }
    /// What the defaults file holds, once every write has reached it.
    std::optional<JSONValue> inFile(const std::string& key) {
        defaults.waitForWrites();
        return Defaults(Defaults::standardDomain).value(key);
    }

    double poolLimitSeconds = 20;
    testkit::StandinHome home;
    AppDefaults defaults{Defaults::standardDomain};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    SessionRegistry registry;
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::vector<std::unique_ptr<ProjectVM>> models;
    std::vector<Toast> toasts;
};

/// The fixture with a recording dispatcher in place of the registry: each control request the
/// model sends is kept, and answered by `reply` (or "ok" without one).
class DispatchFixture : public ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        saved = DeviceCommands::dispatch();
        DeviceCommands::dispatch() = [this](SessionRegistry&, const JSONValue& request) {
            std::function<JSONValue(const JSONValue&)> answer;
            {
                std::lock_guard g(lock);
                sent.push_back(request);
                answer = reply;
            }
            return answer ? answer(request) : JSONValue{{"ok", true}};
        };
    }
    void TearDown() override {
        ProjectFixture::TearDown();
        DeviceCommands::dispatch() = saved;
    }
    std::vector<JSONValue> requests() {
        std::lock_guard g(lock);
        return sent;
    }
    /// Waits until `n` requests were sent and their replies reached the GUI thread.
    void settle(size_t n) {
        pumpUntil([&] { return requests().size() >= n; });
        pumpUntil([] { return false; }, 0.2);
    }

    DeviceCommands::Dispatch saved;
    std::mutex lock;
    std::vector<JSONValue> sent;
    std::function<JSONValue(const JSONValue&)> reply;
    std::shared_ptr<FakePort> port;
};

}  // namespace pevra::projecttest
