/*
 * Forwards screen queries, waits and audits to one shared inspector, converting results to the
 * interface's types where they differ, so what one call leaves in the inspector is what the next
 * one sees.
 */
#include "InspectService.h"

#include "InspectAudit.h"

namespace pevra::runtime::inspect {

std::optional<std::string> InspectService::describe(bool includeControllers) {
    return inspector_.describe(includeControllers);
}

// Builds a new list in the inspector's order; after audit() it holds the elements of the screen
// that was audited, since auditing describes the screen afresh.
std::vector<Inspect::Element> InspectService::last() {
    std::vector<Inspect::Element> out;
    for (const auto& e : inspector_.last())
        out.push_back({int(e.ref), e.role, e.label, e.value, e.identifier, e.frame});
    return out;
}

Json InspectService::screenInfo() { return inspector_.screenInfo(); }

std::optional<Outcome> InspectService::awaitIdle(int timeoutMs, int minStableMs) {
    return inspector_.awaitIdle(timeoutMs, minStableMs);
}

std::optional<Outcome> InspectService::await(const Json& request) { return inspector_.await(request); }

std::unique_ptr<StepWait> InspectService::awaitSteps(const Json& request) {
    return std::make_unique<ElementWait>(inspector_, request);
}

std::unique_ptr<StepWait> InspectService::idleSteps(int timeoutMs, int minStableMs) {
    return std::make_unique<IdleWait>(inspector_, timeoutMs, minStableMs);
}

std::optional<std::pair<std::string, Json>> InspectService::audit() {
    // The qualifier is needed: inside this method a plain `audit` would find the member itself,
    // not the free function.
    auto result = inspect::audit(inspector_, *tree_);
    // Always filled, even when there are no issues.
    return std::make_pair(std::move(result.summary), std::move(result.issues));
}

}  // namespace pevra::runtime::inspect
