#pragma once
// What the app's benches share: a session factory that prepares at once (one scheme, one iPhone)
// and makes ports on real, never started sessions, so a view model runs without a device.
#include "project/ProjectVM.h"

#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace pevra::bench {

/// A port that never starts or stops its session; benches override what their view model asks.
struct IdlePort : EngineSessionPort {
    using EngineSessionPort::EngineSessionPort;
    void start() override {}
    void stop(bool) override {}
};

/// Makes `Port`s (constructed from the new session and `extra...`) and prepares at once.
template <class Port, class... Extra>
class ReadyFactory : public SessionFactory {
public:
    explicit ReadyFactory(Extra... extra) : extra_(std::move(extra)...) {}
    std::shared_ptr<SessionPort> make(const Session::Config& config) override {
        return std::apply([&](const Extra&... e) { return std::make_shared<Port>(Session::create(config), e...); }, extra_);
    }
    Session::Prepared prepare(const std::string&) override {
        SimDevice d;
        d.name = "iPhone 16";
        return {{"App"}, {d}};
    }
    void cleanBuildFolder(const std::string&) override {}
    std::optional<DevEnvironment::Xcode> activeXcode() override { return DevEnvironment::Xcode{"/X.app", "16.2", ""}; }
    std::optional<std::string> runtimeDylib() override { return "/r.so"; }

private:
    std::tuple<Extra...> extra_;
};

}  // namespace pevra::bench
