/*
 * Supplies the default answers of the service classes and the single Services object that holds
 * them. None of these bodies touches a screen, a window or a run loop; each returns at once. An
 * empty optional means there is no such service, which callers must keep apart from an Outcome
 * whose ok is false. An implementation takes over by overriding the virtual methods and replacing
 * the matching pointer in Services::shared().
 */
#include "Services.h"

namespace pevra::runtime {

std::optional<std::string> Inspect::describe(bool) { return std::nullopt; }
std::vector<Inspect::Element> Inspect::last() { return {}; }
Json Inspect::screenInfo() {
    // All five keys are present even here, so a reader need not test for them.
    return {{"width", 0}, {"height", 0}, {"scale", 1}, {"orientation", "?"}, {"keyboardVisible", false}};
}
std::optional<Outcome> Inspect::awaitIdle(int, int) { return std::nullopt; }
std::optional<Outcome> Inspect::await(const Json&) { return std::nullopt; }
// Callers must test for null before the first step.
std::unique_ptr<StepWait> Inspect::awaitSteps(const Json&) { return nullptr; }
std::unique_ptr<StepWait> Inspect::idleSteps(int, int) { return nullptr; }
std::optional<Outcome> Inspect::tap(const Json&) { return std::nullopt; }
std::optional<Outcome> Inspect::typeText(const std::string&, double) { return std::nullopt; }
std::optional<std::string> Inspect::viewAtPoint(Point) { return std::nullopt; }
std::optional<Json> Inspect::pick(Point) { return std::nullopt; }
std::optional<std::string> Inspect::layoutIssues() { return std::nullopt; }
std::optional<std::pair<std::string, Json>> Inspect::audit() { return std::nullopt; }
std::optional<Outcome> Inspect::scroll(std::optional<double>, std::optional<double>, double, double) {
    return std::nullopt;
}

// The normalized flag is ignored: (0.5, 0.5) comes back as (0.5, 0.5), not scaled to a window.
Point Gestures::point(double x, double y, bool) { return {x, y}; }
WindowRef Gestures::window() { return nullptr; }
// Returns without waiting, so a loop that relies on it for its pauses gets none.
void Gestures::spin(double) {}

WindowRef Overlay::show(WindowRef, double, double, double, double, double) { return nullptr; }
void Overlay::hide(WindowRef) {}

std::optional<Interaction::Result> Interaction::run(const Json&) { return std::nullopt; }

std::optional<Json> Navigation::journal() { return std::nullopt; }
std::optional<Outcome> Navigation::restore(const std::vector<Json>&, const std::string&) { return std::nullopt; }

std::optional<std::string> Previews::refresh() { return std::nullopt; }
std::optional<Interaction::Result> Previews::list(const std::optional<std::string>&) { return std::nullopt; }
std::optional<Interaction::Result> Previews::show(const std::optional<std::string>&, std::optional<int64_t>,
                                                  const std::optional<std::string>&) {
    return std::nullopt;
}
std::optional<Interaction::Result> Previews::close() { return std::nullopt; }

std::optional<std::string> Rerender::autoRender(const std::vector<std::string>&) { return std::nullopt; }
std::string Rerender::rerun(const std::vector<std::map<std::string, std::string>>&, void*) { return {}; }
std::optional<Outcome> Rerender::refreshable(const std::vector<std::string>&) { return std::nullopt; }

Services& Services::shared() {
    // Never destroyed: blocks on the main run loop may still reach it while the process exits.
    static Services* services = new Services;
    return *services;
}

}  // namespace pevra::runtime
