#pragma once
#include "project/ProjectVM.h"

#include <functional>
#include <optional>
#include <string>

namespace pevra {

class TaskVM;

/// The project view model of a task whose run is the app's own; none for other runs.
ProjectVM* projectVMOf(const TaskVM& task);

/// Opens a task whose agent makes the slowest module rebuild faster, from what the session
/// learned; or says there is nothing to speed up yet, or why the task could not be made.
void speedUp(TaskVM& task);

/// The same steps over their parts (tests give fakes): the brief, the store's new task, selecting it.
struct SpeedUpSteps {
    std::function<void(std::function<void(RunActivity::SpeedUp)>)> brief;
    /// Title and prompt; answers with a selected task (true) or a reason.
    std::function<void(const std::string&, const std::string&, std::function<void(bool, std::optional<std::string>)>)> newTask;
};
void speedUp(const SpeedUpSteps& steps);

}  // namespace pevra
