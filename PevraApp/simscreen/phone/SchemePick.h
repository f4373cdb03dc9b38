#pragma once
#include <functional>
#include <string>

namespace pevra {

class AppDefaults;
class ProjectVM;
class TaskVM;

/// Picking a scheme by hand for a task's checkout, from the scheme menu or the device list: the
/// choice is remembered for the checkout, written into the project settings before any restart
/// (a start applies the settings' scheme), then a run that goes or failed starts again with it.
struct SchemeTarget {
    ProjectVM* runner = nullptr;
    AppDefaults* defaults = nullptr;
    std::function<void(const std::string& scheme)> setSettingsScheme;
    std::function<void()> start;
};
void pickScheme(const SchemeTarget& target, const std::string& name);
/// The task's own parts: its run, the app's defaults, its project's settings, its start.
SchemeTarget schemeTarget(TaskVM& task, AppDefaults* defaults = nullptr);
void pickScheme(TaskVM& task, const std::string& name);

/// Whether the scheme of this checkout was ever picked by hand.
bool schemePickedByHand(AppDefaults& defaults, const std::string& folder);

}  // namespace pevra
