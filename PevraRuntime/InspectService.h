/*
 * Joins a live tree and the inspector that works on it into one object behind the Inspect
 * interface. Taps, typing, scrolling, picking and layout checks go straight to the inspector,
 * while describing, waiting and auditing are only declared here. The service owns the tree, and
 * both accessors give references that last no longer than the service.
 */
#pragma once
// The inspection service the link commands reach: the inspector and the audit over a live tree.
#include "Inspect.h"

#include <memory>

namespace pevra::runtime::inspect {

/// The inspection service the link commands reach, over a tree it owns.
class InspectService : public Inspect {
public:
    // The tree must not be null, since it is dereferenced at once. The inspector is built from the
    // member because the parameter is already empty by then.
    explicit InspectService(std::unique_ptr<LiveTree> tree) : tree_(std::move(tree)), inspector_(*tree_) {}
    std::optional<std::string> describe(bool includeControllers) override;
    std::vector<Inspect::Element> last() override;
    Json screenInfo() override;
    std::optional<Outcome> awaitIdle(int timeoutMs, int minStableMs) override;
    std::optional<Outcome> await(const Json& request) override;
    std::unique_ptr<StepWait> awaitSteps(const Json& request) override;
    std::unique_ptr<StepWait> idleSteps(int timeoutMs, int minStableMs) override;
    std::optional<Outcome> tap(const Json& request) override { return inspector_.tap(request); }
    std::optional<Outcome> typeText(const std::string& text, double delayMs) override {
        return inspector_.typeText(text, delayMs);
    }
    std::optional<Outcome> scroll(std::optional<double> x, std::optional<double> y, double dx, double dy) override {
        return inspector_.scroll(x, y, dx, dy);
    }
    std::optional<std::string> viewAtPoint(Point p) override { return inspector_.viewAtPoint(p); }
    std::optional<Json> pick(Point p) override { return inspector_.pick(p); }
    std::optional<std::string> layoutIssues() override { return inspector_.layoutIssues(); }
    std::optional<std::pair<std::string, Json>> audit() override;
    Inspector& inspector() { return inspector_; }
    LiveTree& tree() { return *tree_; }

private:
    // Must stay declared before the inspector: members are built in this order and destroyed in
    // reverse.
    std::unique_ptr<LiveTree> tree_;
    Inspector inspector_;
};

}  // namespace pevra::runtime::inspect
