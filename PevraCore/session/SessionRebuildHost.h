/*
 * Lets a direct rebuild read session state, report events and queue work through an interface,
 * without depending on the session class. Calls go straight to the shared values object and
 * nothing is cached, so two calls in a row can give different answers if the session changed in
 * between. Work handed over for later runs on the session's work queue, and is dropped if the
 * owner has gone by then.
 */
#pragma once
#include "rebuild/RebuildHost.h"
#include "livestate/SessionValues.h"

namespace pevra {

/// The session as a direct rebuild sees it: answers from the session's values, which outlive it.
class SessionRebuildHost final : public RebuildHost {
public:
    explicit SessionRebuildHost(SessionValues& values) : values_(values) {}

    std::optional<XcodeContainer> container() const override { return values_.container(); }
    std::optional<AppBuildSettings> settings() const override { return values_.settings(); }
    std::string stateDir() const override { return values_.stateDir(); }
    void send(const SessionTypes::Event& event) const override { values_.send(event); }

    void setState(SessionTypes::State state) const override { values_.setState(state); }
    bool isStopped() const override { return values_.isStopped(); }
    std::optional<SessionTypes::PendingRebuild> pendingRebuild() const override { return values_.pendingRebuild(); }
    std::optional<SessionTypes::Frozen> frozen() const override { return values_.frozen(); }

    void assertLocked() const override { values_.assertLocked(); }
    std::weak_ptr<const void> owner() const override { return values_.owner; }
    // The closure captures the weak owner and the work but not this, so it doesn't depend on the
    // host still existing when it runs. Holding alive during the call keeps the owner from being
    // destroyed halfway through.
    void later(std::function<void()> work) const override {
        values_.workQueue->async([owner = values_.owner, work = std::move(work)] {
            if (auto alive = owner.lock()) work();
        });
    }

private:
    SessionValues& values_;
};

}  // namespace pevra
