/*
 * Starts a task meant to shorten slow rebuilds, from what the run's activity knows.
 * speedUp(TaskVM&) wraps the task in two callbacks, and speedUp(SpeedUpSteps) chains them: first
 * the brief, then a new task made from it, with a toast when there is no brief or the task could
 * not be made.
 */
#include "simscreen/phone/SpeedUp.h"

#include "tasks/ProjectStore.h"
#include "tasks/ProjectVMRunner.h"
#include "tasks/TaskVM.h"

#include <QPointer>

namespace pevra {

// Null when the task's runner is not a ProjectVMRunner, so callers have to check.
ProjectVM* projectVMOf(const TaskVM& task) {
    auto* runner = dynamic_cast<ProjectVMRunner*>(&task.runner());
    return runner ? &runner->vm() : nullptr;
}

void speedUp(const SpeedUpSteps& steps) {
    steps.brief([newTask = steps.newTask](RunActivity::SpeedUp brief) {
        if (!brief) {
            Toast t;
            t.title = "Nothing to speed up yet";
            t.subtitle = "After a few rebuilds, Pevra can tell which module is slow and why";
            t.icon = "gauge.with.dots.needle.33percent";
            t.tint = "working";
            t.duration = 2.6;
            ProjectVM::showToast()(t);
            return;
        }
        // The brief's first part goes into the title and its second is the prompt: "Net" gives
        // "Speed up Net rebuilds". Success shows no toast here.
        newTask("Speed up " + brief->first + " rebuilds", brief->second, [](bool made, std::optional<std::string> reason) {
            if (made) return;
            Toast t;
            t.title = "Couldn't start the task";
            t.subtitle = QString::fromStdString(reason.value_or(""));
            t.icon = "exclamationmark.triangle";
            t.tint = "working";
            t.duration = 2.6;
            ProjectVM::showToast()(t);
        });
    });
}

void speedUp(TaskVM& task) {
    QPointer<TaskVM> guard(&task);
    SpeedUpSteps steps;
    steps.brief = [guard](std::function<void(RunActivity::SpeedUp)> done) {
        ProjectVM* vm = guard ? projectVMOf(*guard) : nullptr;
        // A missing task or ProjectVM counts as an empty brief, so the user gets the "Nothing to
        // speed up yet" toast.
        if (!vm) return done(std::nullopt);
        vm->activity()->speedUpBrief(std::move(done));
    };
    steps.newTask = [guard](const std::string& title, const std::string& prompt, std::function<void(bool, std::optional<std::string>)> done) {
        if (!guard) return;
        ProjectStore& store = guard->project();
        store.newTask(title, prompt, std::nullopt, false, [&store, done](TaskVM* made, std::optional<std::string> reason) {
            // The new task is selected before done is told of the success.
            if (made) store.select(made->id());
            done(made != nullptr, reason);
        });
    };
    speedUp(steps);
}

}  // namespace pevra
