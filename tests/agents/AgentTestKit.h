#pragma once
#include "TestKit.h"
#include "agents/AgentChat.h"
#include "agents/DevEnvironment.h"
#include "platform/Defaults.h"
#include "support/Clock.h"
#include "support/Files.h"
#include "support/Json.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pevra::testkit {

/// A temporary home with the stand-in agent programs on the person's search path
/// (~/.local/bin), and every cached lookup forgotten before and after.
class AgentHome {
public:
    AgentHome() {
        DevEnvironment::resetCaches();
        Files::createDirectories(home() + "/.local/bin");
        env_.set("PEVRA_STANDIN_SCENARIO", std::nullopt);
        env_.set("CLAUDECODE", std::nullopt);
    }
    ~AgentHome() { DevEnvironment::resetCaches(); }
    const std::string& home() const { return standin_.home(); }
    std::string standin(const std::string& name) const {
        if (name == "claude" || name == "codex") return testkit::binaryDir() + "/standin/agents/" + name;
        return standin_.toolRoot() + "/usr/bin/" + name;
    }
    /// Puts the stand-in on the search path as `name`.
    void install(const std::string& name) const {
        std::string link = home() + "/.local/bin/" + name;
        ::symlink(standin(name).c_str(), link.c_str());
        DevEnvironment::resetCaches();
    }
    /// Writes the scenario the stand-ins play and names it in PEVRA_STANDIN_SCENARIO.
    void scenario(const JSONValue& value) {
        std::string path = home() + "/scenario.json";
        Files::writeAtomically(path, Json::dump(value));
        env_.set("PEVRA_STANDIN_SCENARIO", path);
    }
    ScopedEnv& env() { return env_; }
    std::string fixture(const std::string& name) const { return pevra::testkit::fixturesDir() + "/agents/" + name; }

private:
    StandinHome standin_;
    ScopedEnv env_;
};

/// Collects values from other threads and waits for them.
template <class T>
class Collector {
public:
    void add(const T& value) {
        std::lock_guard lock(mutex_);
        items_.push_back(value);
        cv_.notify_all();
    }
    std::function<void(const T&)> sink() {
        return [this](const T& v) { add(v); };
    }
    /// Waits (generously: the machine may be loaded) until `done` holds for the items.
    bool waitFor(const std::function<bool(const std::vector<T>&)>& done, double seconds = 30) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(items_); });
    }
    std::vector<T> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> items_;
};

template <class E, class T>
bool hasEvent(const std::vector<T>& events) {
    for (const auto& e : events)
        if (std::holds_alternative<E>(e)) return true;
    return false;
}

template <class E, class T>
std::vector<E> eventsOf(const std::vector<T>& events) {
    std::vector<E> out;
    for (const auto& e : events)
        if (auto p = std::get_if<E>(&e)) out.push_back(*p);
    return out;
}

/// A manual clock, the current one for the object's lifetime.
struct ManualTime {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualTime() { Clock::setCurrent(clock); }
    ~ManualTime() { Clock::setCurrent(nullptr); }
};

}  // namespace pevra::testkit

#include "agents/AgentAuth.h"
#include "agents/Connectors.h"

#include <ostream>

namespace pevra::Connectors {
inline void PrintTo(const LoginState& s, std::ostream* os) {
    *os << "{kind " << static_cast<int>(s.kind) << ", url " << s.url.value_or("(none)") << ", text \"" << s.text << "\"}";
}
inline void PrintTo(Health h, std::ostream* os) { *os << rawValue(h); }
}  // namespace pevra::Connectors

namespace pevra::AgentAuth {
inline void PrintTo(const LoginState& s, std::ostream* os) {
    *os << "{kind " << static_cast<int>(s.kind) << ", url " << s.url.value_or("(none)") << ", text \"" << s.text << "\"}";
}
inline void PrintTo(const UpdateState& s, std::ostream* os) { *os << "{kind " << static_cast<int>(s.kind) << ", \"" << s.text << "\"}"; }
}  // namespace pevra::AgentAuth
